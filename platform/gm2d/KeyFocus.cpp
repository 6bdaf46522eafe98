/*
 * Keeps one focused object per stage in a table shared by the whole program and routes keys and
 * text to it. Both the stage and the object are held weakly, so the table keeps neither alive;
 * focusOf checks both before sendKey and sendText use the result, and without a valid focus the
 * event goes to the stage.
 */
#include "platform/gm2d/KeyFocus.h"

#include <map>
#include <memory>

namespace gm2d {

namespace {
// Keyed by stage address; entries of stages that went are dropped lazily.
std::map<const nme::Stage*, std::pair<std::weak_ptr<nme::DisplayObject>, std::weak_ptr<nme::DisplayObject>>>&
focusTable() {
  static std::map<const nme::Stage*, std::pair<std::weak_ptr<nme::DisplayObject>, std::weak_ptr<nme::DisplayObject>>>
      table;
  return table;
}
}  // namespace

void setFocus(nme::Stage& stage, const nme::DisplayObjectRef& object) {
  auto& t = focusTable();
  for (auto it = t.begin(); it != t.end();) it = it->second.first.expired() ? t.erase(it) : std::next(it);
  // A null object clears the focus, since focusOf then finds nothing to lock.
  t[&stage] = {stage.weak_from_this(), object};
}

nme::DisplayObjectRef focusOf(const nme::Stage& stage) {
  auto& t = focusTable();
  auto it = t.find(&stage);
  // Guards against a new stage created at the address of a destroyed one, which would otherwise
  // inherit its entry.
  if (it == t.end() || it->second.first.lock().get() != &stage) return nullptr;
  auto f = it->second.second.lock();
  if (!f || f->stage() != &stage) return nullptr;
  return f;
}

void sendKey(nme::Stage& stage, nme::KeyboardEvent& event) {
  auto f = focusOf(stage);
  if (f)
    f->dispatchEvent(event);
  else
    stage.dispatchEvent(event);
}

void sendText(nme::Stage& stage, const std::string& text) {
  nme::TextEvent e(nme::TextEvent::TEXT_INPUT, true, false, text);
  auto f = focusOf(stage);
  if (f)
    f->dispatchEvent(e);
  else
    stage.dispatchEvent(e);
}

}  // namespace gm2d
