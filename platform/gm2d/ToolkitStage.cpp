/*
 * Holds the stage weakly in a function-local static, so registering it here does not keep it
 * alive.
 */
#include "platform/gm2d/ToolkitStage.h"

namespace gm2d {

namespace {
std::weak_ptr<nme::Stage>& current() {
  static std::weak_ptr<nme::Stage> stage;
  return stage;
}
}  // namespace

void setToolkitStage(const std::shared_ptr<nme::Stage>& stage) { current() = stage; }
std::shared_ptr<nme::Stage> toolkitStage() { return current().lock(); }

}  // namespace gm2d
