#pragma once
// A number field: a text input and a drag handle.  Values are whole or
// fractional and always inside min..max.  Every change reaches `onUpdate`
// with a phase, so that an undo manager makes one step of one edit:
//   - a drag of the handle sends UPDATE for each change and UPDATE|END at
//     the release (nothing when the value never changed);
//   - a typed value (Enter, Tab to the next field, or read by a dialog's
//     "Ok") sends ALL once.
// Text that is not a number keeps the old value; NaN and infinities never
// reach `onUpdate`.

#include <functional>
#include <memory>

#include "platform/gm2d/Bindable.h"
#include "platform/gm2d/MouseWatcher.h"
#include "platform/gm2d/TextInput.h"
#include "platform/gm2d/Widget.h"

namespace gm2d {

class NumericInput : public Widget, public Bindable {
 public:
  static constexpr int BEGIN = 1;
  static constexpr int UPDATE = 2;
  static constexpr int END = 4;
  static constexpr int ALL = 7;
  using OnUpdate = std::function<void(double value, int phase)>;

  static std::shared_ptr<NumericInput> create(double value, bool integer, double min, double max, double step,
                                              OnUpdate onUpdate = nullptr);

  double getValue() const { return value_; }
  // Shows a value (clamped) without calling onUpdate.
  void setValue(double v);
  // The value as typed, committed: parsed, clamped, sent with ALL when it
  // changed.  Text still as shown commits nothing, so a value with more
  // digits than shown stays whole.  Answers whether the text was a number.
  bool commitText();
  // Drag value: the value at `pixels` of handle movement from the press.
  double dragValue(double startValue, double pixels) const;

  const std::shared_ptr<TextInput>& input() const { return input_; }
  const std::shared_ptr<Widget>& handle() const { return handle_; }
  // One step per `pixelsPerStep` pixels of drag (right or up).
  double pixelsPerStep = 2;

  settings::Value readValue(const settings::Value& like) const override;
  bool writeValue(const settings::Value& value) override;

 protected:
  NumericInput(double value, bool integer, double min, double max, double step, OnUpdate onUpdate);

 private:
  double clamp(double v) const;
  void showValue();
  double value_;
  bool integer_;
  double min_, max_, step_;
  OnUpdate onUpdate_;
  std::shared_ptr<TextInput> input_;
  std::shared_ptr<Widget> handle_;
  std::shared_ptr<MouseWatcher> watcher_;
  double dragStart_ = 0;
  bool dragChanged_ = false;
  nme::ListenerHandle tab_;
};

// The number text of a whole or fractional value ("%.10g").
std::string numberText(double v, bool integer);

}  // namespace gm2d
