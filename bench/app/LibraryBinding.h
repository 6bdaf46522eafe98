// The library bound the program's way for the application benchmarks: loaded
// by name from xdll/Linux64 beside the build's programs, its classes bound,
// the networks registered (NN::init).  Once per process.
#pragma once

#include <optional>

#include "app/NN.h"
#include "tessel/host/Loader.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Tqx.h"

namespace corvanebench {

inline void bindLibrary() {
  static auto* loader = [] {
    auto* l = new tessel::LibraryLoader();
    l->pushSearchFolder(tessel::programFolder() + "../xdll/Linux64/");
    return l;
  }();
  tessel::Tensor::initClass(*loader);
  tessel::Tqx::initClass(*loader);
  tessel::initModelClasses(*loader);
  corvane::NN::init(std::nullopt, std::nullopt, {});
}

}  // namespace corvanebench
