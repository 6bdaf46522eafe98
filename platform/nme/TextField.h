#pragma once
// Text: a text field shows lines of one format, measured with the font's
// advances so that widths are the same on every call and equal the drawn
// extent.  "_sans" (and any unknown font) is DejaVu Sans, bold DejaVu Sans
// Bold, found through fontconfig.  Text fields belong to the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/nme/DisplayObject.h"

namespace nme {

class TextFormat {
 public:
  TextFormat(std::optional<std::string> font = std::nullopt, std::optional<double> size = std::nullopt,
             std::optional<uint32_t> color = std::nullopt, std::optional<bool> bold = std::nullopt)
      : font(std::move(font)), size(size), color(color), bold(bold) {}
  // Unset members leave the field's own setting.
  std::optional<std::string> font;
  std::optional<double> size;
  std::optional<uint32_t> color;
  std::optional<bool> bold;

  // This format with the set members of `over` on top.
  TextFormat merged(const TextFormat& over) const;
  bool operator==(const TextFormat&) const = default;
};

struct TextFieldAutoSize {
  static constexpr const char* NONE = "none";
  static constexpr const char* LEFT = "left";
};

struct TextFieldType {
  static constexpr const char* DYNAMIC = "dynamic";
  static constexpr const char* INPUT = "input";
};

class TextField : public DisplayObject {
 public:
  static std::shared_ptr<TextField> create() { return std::shared_ptr<TextField>(new TextField()); }

  // The gutter between the box and the text, on every side.
  static constexpr double kGutter = 2;

  std::string text;
  std::string autoSize = TextFieldAutoSize::NONE;
  std::string type = TextFieldType::DYNAMIC;
  bool multiline = false;
  bool selectable = true;
  // Lines longer than the box (autoSize NONE) break at its width: after the
  // last blank that fits, a word wider than the box between characters.
  // Drawing and measuring follow the broken lines; typing and the caret
  // follow the text's own lines, so this is for fields that are not input.
  bool wordWrap = false;

  const TextFormat& defaultTextFormat() const { return format_; }
  // Set members replace the field's; defaults: "_sans", 12, black, regular.
  void setDefaultTextFormat(const TextFormat& f) { format_ = format_.merged(f); }

  // Width of the widest line and height of all lines (pixels of the field),
  // as drawn (wrapped when the field wraps).
  double textWidth() const;
  double textHeight() const;
  // The box: with autoSize LEFT the text plus the gutters, else as set.
  double width() const;
  double height() const;
  void setWidth(double w) { boxWidth_ = w; }
  void setHeight(double h) { boxHeight_ = h; }
  int numLines() const;

  bool isInteractive() const override { return true; }

  // ---- typing into an input field (the stage calls these for the focused
  // field).  The caret is a byte offset at a character boundary; a text set
  // from outside puts it at the end and drops the selection.  Select all
  // marks the whole text: typing replaces it, Backspace and Delete clear it,
  // a caret move drops the mark.  Each change sends "change", bubbling.  A
  // field that is not of type INPUT ignores them.
  bool isInput() const { return type == TextFieldType::INPUT; }
  // Inserts typed text at the caret; line ends are dropped unless the field
  // is multiline, and bytes that are not UTF-8 are dropped.
  void typeText(const std::string& utf8);
  // Removes the character before the caret (a whole UTF-8 sequence with the
  // combining marks after it; a stray byte alone; "\r\n" as one).  The
  // caret moves over such characters whole too.
  void typeBackspace();
  // Removes the character after the caret.
  void typeDelete();
  // Enter: a line end in a multiline field, else nothing.
  void typeEnter();
  enum class CaretMove { Left, Right, LineStart, LineEnd };
  void moveCaret(CaretMove move);
  void selectAll();
  // Puts the caret at the character edge nearest a point of the field (its
  // own pixels; a one-line field's scroll counted), dropping the mark.
  void placeCaretAt(double x, double y);
  size_t caret() const;
  bool allSelected() const;
  // How far a one-line input's text is shifted left so that the caret stays
  // inside the box (0 while it fits; kept between frames, moved only when
  // the caret would leave the box).
  double scrollX() const;
  // Where the caret is: its line and the part of that line before it.
  std::pair<size_t, std::string> caretLine() const;
  // Advance width of a run of text in this field's format (the caret's
  // offset along its line is that of the part before it).
  double advance(const std::string& run) const;

  // The lines ("\n", "\r\n" and "\r" end a line) and where each starts.
  struct Layout {
    std::vector<std::string> lines;
    std::vector<double> widths;
    double ascent = 0, lineHeight = 0, width = 0, height = 0;
  };
  Layout layout() const;
  // The layout with lines broken to fit `wrapWidth` pixels of text (the box
  // less its gutters); infinity breaks nothing.
  Layout layoutAt(double wrapWidth) const;

 protected:
  TextField();

 private:
  // A text replaced from outside since the last edit puts the caret at its end.
  void followText() const;
  void edited();

  TextFormat format_;
  double boxWidth_ = 100, boxHeight_ = 100;
  mutable size_t caret_ = 0;
  mutable bool allSelected_ = false;
  mutable std::string edited_;  // the text as the last edit left it
  mutable double scroll_ = 0;
};

}  // namespace nme
