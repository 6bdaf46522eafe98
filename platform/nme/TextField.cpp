/*
 * Measures, wraps, edits and draws text of a single format with cairo, using faces found through
 * fontconfig. Measuring and drawing both rest on layoutAt, which splits the text into lines and
 * records their widths. The editing methods work on a byte offset into the public text string:
 * they first call followText to notice a text set from outside, then move over whole characters,
 * and after a change call edited, which records the new text and sends the event. Drawing combines
 * the layout, the scroll offset and the caret's line.
 */
#include "platform/nme/TextField.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/nme/RenderInternal.h"
#include "platform/nme/Stage.h"
#include "platform/nme/Utf8.h"

namespace nme {
namespace {

// One font face per weight, found once through fontconfig (locked).
cairo_font_face_t* faceFor(bool bold) {
  static std::mutex mutex;
  static cairo_font_face_t* faces[2] = {nullptr, nullptr};
  std::lock_guard<std::mutex> lock(mutex);
  cairo_font_face_t*& face = faces[bold ? 1 : 0];
  // The face stays cached for the life of the process; callers borrow it and must not destroy it.
  if (face) return face;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  // Fontconfig expects both substitutions to be applied to a pattern before it is matched; they
  // bring in the configured aliases and the default values.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) throw std::runtime_error("TextField - no font for \"_sans\" (is fonts-dejavu-core installed?)");
  face = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("TextField - cannot open the \"_sans\" font");
  return face;
}

// The caller owns the returned options and must destroy them. Measuring and drawing both take
// their options from here, so that measured advances agree with the drawn glyphs.
cairo_font_options_t* textOptions() {
  cairo_font_options_t* o = cairo_font_options_create();
  // Unhinted outlines and metrics: widths do not depend on position or scale.
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  return o;
}

// The scaled font of a format at the given size in the field's pixels.
cairo_scaled_font_t* scaledFont(const TextFormat& f) {
  cairo_matrix_t size, ctm;
  // An unset, non-finite, zero or negative size falls back to 12. drawTextField repeats the same
  // test, and the two must stay alike or the text is drawn at another size than it was measured.
  const double px = f.size && std::isfinite(*f.size) && *f.size > 0 ? *f.size : 12;
  cairo_matrix_init_scale(&size, px, px);
  // The identity matrix keeps measurements in the field's own pixels, whatever transform the field
  // is later drawn with.
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* o = textOptions();
  cairo_scaled_font_t* sf = cairo_scaled_font_create(faceFor(f.bold.value_or(false)), &size, &ctm, o);
  cairo_font_options_destroy(o);
  return sf;
}

// Gives at least one line, which placeCaretAt relies on when it subtracts one from the line count.
// Empty text gives one empty line, and a line end at the very end opens another: "a\r\nb\n" gives
// "a", "b" and "".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

}  // namespace

TextFormat TextFormat::merged(const TextFormat& over) const {
  TextFormat r = *this;
  if (over.font) r.font = over.font;
  if (over.size) r.size = over.size;
  if (over.color) r.color = over.color;
  if (over.bold) r.bold = over.bold;
  return r;
}

TextField::TextField() : format_("_sans", 12.0, 0x000000u, false) {}

namespace {
// Breaks one line into runs no wider than `width` (each at least one
// character): after the last blank that fits, else before the character
// that does not.  The blank at a break is dropped.
std::vector<std::string> wrapLine(cairo_scaled_font_t* sf, const std::string& line, double width) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < line.size()) {
    double run = 0;
    size_t i = start, blank = std::string::npos, end = line.size();
    while (i < line.size()) {
      size_t next = i + 1;
      while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
      cairo_text_extents_t te;
      cairo_scaled_font_text_extents(sf, line.substr(i, next - i).c_str(), &te);
      // The i > start test lets a first character through even when it is wider than the width;
      // without it, end would equal start and the outer loop would never advance.
      if (run + te.x_advance > width && i > start) {
        // With characters 10 wide and a width of 50, "ab cde" overflows at the "e" and breaks at
        // the blank into "ab" and "cde", while "abcdefg" has no blank and breaks into "abcde" and
        // "fg".
        end = line[i] == ' ' ? i : blank != std::string::npos ? blank : i;
        break;
      }
      if (line[i] == ' ') blank = i;
      run += te.x_advance;
      i = next;
    }
    out.push_back(line.substr(start, end - start));
    start = end < line.size() && line[end] == ' ' ? end + 1 : end;
  }
  // An empty line still gives one empty run, so blank lines keep their height in the layout.
  if (out.empty()) out.emplace_back();
  return out;
}
}  // namespace

TextField::Layout TextField::layout() const {
  // An autosized field does not wrap, because its width is itself computed from this layout.
  const bool wraps = wordWrap && autoSize == TextFieldAutoSize::NONE;
  // The default box of 100 wraps at 96; the lower bound of 1 keeps the width positive for a box
  // narrower than its gutters.
  return layoutAt(wraps ? std::max(1.0, boxWidth_ - 2 * kGutter) : HUGE_VAL);
}

TextField::Layout TextField::layoutAt(double wrapWidth) const {
  Layout l;
  cairo_scaled_font_t* sf = scaledFont(format_);
  cairo_font_extents_t fe;
  cairo_scaled_font_extents(sf, &fe);
  l.ascent = fe.ascent;
  // The line step is ascent plus descent, leaving out any extra spacing the font recommends. The
  // mark, the caret and placeCaretAt count lines with this same step.
  l.lineHeight = fe.ascent + fe.descent;
  for (const std::string& whole : splitLines(text)) {
    // Cairo reports an error for malformed UTF-8, so each line goes through validUtf8 before it is
    // measured and kept for drawing.
    const std::string valid = validUtf8(whole);
    std::vector<std::string> runs;
    if (std::isfinite(wrapWidth)) runs = wrapLine(sf, valid, wrapWidth);
    else runs.push_back(valid);
    for (std::string& line : runs) {
      cairo_text_extents_t te;
      cairo_scaled_font_text_extents(sf, line.c_str(), &te);
      l.widths.push_back(te.x_advance);
      l.width = std::max(l.width, te.x_advance);
      l.lines.push_back(std::move(line));
    }
  }
  l.height = l.lineHeight * double(l.lines.size());
  cairo_scaled_font_destroy(sf);
  return l;
}

// These three lay out the whole text afresh on every call; code that needs several of the values
// should call layout() once.
double TextField::textWidth() const { return layout().width; }
double TextField::textHeight() const { return layout().height; }
int TextField::numLines() const { return int(layout().lines.size()); }

double TextField::width() const {
  return autoSize == TextFieldAutoSize::NONE ? boxWidth_ : textWidth() + 2 * kGutter;
}

double TextField::height() const {
  return autoSize == TextFieldAutoSize::NONE ? boxHeight_ : textHeight() + 2 * kGutter;
}

namespace {
void sendChange(TextField& field) {
  Event e(Event::CHANGE, true, false);
  field.dispatchEvent(e);
}

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The code point of the valid sequence at `pos`, 0 when there is none.
char32_t codePointAt(const std::string& text, size_t pos) {
  const size_t n = pos < text.size() ? utf8Length(text, pos) : 0;
  if (n == 0) return 0;
  const auto byte = [&](size_t k) { return char32_t(static_cast<unsigned char>(text[pos + k])); };
  if (n == 1) return byte(0);
  // The mask strips the length bits from the lead byte. For the bytes C3 A9, n is 2 and the mask
  // 0x1F leaves 3; shifting by six and adding 0x29 gives 0xE9.
  char32_t c = byte(0) & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (byte(k) & 0x3F);
  return c;
}

// A mark drawn on the character before it (an accent typed or stored
// apart, a variation selector): it goes with that character.
bool isCombiningMark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Where the code point before `pos` starts: back to the lead byte of its
// sequence (at most three continuation bytes); a stray byte goes alone and
// "\r\n" is one line end.
size_t previousCodePoint(const std::string& text, size_t pos) {
  if (pos == 0) return 0;
  size_t n = pos - 1;
  const size_t stop = pos >= 4 ? pos - 4 : 0;
  while (n > stop && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // A sequence that does not end exactly at pos is not the character before it, so only the last
  // byte is taken: after "a" and a stray 0x80, the step from 2 goes to 1, not 0.
  if (n + utf8Length(text, n) != pos) n = pos - 1;
  if (text[n] == '\n' && n > 0 && text[n - 1] == '\r') --n;
  return n;
}

// Where the character before `pos` starts: its code point with the marks
// that follow it, so the caret never stands between a letter and its accent.
size_t previousBoundary(const std::string& text, size_t pos) {
  // For "e" followed by U+0301 (bytes 65 CC 81), position 3 first steps to the mark at 1 and then
  // to the letter at 0.
  size_t n = previousCodePoint(text, pos);
  while (n > 0 && isCombiningMark(codePointAt(text, n))) n = previousCodePoint(text, n);
  return n;
}

// Where the character at `pos` ends, its marks included.
size_t nextBoundary(const std::string& text, size_t pos) {
  if (pos >= text.size()) return text.size();
  if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') return pos + 2;
  const size_t n = utf8Length(text, pos);
  // A byte that starts no valid sequence counts as one character, so the result moves forward even
  // through malformed text.
  size_t end = pos + (n == 0 ? 1 : n);
  while (end < text.size() && isCombiningMark(codePointAt(text, end))) end += utf8Length(text, end);
  return end;
}

// Removes the marked text (the whole of it, caret to the start); answers
// whether there was any.  The mark goes either way.
bool removeMarked(std::string& text, size_t& caret, bool& marked) {
  const bool any = marked && !text.empty();
  marked = false;
  if (any) text.clear(), caret = 0;
  return any;
}

bool hasFocus(const TextField& field) {
  const Stage* stage = field.stage();
  return stage && stage->focus().get() == &field;
}
}  // namespace

void TextField::followText() const {
  // Since text is public, an outside change is found by comparing it with the copy from the last
  // edit. Until this has run, caret_ may lie beyond the end of a shorter text. Setting an equal
  // text goes unnoticed and leaves the caret and mark alone.
  if (text == edited_) return;
  edited_ = text;
  caret_ = text.size();
  allSelected_ = false;
}

void TextField::edited() {
  // The copy is taken before the event goes out, so a listener that assigns a different text
  // counts as an outside change and the caret goes to the end of that text.
  edited_ = text;
  sendChange(*this);
}

size_t TextField::caret() const {
  followText();
  return caret_;
}

bool TextField::allSelected() const {
  followText();
  return allSelected_ && !text.empty();
}

void TextField::selectAll() {
  if (!isInput()) return;
  followText();
  // Only the flag changes; the caret keeps its place, and a later move starts from there.
  allSelected_ = true;
}

void TextField::moveCaret(CaretMove move) {
  if (!isInput()) return;
  followText();
  allSelected_ = false;
  switch (move) {
    case CaretMove::Left:
      caret_ = previousBoundary(text, caret_);
      break;
    case CaretMove::Right:
      caret_ = nextBoundary(text, caret_);
      break;
    // Stepping by single bytes is enough for line ends, as CR and LF never occur inside a
    // multi-byte UTF-8 sequence.
    case CaretMove::LineStart:
      while (caret_ > 0 && !isLineEnd(text[caret_ - 1])) --caret_;
      break;
    case CaretMove::LineEnd:
      while (caret_ < text.size() && !isLineEnd(text[caret_])) ++caret_;
      break;
  }
}

void TextField::placeCaretAt(double x, double y) {
  if (!isInput()) return;
  followText();
  allSelected_ = false;
  // Lines are left unbroken here so that their numbers match the text's own line ends, which the
  // walk below counts.
  const Layout l = layoutAt(HUGE_VAL);
  // The line under y, then the character edge nearest x along it.
  size_t line = 0;
  if (multiline && l.lineHeight > 0 && y > kGutter)
    line = std::min(l.lines.size() - 1, size_t((y - kGutter) / l.lineHeight));
  size_t start = 0;
  for (size_t k = 0; k < line; ++k) {
    while (start < text.size() && !isLineEnd(text[start])) ++start;
    start = nextBoundary(text, start);
  }
  size_t end = start;
  while (end < text.size() && !isLineEnd(text[end])) ++end;
  // Adding the scroll turns x into a distance from the line's unscrolled start, comparable with
  // the advances below.
  const double along = x - kGutter + scrollX();
  size_t best = start;
  double bestDistance = std::fabs(along);
  for (size_t at = start; at < end;) {
    at = nextBoundary(text, at);
    // Each edge is measured as the advance of the whole part before it, the way drawTextField
    // places the caret. With edges at 0, 7 and 14 and a point at 10, the edge at 7 wins; on a tie
    // the earlier edge stays.
    const double distance = std::fabs(along - advance(text.substr(start, at - start)));
    if (distance < bestDistance) best = at, bestDistance = distance;
  }
  caret_ = best;
}

void TextField::typeText(const std::string& utf8) {
  if (!isInput()) return;
  followText();
  std::string add;
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = utf8Length(utf8, i);
    if (n == 0) {  // not UTF-8: dropped
      ++i;
      continue;
    }
    // Characters below 0x20 are dropped, except tab and, in a multiline field, line ends.
    const char c = utf8[i];
    if (c == '\r' || c == '\n') {
      // A "\n" right after "\r" is skipped because the "\r" has already added one: "a\r\nb" is
      // inserted as "a\nb".
      if (multiline && !(c == '\n' && i > 0 && utf8[i - 1] == '\r')) add += '\n';
    } else if (n > 1 || static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
      add.append(utf8, i, n);
    }
    i += n;
  }
  // Input that filters down to nothing leaves marked text in place and sends no event.
  if (add.empty()) return;
  // This must come before the insertion, since clearing the marked text also moves the caret to 0.
  removeMarked(text, caret_, allSelected_);
  text.insert(caret_, add);
  caret_ += add.size();
  edited();
}

void TextField::typeBackspace() {
  if (!isInput()) return;
  followText();
  // Clearing marked text is the whole action; the character before the caret is looked at only
  // when nothing was marked.
  if (removeMarked(text, caret_, allSelected_)) return edited();
  if (caret_ == 0) return;
  const size_t from = previousBoundary(text, caret_);
  text.erase(from, caret_ - from);
  caret_ = from;
  edited();
}

void TextField::typeDelete() {
  if (!isInput()) return;
  followText();
  if (removeMarked(text, caret_, allSelected_)) return edited();
  if (caret_ >= text.size()) return;
  // The caret stays where it is, as only bytes after it are removed.
  text.erase(caret_, nextBoundary(text, caret_) - caret_);
  edited();
}

void TextField::typeEnter() {
  if (!isInput() || !multiline) return;
  typeText("\n");
}

double TextField::advance(const std::string& run) const {
  cairo_scaled_font_t* sf = scaledFont(format_);
  cairo_text_extents_t te;
  // The same validUtf8 step as in layoutAt keeps this measure equal to the width of the drawn
  // text.
  const std::string valid = validUtf8(run);
  cairo_scaled_font_text_extents(sf, valid.c_str(), &te);
  cairo_scaled_font_destroy(sf);
  return te.x_advance;
}

std::pair<size_t, std::string> TextField::caretLine() const {
  // Goes through caret() rather than caret_, so that a text set from outside is taken into account
  // first.
  const size_t at = caret();
  size_t line = 0, start = 0;
  for (size_t i = 0; i < at; ++i) {
    if (!isLineEnd(text[i])) continue;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++line, start = i + 1;
  }
  return {line, text.substr(start, at - start)};
}

double TextField::scrollX() const {
  if (!isInput() || multiline || autoSize != TextFieldAutoSize::NONE) return scroll_ = 0;
  // A box of 100 leaves room for 95. A caret at 120 scrolls the text to 25; moving it back to 60
  // changes nothing, and moving it to 10 scrolls to 10.
  const double room = std::max(0.0, width() - 2 * kGutter - 1);  // the caret's pixel included
  const double at = advance(caretLine().second);
  const double full = advance(text);
  if (at - scroll_ > room) scroll_ = at - room;
  if (at < scroll_) scroll_ = at;
  // Limits the scroll once the text gets shorter, so no needless gap stays on the right: with room
  // for 95, a text 100 wide scrolls by at most 5.
  scroll_ = std::clamp(scroll_, 0.0, std::max(0.0, full - room));
  return scroll_;
}

void drawTextField(cairo_t* cr, const TextField& field, const Matrix& m, const ColorTransform& ct) {
  const bool editing = field.isInput() && hasFocus(field);
  // An empty field is still drawn while it is being edited, because the caret must show.
  if (field.text.empty() && !editing) return;
  const TextField::Layout l = field.layout();
  const double shift = field.scrollX();
  cairo_save(cr);
  render::setMatrix(cr, m);
  if (field.autoSize == TextFieldAutoSize::NONE) {
    cairo_rectangle(cr, 0, 0, field.width(), field.height());
    cairo_clip(cr);
  }
  const double left = TextField::kGutter - shift;
  if (editing && field.allSelected()) {
    // The marked text on a light blue ground.
    cairo_set_source_rgba(cr, 0.2, 0.6, 1.0, 0.35);
    for (size_t i = 0; i < l.lines.size(); ++i)
      cairo_rectangle(cr, left, TextField::kGutter + l.lineHeight * double(i), l.widths[i], l.lineHeight);
    cairo_fill(cr);
  }
  const TextFormat& f = field.defaultTextFormat();
  // Face, size and options repeat those of scaledFont, so glyphs land where the layout and the
  // caret expect them.
  cairo_set_font_face(cr, faceFor(f.bold.value_or(false)));
  cairo_set_font_size(cr, f.size && std::isfinite(*f.size) && *f.size > 0 ? *f.size : 12);
  cairo_font_options_t* o = textOptions();
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
  // This colour remains the source for the caret bar below, so nothing in between may set another.
  render::setSourceColour(cr, field.defaultTextFormat().color.value_or(0), 1, ct);
  for (size_t i = 0; i < l.lines.size(); ++i) {
    if (l.lines[i].empty()) continue;
    // Cairo places text by its baseline, hence the ascent added to the line's top.
    cairo_move_to(cr, left, TextField::kGutter + l.ascent + l.lineHeight * double(i));
    cairo_show_text(cr, l.lines[i].c_str());
  }
  if (editing) {
    // The caret: a one-pixel bar in the text's colour before the character it stands at.
    const auto [line, before] = field.caretLine();
    const double x = std::floor(left + field.advance(before));
    cairo_rectangle(cr, x, TextField::kGutter + l.lineHeight * double(line), 1, l.lineHeight);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace nme
