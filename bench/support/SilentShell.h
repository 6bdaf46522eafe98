// A shell for the benchmarks that reach pnd through IPendryApp: answers the
// kit's stage and ignores everything else.
#pragma once

#include <memory>
#include <string>

#include "platform/nme/Lib.h"
#include "pnd/IPendryApp.h"

namespace benchsupport {

class SilentShell : public pnd::IPendryApp {
 public:
  void onPointsChange() override {}
  void updateStatus() override {}
  std::shared_ptr<pnd::LabelInfo> getLabeInfo() override { return nullptr; }
  void setMode(const std::string&) override {}
  std::shared_ptr<nme::Stage> getStage() override { return nme::Lib::stage(); }
  void onSourceWritten(const std::shared_ptr<pnd::IBatchSource>&) override {}
};

}  // namespace benchsupport
