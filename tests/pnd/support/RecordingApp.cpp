/*
 * Overrides log their call before answering, so calls keeps the order in which the code under test
 * made them.
 */
#include "RecordingApp.h"

#include "platform/nme/Lib.h"
#include "platform/nme/Stage.h"

namespace pndtest {

void RecordingApp::onPointsChange() { calls.push_back("onPointsChange"); }

void RecordingApp::updateStatus() { calls.push_back("updateStatus"); }

std::shared_ptr<pnd::LabelInfo> RecordingApp::getLabeInfo() {
  calls.push_back("getLabeInfo");
  return labelInfo;
}

void RecordingApp::setMode(const std::string& mode) { calls.push_back("setMode " + mode); }

std::shared_ptr<nme::Stage> RecordingApp::getStage() {
  calls.push_back("getStage");
  // Without a stage from useStage, the kit's is looked up afresh on each call.
  return stage_ ? stage_ : nme::Lib::stage();
}

void RecordingApp::onSourceWritten(const std::shared_ptr<pnd::IBatchSource>& source) {
  // A null source is logged as "(none)" and still added to written.
  calls.push_back("onSourceWritten " + (source ? source->getName() : std::string("(none)")));
  written.push_back(source);
}

}  // namespace pndtest
