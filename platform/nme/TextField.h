#pragma once
// Text: a text field shows lines of one format, measured with the font's
// advances so that widths are the same on every call and equal the drawn
// extent.  "_sans" (and any unknown font) is DejaVu Sans, bold DejaVu Sans
// Bold, found through fontconfig.  Text fields belong to the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

  const TextFormat& defaultTextFormat() const { return format_; }
  // Set members replace the field's; defaults: "_sans", 12, black, regular.
  void setDefaultTextFormat(const TextFormat& f) { format_ = format_.merged(f); }

  // Width of the widest line and height of all lines (pixels of the field).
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
  // field; the caret is at the end of the text).  Each change sends
  // "change", bubbling.  A field that is not of type INPUT ignores them.
  bool isInput() const { return type == TextFieldType::INPUT; }
  // Appends typed text; line ends are dropped unless the field is
  // multiline, and bytes that are not UTF-8 are dropped.
  void typeText(const std::string& utf8);
  // Removes the last character (a whole UTF-8 sequence; a stray byte alone).
  void typeBackspace();
  // Enter: a line end in a multiline field, else nothing.
  void typeEnter();

  // The lines ("\n", "\r\n" and "\r" end a line) and where each starts.
  struct Layout {
    std::vector<std::string> lines;
    std::vector<double> widths;
    double ascent = 0, lineHeight = 0, width = 0, height = 0;
  };
  Layout layout() const;

 protected:
  TextField();

 private:
  TextFormat format_;
  double boxWidth_ = 100, boxHeight_ = 100;
};

}  // namespace nme
