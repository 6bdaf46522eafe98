/*
 * Turns SVG text into a flat list of polyline items and replays that list as drawing commands.
 * parse() builds the element tree, then SvgReader walks it from the root, handing the matrix and
 * the inherited style down and adding at most one item per element in document order, so later
 * elements are drawn over earlier ones. Points are stored already mapped to the drawing's units,
 * and the source elements are not kept. An error picks up its line number on the way out of the
 * walk.
 */
#include "platform/nme/SvgDrawing.h"

#include <algorithm>
#include <cmath>

#include "platform/io/AsciiText.h"
#include "platform/nme/Assets.h"
#include "platform/nme/Shape.h"
#include "platform/nme/SvgValues.h"
#include "platform/nme/SvgXml.h"

namespace nme {

using svg::XmlElement;

namespace {

// Paint state, inherited down the tree.
struct Style {
  svg::Paint fill{false, 0};  // black
  svg::Paint stroke;          // none
  double strokeWidth = 1;
  double fillOpacity = 1, strokeOpacity = 1;
  double opacity = 1;  // the product of the groups' and the element's own
  bool displayed = true;
};

std::string_view trim(std::string_view s) { return corvane::io::trimAsciiSpace(s); }

// Reads an opacity as a number or a percentage and clamps it: "50%" gives 0.5 and "1.7" gives 1.
// Text left over after the number is an error.
double unitValue(std::string_view v) {
  v = trim(v);
  bool percent = !v.empty() && v.back() == '%';
  if (percent) v.remove_suffix(1);
  svg::NumberScanner in(v);
  double d = in.number();
  if (!in.atEnd()) throw SvgError("SVG - malformed opacity \"" + std::string(v) + "\"");
  if (percent) d /= 100;
  return std::clamp(d, 0.0, 1.0);
}

// Sets one property in s. Keys that match no branch fall through without an error, which lets
// styleOf pass in every attribute, geometry such as "x" or "d" included.
void applyProperty(Style& s, std::string_view key, std::string_view value, double parentOpacity) {
  value = trim(value);
  if (value == "inherit") return;
  if (key == "fill") {
    s.fill = svg::parsePaint(value);
  } else if (key == "stroke") {
    s.stroke = svg::parsePaint(value);
  } else if (key == "stroke-width") {
    s.strokeWidth = svg::parseLength(value);
    if (s.strokeWidth < 0) throw SvgError("SVG - negative stroke-width");
  } else if (key == "fill-opacity") {
    s.fillOpacity = unitValue(value);
  } else if (key == "stroke-opacity") {
    s.strokeOpacity = unitValue(value);
  } else if (key == "opacity") {
    // Multiplies the parent's opacity, not s.opacity, so that a value given both as attribute and
    // in "style" counts once. With parent 0.5, attribute 0.5 and style 0.8 the result is 0.4, not
    // 0.2.
    s.opacity = parentOpacity * unitValue(value);
  } else if (key == "display") {
    s.displayed = value != "none";
  }
}

// The element's style: the inherited one, then its attributes, then its
// "style" declarations.
Style styleOf(const XmlElement& el, const Style& parent) {
  Style s = parent;
  for (const auto& [k, v] : el.attributes)
    if (k != "style") applyProperty(s, k, v, parent.opacity);
  if (const std::string* decl = el.attribute("style")) {
    std::string_view rest = *decl;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      // Without a further semicolon semi is npos, and substr then takes the whole rest, so the
      // last declaration needs no ";".
      std::string_view one = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      // Pieces left empty by ";;" or by blanks after a final ";" are passed over before the search
      // for a colon.
      if (trim(one).empty()) continue;
      size_t colon = one.find(':');
      if (colon == std::string_view::npos)
        throw SvgError("SVG - malformed style \"" + std::string(trim(one).substr(0, 40)) + "\"");
      applyProperty(s, trim(one.substr(0, colon)), one.substr(colon + 1), parent.opacity);
    }
  }
  return s;
}

}  // namespace

// Walks the element tree and fills in one drawing. It stands outside the unnamed namespace because
// SvgDrawing befriends nme::SvgReader; a class inside would be a different one, without access to
// width_, height_ and items_.
class SvgReader {
 public:
  explicit SvgReader(SvgDrawing& drawing) : d_(drawing) {}

  void root(const XmlElement& el) {
    if (el.name != "svg") throw SvgError("SVG - the root element is " + el.name + ", not svg");
    double vx = 0, vy = 0, vw = 0, vh = 0;
    const std::string* viewBox = el.attribute("viewBox");
    if (viewBox) {
      svg::NumberScanner in(*viewBox);
      vx = in.number(), vy = in.number(), vw = in.number(), vh = in.number();
      if (!in.atEnd() || !(vw > 0) || !(vh > 0)) throw SvgError("SVG - malformed viewBox \"" + *viewBox + "\"");
    }
    const std::string* w = el.attribute("width");
    const std::string* h = el.attribute("height");
    // Without its own width or height the drawing takes the viewBox's; when that is missing too,
    // the value is 0 and the next check throws.
    d_.width_ = w ? svg::parseLength(*w) : vw;
    d_.height_ = h ? svg::parseLength(*h) : vh;
    if (!(d_.width_ > 0) || !(d_.height_ > 0)) throw SvgError("SVG - the drawing has no size");
    Matrix m;
    if (viewBox) {
      // For viewBox "0 0 100 50" at 200 by 200 the scales are 2 and 4. Centred, both become 2, ox
      // is 0 and oy is (200 - 100) / 2 = 50, so the corner (100, 50) lands on (200, 150). With
      // "none" both scales stay and the viewBox is stretched.
      double sx = d_.width_ / vw, sy = d_.height_ / vh, ox = 0, oy = 0;
      const std::string* aspect = el.attribute("preserveAspectRatio");
      if (!aspect || trim(*aspect) != "none") {
        // Centred, the whole viewBox visible.
        sx = sy = std::min(sx, sy);
        ox = (d_.width_ - vw * sx) / 2, oy = (d_.height_ - vh * sy) / 2;
      }
      // Taking off vx * sx and vy * sy brings the viewBox's own origin to (ox, oy).
      m = Matrix(sx, 0, 0, sy, ox - vx * sx, oy - vy * sy);
    }
    Style s = styleOf(el, Style());
    if (s.displayed) children(el, m, s);
  }

 private:
  void children(const XmlElement& el, const Matrix& m, const Style& s) {
    for (const XmlElement& child : el.children) {
      try {
        element(child, m, s);
      } catch (const SvgError& e) {
        const std::string what = e.what();
        // The innermost element adds its line first. Outer levels find the mark and pass the error
        // on, so it names the element at fault and not the groups around it.
        if (what.find("(line ") != std::string::npos) throw;
        throw SvgError(what + " (line " + std::to_string(child.line) + ")");
      }
    }
  }

  static bool shapeElement(const std::string& n) {
    return n == "path" || n == "rect" || n == "circle" || n == "ellipse" || n == "line" || n == "polygon" ||
           n == "polyline";
  }

  double number(const XmlElement& el, const char* key, double fallback = 0) {
    const std::string* v = el.attribute(key);
    return v ? svg::parseLength(*v) : fallback;
  }

  void element(const XmlElement& el, const Matrix& parent, const Style& inherited) {
    // A nested svg is handled like a plain group; only root() reads a viewBox and a size.
    const bool group = el.name == "g" || el.name == "svg";
    if (!group && !shapeElement(el.name)) return;  // skipped with its content
    Style s = styleOf(el, inherited);
    // Returning here leaves out the whole subtree, so a child cannot show itself again with a
    // display value of its own.
    if (!s.displayed) return;
    Matrix m = parent;
    // concat() appends, so a point goes through the element's own transform first and then through
    // the parent's.
    if (const std::string* t = el.attribute("transform")) m = svg::parseTransform(*t).concat(parent);
    if (group) {
      children(el, m, s);
      return;
    }
    SvgDrawing::Item item;
    // Each point made through f is mapped by m, added to item.lines and taken off the reader's
    // budget.
    svg::Flattener f{m, item.lines, budget_};
    const std::string& n = el.name;
    if (n == "path") {
      if (const std::string* data = el.attribute("d")) svg::parsePathData(*data, m, item.lines, budget_);
    } else if (n == "rect") {
      const double x = number(el, "x"), y = number(el, "y");
      const double w = number(el, "width"), h = number(el, "height");
      if (w < 0 || h < 0) throw SvgError("SVG - negative rect size");
      const std::string* rxText = el.attribute("rx");
      const std::string* ryText = el.attribute("ry");
      double rx = rxText ? svg::parseLength(*rxText) : 0, ry = ryText ? svg::parseLength(*ryText) : 0;
      if (rx < 0 || ry < 0) throw SvgError("SVG - negative corner radius");
      // A single given radius serves both directions, and each is then capped at half its side. A
      // 10 by 4 rect with only rx="3" ends up with rx 3 and ry 2.
      if (!rxText) rx = ry;
      if (!ryText) ry = rx;
      rx = std::min(rx, w / 2), ry = std::min(ry, h / 2);
      if (w > 0 && h > 0) {
        if (rx > 0 && ry > 0) {
          // arc() adds to the current polyline, so a new one must be opened first. The arcs start
          // at the top right corner and go round by way of the bottom; the straight sides appear
          // where the end of one arc is joined to the start of the next.
          f.out.emplace_back();
          f.arc(x + w - rx, y + ry, rx, ry, -M_PI / 2, 0);
          f.arc(x + w - rx, y + h - ry, rx, ry, 0, M_PI / 2);
          f.arc(x + rx, y + h - ry, rx, ry, M_PI / 2, M_PI);
          f.arc(x + rx, y + ry, rx, ry, M_PI, 1.5 * M_PI);
        } else {
          f.moveTo(x, y);
          f.lineTo(x + w, y);
          f.lineTo(x + w, y + h);
          f.lineTo(x, y + h);
        }
        f.close();
      }
    } else if (n == "circle" || n == "ellipse") {
      const double cx = number(el, "cx"), cy = number(el, "cy");
      double rx, ry;
      if (n == "circle") {
        rx = ry = number(el, "r");
      } else {
        rx = number(el, "rx"), ry = number(el, "ry");
      }
      if (rx < 0 || ry < 0) throw SvgError("SVG - negative radius");
      if (rx > 0 && ry > 0) {
        f.out.emplace_back();
        f.arc(cx, cy, rx, ry, 0, 2 * M_PI);
        f.close();
      }
    } else if (n == "line") {
      f.moveTo(number(el, "x1"), number(el, "y1"));
      f.lineTo(number(el, "x2"), number(el, "y2"));
    } else {  // polygon, polyline
      if (const std::string* pts = el.attribute("points")) {
        svg::NumberScanner in(*pts);
        bool first = true;
        while (!in.atEnd()) {
          // An odd count of coordinates fails at the second number().
          double x = in.number(), y = in.number();
          if (first) f.moveTo(x, y);
          else f.lineTo(x, y);
          first = false;
        }
        if (n == "polygon") f.close();
      }
    }
    // A polyline needs two points, that is four numbers, to draw anything. render() also relies on
    // this, as it reads xy[0] and xy[1] without a check.
    std::erase_if(item.lines, [](const SvgDrawing::Polyline& p) { return p.xy.size() < 4; });
    // The points are already mapped, so the stroke width has to be scaled as well. One width
    // cannot follow an uneven scale, so the square root of the area factor is used: scale(2, 8)
    // has determinant 16 and makes a width of 1 into 4.
    const double scale = std::sqrt(std::abs(m.a * m.d - m.b * m.c));
    // A line encloses no area, so it is left unfilled even though the default fill is black.
    item.filled = !s.fill.none && n != "line";
    item.fillColour = s.fill.rgb;
    item.fillAlpha = s.fillOpacity * s.opacity;
    item.stroked = !s.stroke.none && s.strokeWidth > 0 && std::isfinite(s.strokeWidth * scale);
    item.strokeColour = s.stroke.rgb;
    item.strokeAlpha = s.strokeOpacity * s.opacity;
    item.strokeWidth = s.strokeWidth * scale;
    // Elements without usable points or without paint end here and leave no item, such as a rect
    // of zero width.
    if (!item.lines.empty() && (item.filled || item.stroked)) d_.items_.push_back(std::move(item));
  }

  SvgDrawing& d_;
  // Points left for the whole drawing, not for one element; it is never refilled during the walk.
  size_t budget_ = SvgDrawing::kMaxPoints;
};

std::shared_ptr<SvgDrawing> SvgDrawing::parse(std::string_view text) {
  if (text.size() > kMaxTextBytes) throw SvgError("SVG - the text is too long");
  auto drawing = std::shared_ptr<SvgDrawing>(new SvgDrawing());
  // Kept out of the try block because the XML reader puts line numbers into its errors itself.
  svg::XmlElement root = svg::parseXml(text, kMaxDepth, kMaxElements);
  try {
    SvgReader(*drawing).root(root);
  } catch (const SvgError& e) {
    const std::string what = e.what();
    if (what.find("(line ") != std::string::npos) throw;
    // Reached for faults in the root's own name, size or style, which no call of children() has
    // marked with a line.
    throw SvgError(what + " (line " + std::to_string(root.line) + ")");
  }
  return drawing;
}

std::shared_ptr<SvgDrawing> SvgDrawing::fromAsset(const std::string& name) {
  auto text = Assets::getText(name);
  if (!text) throw SvgError("SVG - no drawing named \"" + name + "\"");
  return parse(*text);
}

void SvgDrawing::render(Graphics& g, const Matrix& placement) const {
  // The same area rule as in SvgReader::element, so stroke widths grow with the placement as the
  // points do.
  const double scale = std::sqrt(std::abs(placement.a * placement.d - placement.b * placement.c));
  for (const Item& item : items_) {
    if (item.stroked) {
      g.lineStyle(item.strokeWidth * scale, item.strokeColour, item.strokeAlpha);
    } else {
      // Without this reset the stroke of the item before would also outline this one.
      g.lineStyle();
    }
    if (item.filled) g.beginFill(item.fillColour, item.fillAlpha);
    // All rings go between one beginFill and endFill, so an inner ring can cut a hole into an
    // outer one.
    for (const Polyline& line : item.lines) {
      double x, y;
      placement.apply(line.xy[0], line.xy[1], x, y);
      g.moveTo(x, y);
      for (size_t i = 2; i + 1 < line.xy.size(); i += 2) {
        placement.apply(line.xy[i], line.xy[i + 1], x, y);
        g.lineTo(x, y);
      }
      // Closing a polyline only sets its flag, so the last side of an outline has to be drawn
      // here.
      if (line.closed && item.stroked) {
        placement.apply(line.xy[0], line.xy[1], x, y);
        g.lineTo(x, y);
      }
    }
    if (item.filled) g.endFill();
  }
  // Leaves no stroke set for whatever the caller draws into g next.
  if (!items_.empty()) g.lineStyle();
}

std::shared_ptr<Shape> SvgDrawing::createShape(const Matrix& placement) const {
  auto shape = Shape::create();
  render(shape->graphics, placement);
  return shape;
}

}  // namespace nme
