#pragma once
// A line (or lines) of text as a widget.  Attributes: `bold`, `fontSize`
// (skin units), `textFormat` (over the skin's font), `fill` and `shape`
// for a background.  Not a mouse target: a click on a label goes to what
// holds it.

#include <memory>
#include <string>

#include "platform/gm2d/Widget.h"
#include "platform/nme/TextField.h"

namespace gm2d {

class TextLabel : public Widget {
 public:
  static std::shared_ptr<TextLabel> create(const std::string& text, Attribs attribs = {},
                                           std::vector<std::string> lineage = {"TextLabel"});

  const std::string& getText() const { return field_->text; }
  // Changes the text and lays the label out again.
  void setText(const std::string& text);
  // The measured width and height of the text (pixels).
  double textWidth() const { return field_->textWidth(); }
  double textHeight() const { return field_->textHeight(); }
  const std::shared_ptr<nme::TextField>& field() const { return field_; }

  void onLayout(double x, double y, double w, double h) override;
  void redraw() override;

 protected:
  TextLabel(std::vector<std::string> lineage, Attribs attribs);
  Size itemBestSize() const override;

 private:
  void applyFormat();
  std::shared_ptr<nme::TextField> field_;
};

// The text format a widget's attributes give: the skin's font size and text
// colour, then `fontSize`, `bold` and `textFormat`.
nme::TextFormat textFormatFor(const Attribs& a);

}  // namespace gm2d
