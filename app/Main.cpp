// The program's entry.
#include <cstdio>
#include <exception>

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
  try {
    initClasses();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return -1;
  }
  return 0;
}
