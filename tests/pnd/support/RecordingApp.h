// A shell stand-in for the pnd and application tests: answers the headless
// stage (the kit's current stage) and records every call, in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pnd/IBatchSource.h"
#include "pnd/IPendryApp.h"

namespace pndtest {

class RecordingApp : public pnd::IPendryApp {
 public:
  void onPointsChange() override;
  void updateStatus() override;
  std::shared_ptr<pnd::LabelInfo> getLabeInfo() override;
  void setMode(const std::string& mode) override;
  // The kit's stage (nme::Lib::stage()), or the one given to `useStage`.
  std::shared_ptr<nme::Stage> getStage() override;
  void onSourceWritten(const std::shared_ptr<pnd::IBatchSource>& source) override;

  void useStage(std::shared_ptr<nme::Stage> stage) { stage_ = std::move(stage); }

  // "onPointsChange", "updateStatus", "getLabeInfo", "setMode <mode>",
  // "getStage", "onSourceWritten <name>".
  std::vector<std::string> calls;
  // The sources passed to onSourceWritten, in order.
  std::vector<std::shared_ptr<pnd::IBatchSource>> written;
  // What getLabeInfo answers.
  std::shared_ptr<pnd::LabelInfo> labelInfo;

 private:
  std::shared_ptr<nme::Stage> stage_;
};

}  // namespace pndtest
