/*
 * Links buttons by wrapping their actions, so that a press goes through the group before the
 * button's own action runs.
 */
#include "platform/gm2d/RadioGroup.h"

#include "platform/gm2d/Screen.h"

namespace gm2d {

void RadioGroup::add(const std::shared_ptr<Button>& button, const std::string& name) {
  if (!button) return;
  const bool first = buttons_.empty();
  buttons_.emplace_back(name, button);
  // Group and buttons hold each other weakly, so neither keeps the other alive.
  std::weak_ptr<RadioGroup> weak = weak_from_this();
  // The action is taken now, so it has to be set before the button is added; assigning it later
  // would replace the wrapper and bypass the group.
  Button::Action own = button->action;
  button->action = [weak, name, own] {
    if (auto group = weak.lock()) group->press(name);
    if (own) own();
  };
  if (first)
    setState(name);
  else
    button->setToggled(false);
}

void RadioGroup::setState(const std::string& name) {
  state_ = name;
  for (auto& [n, w] : buttons_)
    if (auto b = w.lock()) {
      b->setToggled(n == name);
      redrawStageOf(*b);
    }
}

void RadioGroup::press(const std::string& name) {
  setState(name);
  if (onChange_) {
    OnChange f = onChange_;
    f(name);
  }
}

std::shared_ptr<Button> RadioGroup::buttonFor(const std::string& name) const {
  for (auto& [n, w] : buttons_)
    if (n == name) return w.lock();
  return nullptr;
}

}  // namespace gm2d
