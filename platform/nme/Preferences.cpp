/*
 * Keeps one process-wide store behind a mutex that guards only the pointer; a caller's shared_ptr
 * keeps its store alive after another is bound.
 */
#include "platform/nme/Preferences.h"

namespace nme {

namespace {
std::mutex gMutex;
std::shared_ptr<Preferences>& current() {
  static std::shared_ptr<Preferences> p = std::make_shared<MemoryPreferences>();
  return p;
}
}  // namespace

std::shared_ptr<Preferences> preferences() {
  std::lock_guard<std::mutex> lock(gMutex);
  return current();
}

void setPreferences(std::shared_ptr<Preferences> store) {
  std::lock_guard<std::mutex> lock(gMutex);
  current() = store ? std::move(store) : std::make_shared<MemoryPreferences>();
}

}  // namespace nme
