#pragma once
// Two-phase construction of screens and frames.  A constructor runs before
// the subclass's overrides exist, so it must call nothing virtual; the
// building is `init()`.  `create<T>(args)`:
//   1. constructs the object,
//   2. adds it to the display root (`Lib::current()`), so it is on the stage
//      before its building runs,
//   3. calls `init()`,
//   4. when it is on a stage, sends it "addedToStage" then "added" (neither
//      bubbling nor cancelable), once each.
// Class-wide switches the building reads are set before `create`.

#include <memory>
#include <utility>

#include "platform/nme/Event.h"
#include "platform/nme/Lib.h"

namespace gm2d {

template <class T, class... Args>
std::shared_ptr<T> create(Args&&... args) {
  auto object = std::make_shared<T>(std::forward<Args>(args)...);
  if (auto root = nme::Lib::current()) root->addChild(object);
  object->init();
  if (object->stage()) {
    nme::Event addedToStage(nme::Event::ADDED_TO_STAGE, false, false);
    object->dispatchEvent(addedToStage);
    nme::Event added(nme::Event::ADDED, false, false);
    object->dispatchEvent(added);
  }
  return object;
}

}  // namespace gm2d
