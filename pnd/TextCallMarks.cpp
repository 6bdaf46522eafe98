// The last stage of a detect call: every read mark is checked against the
// depth range and re-read when it disagrees, an unread mark may get a depth
// text made up from its position, and every mark with a text becomes its
// glyph outline and its text result.
#include <cmath>

#include "platform/nme/Number.h"
#include "pnd/TextCall.h"

namespace pnd {

namespace {

constexpr int kSynthesisMinPixels = 450;

// The depth at a position as a text with one decimal (a second when the
// range's texts carry more), or a whole number for a core mark on a long
// tray.
std::string depthTextAt(double p, bool whole, int dps) {
  if (whole) return nme::integerPartText(p + 0.5);
  const std::string q = nme::integerPartText(p * 10 + 0.5);
  std::string text = q.substr(0, q.size() - 1) + "." + q.back();
  if (dps > 1) text += "0";
  if (text.front() == '.') text.insert(0, "0");
  return text;
}

}  // namespace

void TextCall::correctMarks(std::vector<TextDet>& marks) {
  for (TextDet& mark : marks) {
    if (!correctMark(mark)) continue;
    const bool synthesised = synthesiseText(mark);
    if (!mark.text.empty()) outputMark(mark, synthesised);
  }
}

bool TextCall::correctMark(TextDet& mark) {
  const int n = coreCount();
  if (!mark.alternate || mark.alternate->empty()) {
    NNText::print(" empty ");
  } else if (depth1 > 0) {
    const bool edge = mark.type == TextType::TTEdge;
    if (edge && rangeGiven) return false;
    const bool inner = edge && n > 0 && mark.core > 1.0 / n && mark.core < 1 - 1.0 / n;
    double tolerance = inner ? maxSpan : NNText::CORE_THRESH;
    if (matched) tolerance *= 1.5;
    const double expected = depth0 + (depth1 - depth0) * mark.core;
    if (std::abs(expected - mark.depth) > NNText::LONG_MAX_CORE)
      mark.text = NNText::adjustText(*mark.alternate, expected, tolerance);
  } else if (mark.text.empty()) {
    NNText::print(" notext ");
  } else {
    const std::string before = mark.text;
    mark.text = NNText::fixZeros(mark.text);
    NNText::println(" use " + std::to_string(mark.pixelSize) + " " + before + " -> " + mark.text);
  }
  return true;
}

bool TextCall::synthesiseText(TextDet& mark) {
  if (!(mark.text.empty() && (options.textId >= 0 || options.polyId >= 0))) {
    NNText::println(" -> unusable");
    return false;
  }
  if (mark.pixelSize >= kSynthesisMinPixels) {
    if (depth1 > 0) {
      const double p = std::max(0.0, depth0 + mark.core * (depth1 - depth0));
      mark.text = depthTextAt(p, depth1 >= 10 && mark.type == TextType::TTCore, dps);
    } else {
      mark.text = "12.0";
    }
  } else {
    NNText::print(" ignore ");
  }
  NNText::println(" (" + std::to_string(mark.pixelSize) + ") -> " + mark.text);
  return true;
}

void TextCall::outputMark(const TextDet& mark, bool synthesised) {
  const nme::Rectangle g = mark.glyphRect ? *mark.glyphRect : nme::Rectangle();
  const nme::Rectangle r = mark.rect ? *mark.rect : nme::Rectangle();
  const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
  const double k = std::cos(-mark.angle), s = std::sin(-mark.angle);
  const double corners[4][2] = {
      {g.x, g.y}, {g.x, g.y + g.height}, {g.x + g.width, g.y + g.height}, {g.x + g.width, g.y}};
  std::vector<nme::Point> outline;
  double minX = 0, minY = 0;
  for (int i = 0; i < 4; ++i) {
    const double dx = corners[i][0] * mark.extractionScale, dy = corners[i][1] * mark.extractionScale;
    const double x = cx + dx * k + dy * s;
    const double y = cy - dx * s + dy * k;
    outline.emplace_back(x, resultY(y));
    minX = i == 0 ? x : std::min(minX, x);
    minY = i == 0 ? y : std::min(minY, y);
  }
  if (options.polyId >= 0) results.emplace_back(DetectedPoly{options.polyId, std::move(outline)});
  emitText(mark.channel, mark.text, minX, minY, synthesised);
}

}  // namespace pnd
