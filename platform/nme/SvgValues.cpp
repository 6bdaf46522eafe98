/*
 * Reads the texts of SVG attributes into numbers, colours and matrices, and flattens curves and
 * path data into polylines. NumberScanner moves one position through a text, and the length,
 * rgb(), transform and path readers are built on it. Every point passes through Flattener::lineTo,
 * the one place that maps it through the matrix and charges the point budget. Curves are therefore
 * divided by their size in the element's own units, before mapping. Errors leave through fail()
 * without a line number, which the caller adds.
 */
#include "platform/nme/SvgValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/io/NumberText.h"

namespace nme::svg {
namespace {

[[noreturn]] void fail(const std::string& what) { throw SvgError("SVG - " + what); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Points made for one curve: enough that the chords stay within about a
// tenth of a unit of the curve, given the length of its control polygon.
int curveSteps(double controlLength) {
  // A NaN would pass through the clamp, and turning it into an int is undefined. A single step
  // goes straight to the end point.
  if (!std::isfinite(controlLength)) return 1;
  // A control length of 100 gives ceil(sqrt(400)) = 20 steps. Tiny curves still get 2, and from a
  // length of 4096 on the count stays at 128.
  return int(std::clamp(std::ceil(std::sqrt(controlLength * 4)), 2.0, 128.0));
}

}  // namespace

// ---- numbers

void NumberScanner::skipSeparators() {
  while (i_ < s_.size() && (isSpace(s_[i_]) || s_[i_] == ',')) ++i_;
}

// Moves past separators before it looks, so trailing blanks and commas count as the end.
bool NumberScanner::atEnd() {
  skipSeparators();
  return i_ >= s_.size();
}

std::optional<double> NumberScanner::tryNumber() {
  skipSeparators();
  const size_t length = corvane::io::decimalNumberLength(s_.substr(i_));
  if (length == 0) return std::nullopt;
  const size_t j = i_ + length;
  // The extent of the number is measured first and then converted, and i_ moves only once the
  // conversion has worked.
  std::string_view text = s_.substr(i_, j - i_);
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Also makes sure that from_chars used the whole measured text, and turns a value too large for
  // a double into an error instead of an infinity.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    fail("number out of range: " + std::string(s_.substr(i_, j - i_)));
  i_ = j;
  return v;
}

double NumberScanner::number() {
  auto v = tryNumber();
  if (!v) fail("expected a number in \"" + std::string(s_.substr(0, 40)) + "\"");
  return *v;
}

bool NumberScanner::flag() {
  skipSeparators();
  if (i_ < s_.size() && (s_[i_] == '0' || s_[i_] == '1')) return s_[i_++] == '1';
  fail("expected a flag");
}

char NumberScanner::peekChar() {
  skipSeparators();
  return i_ < s_.size() ? s_[i_] : '\0';
}

char NumberScanner::takeChar() {
  char c = peekChar();
  // At the end there is nothing to take, so i_ stays within the text and '\0' comes back again.
  if (c) ++i_;
  return c;
}

double parseLength(std::string_view s) {
  s = trim(s);
  // "12px" and "12 px" both give 12. Another unit, as in "50%", is left over after the number and
  // fails at the atEnd() check.
  if (s.size() >= 2 && s.substr(s.size() - 2) == "px") s.remove_suffix(2);
  NumberScanner in(s);
  auto v = in.tryNumber();
  if (!v || !in.atEnd()) fail("malformed length \"" + std::string(s) + "\"");
  return *v;
}

// ---- paint

Paint parsePaint(std::string_view s) {
  s = trim(s);
  Paint p;
  if (s.empty()) fail("empty paint");
  // A fresh Paint has none set, so returning it untouched means no paint.
  if (s == "none" || s.substr(0, 4) == "url(") return p;
  p.none = false;
  if (s[0] == '#') {
    std::string_view hex = s.substr(1);
    if (hex.size() != 3 && hex.size() != 6) fail("malformed colour \"" + std::string(s) + "\"");
    uint32_t v = 0;
    for (char c : hex) {
      int d = isDigit(c) ? c - '0' : (lower(c) >= 'a' && lower(c) <= 'f') ? lower(c) - 'a' + 10 : -1;
      if (d < 0) fail("malformed colour \"" + std::string(s) + "\"");
      v = v * 16 + uint32_t(d);
      // The short form takes each digit twice: "#f80" grows through f, ff, ff8, ff88, ff880 to
      // ff8800.
      if (hex.size() == 3) v = v * 16 + uint32_t(d);
    }
    p.rgb = v;
    return p;
  }
  if (s.size() > 4 && equalsNoCase(s.substr(0, 4), "rgb(") && s.back() == ')') {
    // Leaves out the four characters of "rgb(" and the closing bracket.
    NumberScanner in(s.substr(4, s.size() - 5));
    uint32_t v = 0;
    for (int k = 0; k < 3; ++k) {
      double c = in.number();
      // The percent sign is looked for after each component, so plain and percent values may be
      // mixed. "50%" becomes 127.5 and is rounded to 128; 300 is clamped to 255.
      if (in.peekChar() == '%') {
        in.takeChar();
        c = c * 255 / 100;
      }
      // Each component moves the earlier ones up by eight bits, so red ends in the highest byte of
      // the three.
      v = v * 256 + uint32_t(std::lround(std::clamp(c, 0.0, 255.0)));
    }
    if (!in.atEnd()) fail("malformed colour \"" + std::string(s) + "\"");
    p.rgb = v;
    return p;
  }
  static const struct {
    const char* name;
    uint32_t rgb;
  } names[] = {{"black", 0x000000},  {"white", 0xFFFFFF}, {"red", 0xFF0000},     {"green", 0x008000},
               {"lime", 0x00FF00},   {"blue", 0x0000FF},  {"yellow", 0xFFFF00},  {"gold", 0xFFD700},
               {"orange", 0xFFA500}, {"gray", 0x808080},  {"grey", 0x808080},    {"silver", 0xC0C0C0},
               {"navy", 0x000080},   {"purple", 0x800080}, {"maroon", 0x800000}, {"currentColor", 0x000000}};
  for (const auto& n : names)
    if (equalsNoCase(s, n.name)) {
      p.rgb = n.rgb;
      return p;
    }
  fail("unknown colour \"" + std::string(s.substr(0, 40)) + "\"");
}

// ---- transforms

Matrix parseTransform(std::string_view s) {
  std::vector<Matrix> list;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && (isSpace(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    size_t open = s.find('(', i);
    // A missing "(" makes close npos as well, so the single check below covers both brackets.
    size_t close = open == std::string_view::npos ? open : s.find(')', open);
    if (close == std::string_view::npos) fail("malformed transform \"" + std::string(s.substr(0, 40)) + "\"");
    std::string_view kind = trim(s.substr(i, open - i));
    NumberScanner in(s.substr(open + 1, close - open - 1));
    std::vector<double> v;
    while (auto n = in.tryNumber()) {
      v.push_back(*n);
      // No transform takes more than six values. Stopping at seven keeps a long list from growing
      // the vector, and the call then fails at the atEnd() check or at the count.
      if (v.size() > 6) break;
    }
    if (!in.atEnd()) fail("malformed transform \"" + std::string(s.substr(0, 40)) + "\"");
    // Accepts either of two counts, for transforms with optional values; kinds with one fixed
    // count pass it twice.
    auto need = [&](size_t a, size_t b) {
      if (v.size() != a && v.size() != b) fail("wrong number of values in " + std::string(kind));
    };
    Matrix m;
    if (kind == "matrix") {
      need(6, 6);
      m = Matrix(v[0], v[1], v[2], v[3], v[4], v[5]);
    } else if (kind == "translate") {
      need(1, 2);
      m = Matrix(1, 0, 0, 1, v[0], v.size() > 1 ? v[1] : 0);
    } else if (kind == "scale") {
      need(1, 2);
      // A single value scales both directions, whereas translate() above takes 0 for a missing y.
      m = Matrix(v[0], 0, 0, v.size() > 1 ? v[1] : v[0]);
    } else if (kind == "rotate") {
      need(1, 3);
      const double r = v[0] * M_PI / 180, c = std::cos(r), sn = std::sin(r);
      m = Matrix(c, sn, -sn, c);
      // For rotate(90 10 0) the point (20, 0) moves to (10, 0), turns to (0, 10) and moves back to
      // (10, 10).
      if (v.size() == 3) {
        // About (cx, cy): translate(cx, cy) rotate(a) translate(-cx, -cy).
        m = Matrix(1, 0, 0, 1, -v[1], -v[2]).concat(m).concat(Matrix(1, 0, 0, 1, v[1], v[2]));
      } else if (v.size() != 1) {
        fail("wrong number of values in rotate");
      }
    } else if (kind == "skewX") {
      need(1, 1);
      m = Matrix(1, 0, std::tan(v[0] * M_PI / 180), 1);
    } else if (kind == "skewY") {
      need(1, 1);
      m = Matrix(1, std::tan(v[0] * M_PI / 180), 0, 1);
    } else {
      fail("unknown transform \"" + std::string(kind.substr(0, 20)) + "\"");
    }
    list.push_back(m);
    i = close + 1;
  }
  // The last transform written applies first.
  Matrix total;
  // Going backwards makes "translate(10) scale(2)" double x = 3 to 6 first and then shift it to
  // 16.
  for (auto it = list.rbegin(); it != list.rend(); ++it) total.concat(*it);
  return total;
}

// ---- flattening

void Flattener::moveTo(double x, double y) {
  // Opens a new polyline and lets lineTo add its first point, so starting points are mapped and
  // counted like the others.
  out.emplace_back();
  lineTo(x, y);
}

void Flattener::lineTo(double x, double y) {
  // Tested before the decrement, because the unsigned budget would otherwise wrap from 0 to a huge
  // value.
  if (budget == 0) fail("too many points");
  --budget;
  // Lets a line start a polyline by itself when out is still empty.
  if (out.empty()) out.emplace_back();
  double dx, dy;
  m.apply(x, y, dx, dy);
  out.back().xy.push_back(dx);
  out.back().xy.push_back(dy);
}

void Flattener::cubicTo(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
  // The three legs of the control polygon are at least as long as the curve, so the step count
  // leans to the fine side.
  const int n = curveSteps(std::hypot(x1 - x0, y1 - y0) + std::hypot(x2 - x1, y2 - y1) + std::hypot(x3 - x2, y3 - y2));
  // Begins at 1 because the caller has already added the start point. At k = n, t is exactly 1 and
  // the curve ends on (x3, y3), without a gap to the next segment.
  for (int k = 1; k <= n; ++k) {
    const double t = double(k) / n, u = 1 - t;
    lineTo(u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
           u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3);
  }
}

void Flattener::quadTo(double x0, double y0, double x1, double y1, double x2, double y2) {
  // Works as cubicTo does with one control point: at t = 0.5 the three points weigh 1/4, 1/2 and
  // 1/4.
  const int n = curveSteps(std::hypot(x1 - x0, y1 - y0) + std::hypot(x2 - x1, y2 - y1));
  for (int k = 1; k <= n; ++k) {
    const double t = double(k) / n, u = 1 - t;
    lineTo(u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2);
  }
}

void Flattener::arc(double cx, double cy, double rx, double ry, double from, double to) {
  const int n = curveSteps(std::max(rx, ry) * std::abs(to - from));
  // Begins at 0, unlike the curves above: an arc adds its own start point, which a straight line
  // joins to any point before it. A quarter circle of radius 10 has length 15.7 and gets 8 steps,
  // so 9 points.
  for (int k = 0; k <= n; ++k) {
    const double a = from + (to - from) * k / n;
    lineTo(cx + rx * std::cos(a), cy + ry * std::sin(a));
  }
}

void Flattener::close() {
  // Adds no point; whoever draws the polyline has to add the closing side.
  if (!out.empty()) out.back().closed = true;
}

// ---- path data

void parsePathData(std::string_view d, const Matrix& m, std::vector<SvgDrawing::Polyline>& out,
                   size_t& pointBudget) {
  Flattener f{m, out, pointBudget};
  NumberScanner in(d);
  // These positions stay in the path's own units, since lineTo maps a point only as it is stored.
  // Relative offsets and mirrored control points would come out wrong with mapped values.
  double cx = 0, cy = 0;          // current point
  double sx = 0, sy = 0;          // start of the subpath
  double lcx = 0, lcy = 0;        // last control point (for S and T)
  char last = 0, command = 0;
  bool open = false;              // a subpath was started
  while (!in.atEnd()) {
    char c = in.peekChar();
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      // The command stays in force until the next letter, so "L 1 2 3 4" draws two lines.
      command = in.takeChar();
    } else if (command == 0) {
      fail("path data must start with a command");
    } else if (command == 'Z' || command == 'z') {
      fail("number after closepath");
    }
    // Numbers after a moveto continue as lineto.
    const bool rel = command >= 'a';
    // Fixed before the command's numbers are read, so all points of a relative curve are measured
    // from its start and not from one another.
    const double ox = rel ? cx : 0, oy = rel ? cy : 0;
    // Clearing this bit makes an ASCII letter upper case: 'c' (0x63) becomes 'C' (0x43).
    const char up = char(command & ~0x20);
    if (up != 'M' && up != 'Z' && !open) fail("path data must start with a moveto");
    // A curve's first control point: read (full), the last one mirrored
    // after a curve of the same kind (smooth), else the current point.
    auto firstControl = [&](char full, char smooth, double& x1, double& y1) {
      if (up == full) {
        x1 = in.number() + ox, y1 = in.number() + oy;
      } else if (last == full || last == smooth) {
        // With the current point (10, 0) and the last control point (8, 4) the mirrored one is
        // (12, -4), which carries the curve on without a corner.
        x1 = 2 * cx - lcx, y1 = 2 * cy - lcy;
      } else {
        x1 = cx, y1 = cy;
      }
    };
    switch (up) {
      case 'M': {
        // The current point starts at (0, 0), so a relative moveto at the very beginning acts like
        // an absolute one.
        double x = in.number() + ox, y = in.number() + oy;
        f.moveTo(x, y);
        cx = sx = x, cy = sy = y;
        open = true;
        command = rel ? 'l' : 'L';
        break;
      }
      case 'L': {
        double x = in.number() + ox, y = in.number() + oy;
        f.lineTo(x, y);
        cx = x, cy = y;
        break;
      }
      case 'H':
        cx = in.number() + ox;
        f.lineTo(cx, cy);
        break;
      case 'V':
        cy = in.number() + oy;
        f.lineTo(cx, cy);
        break;
      case 'C': case 'S': {
        double x1, y1;
        firstControl('C', 'S', x1, y1);
        double x2 = in.number() + ox, y2 = in.number() + oy;
        double x = in.number() + ox, y = in.number() + oy;
        f.cubicTo(cx, cy, x1, y1, x2, y2, x, y);
        // The second control point is kept for an S that may follow. The current point changes
        // only now, because cubicTo needed the old one.
        lcx = x2, lcy = y2, cx = x, cy = y;
        break;
      }
      case 'Q': case 'T': {
        double x1, y1;
        firstControl('Q', 'T', x1, y1);
        double x = in.number() + ox, y = in.number() + oy;
        f.quadTo(cx, cy, x1, y1, x, y);
        // For T this keeps the mirrored point, so a chain of T commands goes on mirroring from one
        // to the next.
        lcx = x1, lcy = y1, cx = x, cy = y;
        break;
      }
      case 'Z':
        if (open) {
          f.close();
          // Relative commands after a closepath count from the start of the subpath, not from its
          // last point.
          cx = sx, cy = sy;
          // A command after Z without a moveto starts at the same point.
          f.moveTo(cx, cy);
        }
        break;
      default:
        // A path with a command outside this list fails as a whole instead of losing a piece.
        fail(std::string("unsupported path command '") + command + "'");
    }
    // Set after every command, so a line between two curves stops S or T from mirroring an
    // outdated control point.
    last = up;
  }
  // Drop the lone starting points left by a final Z or a bare moveto.
  std::erase_if(out, [](const SvgDrawing::Polyline& p) { return p.xy.size() < 4; });
}

}  // namespace nme::svg
