#pragma once
// The shell the shell benchmarks drive: the library bound once per process,
// the kit's application made, one point category ("Brood Cell").  Make the
// headless host first: the shell draws on its stage.

#include <memory>

#include "platform/gm2d/TwoPhase.h"
#include "platform/nme/Lib.h"
#include "pnd/labels/LabelInfo.h"
#include "pnd/shell/PendryApp.h"
#include "support/TestHost.h"
#include "tessel/host/Tensor.h"

namespace benchshell {

inline std::shared_ptr<pnd::PendryApp> makeShell() {
  static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
  tessel::Tensor::initClass(*loader);
  nme::Lib::create(nullptr);
  auto categories = std::make_shared<pnd::LabelInfoList>();
  categories->push_back(pnd::LabelInfo::make("Brood Cell", pnd::LabelType::LabelPoint, 0x00FF00, 0));
  return gm2d::create<pnd::PendryApp>(categories, true);
}

}  // namespace benchshell
