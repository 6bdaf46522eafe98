#pragma once
// A radio group over buttons (the tool bar's mode tools): one button is
// shown pressed.  The first button added is pressed and its name becomes the
// state.  Pressing a button presses it, releases the others, makes its name
// the state and reports `onChange(name)`, then runs the button's own action.
// `setState(name)` changes only what is shown, never calls back; a name no
// button carries releases every button.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/Button.h"

namespace gm2d {

class RadioGroup : public std::enable_shared_from_this<RadioGroup> {
 public:
  using OnChange = std::function<void(const std::string& name)>;
  static std::shared_ptr<RadioGroup> create(OnChange onChange = nullptr) {
    return std::shared_ptr<RadioGroup>(new RadioGroup(std::move(onChange)));
  }

  void add(const std::shared_ptr<Button>& button, const std::string& name);
  void setState(const std::string& name);
  const std::string& getState() const { return state_; }
  // The button of that name, or null.
  std::shared_ptr<Button> buttonFor(const std::string& name) const;

 private:
  explicit RadioGroup(OnChange onChange) : onChange_(std::move(onChange)) {}
  void press(const std::string& name);
  OnChange onChange_;
  std::vector<std::pair<std::string, std::weak_ptr<Button>>> buttons_;
  std::string state_;
};

}  // namespace gm2d
