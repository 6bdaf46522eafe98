// The program's entry.
#include <exception>

#include "app/NN.h"
#include "platform/nme/Failure.h"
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
  // The networks carried inside the program join the asset store.
  corvane::NN::registerAssets();
}

}  // namespace

int main(int argc, char** argv) {
  // Start-up failures (the library loader's included) end with the "Error"
  // box and status 255 until the application installs its failure handler.
  nme::sdl::installStartupFailureBox();
  nme::sdl::useSdlWindowHost();
  try {
    initClasses();
  } catch (...) {
    nme::reportFailure(std::current_exception());
  }
  return 0;
}
