#pragma once
// The status bar: one line of text along the bottom of the frame.

#include <memory>
#include <string>

#include "platform/gm2d/TextLabel.h"

namespace gm2d {

class StatusBar : public Widget {
 public:
  static std::shared_ptr<StatusBar> create(const std::string& text);
  const std::string& getText() const { return label_->getText(); }
  void setText(const std::string& text);
  void onLayout(double x, double y, double w, double h) override;

 protected:
  StatusBar() : Widget({"StatusBar"}, {}) {}
  Size itemBestSize() const override;

 private:
  std::shared_ptr<TextLabel> label_;
};

}  // namespace gm2d
