// The program's entry: binds the library, prepares the kit, opens the
// window with the application object and runs the main loop.
#include <exception>

#include "app/Startup.h"
#include "platform/nme/Failure.h"
#include "platform/nme/Lib.h"
#include "platform/nme/Sys.h"
#include "platform/nme/sdl/SdlHost.h"
#include "platform/nme/sdl/StartupFailure.h"

#include "tessel/host/Connected.h"
#include "tessel/host/Loader.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Tqx.h"

namespace {

// Binds every class's primitives, in order; the first binding loads tessel.
void initClasses() {
  tessel::Loader::startUp();
  tessel::Tensor::initClass();
  tessel::Tqx::initClass();
  tessel::Connected::initClass();
  tessel::initModelClasses();
}

}  // namespace

int main(int argc, char** argv) {
  // Start-up failures (the library loader's included) end with the "Error"
  // box and status 255 until the application installs its failure handler.
  nme::sdl::installStartupFailureBox();
  nme::sdl::useSdlWindowHost();
  int code = 0;
  try {
    nme::Sys::setArgs(argc, argv);
    initClasses();
    corvane::prepareProgram();
    corvane::requestWindow();
    code = nme::Lib::run();
  } catch (...) {
    nme::reportFailure(std::current_exception());
  }
  nme::sdl::leaveProcess(code);
}
