// Decoding a merged character map into the characters of one text.
#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "pnd/ReadWhiteboard.h"
#include "tessel/host/NmeTools.h"

namespace pnd {

namespace {

constexpr double kMaxDotWidth = 5;

std::vector<float> boxFloats(const tessel::Tensor& t) {
  return hostrt::as<hostrt::FloatArray>(t.getFloat32s())->items;
}

struct Band {
  double start, end;
};
// The height is scaled by half on each side: y = 50 and height 20 give 40 to 60 with 0.5, and 38
// to 62 with 0.6.
Band bandOf(const Candidate& c, double half) { return {c.y - half * c.height, c.y + half * c.height}; }
// Strict comparison, so bands that merely touch do not overlap.
bool overlaps(Band a, Band b) { return std::min(a.end, b.end) > std::max(a.start, b.start); }

void sortByX(std::vector<Candidate>& list) {
  std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.x < b.x; });
}

// Keeps the candidates on the text line most characters share.
void selectLine(std::vector<Candidate>& chosen) {
  // Sorting first makes lastDot a position in reading order.
  sortByX(chosen);
  int lastDot = -1;
  for (size_t i = 0; i < chosen.size(); ++i)
    if (chosen[i].isDot) lastDot = static_cast<int>(i);
  const int count = static_cast<int>(chosen.size());
  // The caller passes at least six candidates, so this holds only for exactly six with the last
  // dot at index 3, a layout such as 123.45, which is left as it is.
  if (lastDot <= 3 && lastDot >= count - 3) return;
  const Candidate* reference = nullptr;
  // Starting at -1 lets a character that shares its line with no other still become the reference.
  // On equal counts the leftmost stays.
  int best = -1;
  for (const Candidate& c : chosen) {
    if (c.isDot) continue;
    int shared = 0;
    for (const Candidate& o : chosen)
      if (&o != &c && !o.isDot && overlaps(bandOf(c, 0.5), bandOf(o, 0.5))) ++shared;
    if (shared > best) {
      best = shared;
      reference = &c;
    }
  }
  if (!reference) return;  // only dots: nothing to choose a line by
  const Band line = bandOf(*reference, 0.5);
  std::vector<Candidate> kept;
  // The slightly taller band admits characters set a little off the line; dots are tested here
  // too, though they had no say in choosing it.
  for (const Candidate& c : chosen)
    if (overlaps(bandOf(c, 0.6), line)) kept.push_back(c);
  chosen = std::move(kept);
}

void keepBestDot(std::vector<Candidate>& chosen) {
  const Candidate* best = nullptr;
  for (const Candidate& c : chosen)
    if (c.isDot && (!best || c.score > best->score)) best = &c;
  if (!best) return;
  // Copied before the erase, since best points into the vector being changed. The dot goes back at
  // the end, so the caller has to sort by x again.
  const Candidate keep = *best;
  std::erase_if(chosen, [](const Candidate& c) { return c.isDot; });
  chosen.push_back(keep);
}

void writeBoxDebug(const tessel::Tensor& charMap, const tessel::Tensor& sizes) {
  std::cout << "Chars : " << (charMap ? charMap.toString() : "null") << "\n";
  std::cout << "Sizes : " << (sizes ? sizes.toString() : "null") << std::endl;
  if (!charMap) return;
  const tessel::Tensor peaks = charMap.maxOverAxis(2);
  tessel::NmeTools::saveImageF32(peaks, "charmap.png", tessel::NmeTools::TRANS_UNIT_SCALE);
  peaks.release();
}

}  // namespace

Candidate::Candidate(int x, int y, double score, double width, double height, std::string label)
    : x(x), y(y), score(score), width(width), height(height), label(std::move(label)) {
  // Reads the member because the parameter of the same name has been moved from.
  isDot = this->label == ".";
  if (isDot && this->width > kMaxDotWidth) this->width = kMaxDotWidth;
}

// Only x counts, so characters stacked on two lines compete as well. With widths of 6 each, a
// distance of 5 is close and 6 is not.
bool Candidate::isCloseTo(const Candidate& other) const {
  return std::abs(x - other.x) < (width + other.width) * 0.5;
}

std::string ReadWhiteboard::getTextBoxes(const tessel::Tensor& charMap, const tessel::Tensor& sizes, double threshold,
                                         nme::Rectangle& bounds, bool multiLine) {
  if (show) writeBoxDebug(charMap, sizes);
  const int w = charMap.width(), h = charMap.height(), classes = charMap.channels();
  if (charMap.dimensions() != 3 || classes < 1 || sizes.dimensions() != 3 || sizes.width() != w ||
      sizes.height() != h || sizes.channels() != 2)
    throw std::invalid_argument("ReadWhiteboard.getTextBoxes - the maps must be [h, w, classes] and [h, w, 2]");
  const std::vector<float> scores = boxFloats(charMap);
  const std::vector<float> size = boxFloats(sizes);
  std::vector<float> peak(static_cast<size_t>(w) * h);
  std::vector<int> cls(peak.size());
  for (size_t i = 0; i < peak.size(); ++i) {
    const float* s = &scores[i * classes];
    // On equal scores max_element returns the first, so the lower class index wins.
    const int best = static_cast<int>(std::max_element(s, s + classes) - s);
    peak[i] = s[best];
    cls[i] = best;
  }

  std::vector<Candidate> candidates;
  // The outermost pixels are skipped because the peak test reads all four direct neighbours.
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float v = peak[i];
      // Written as a negated comparison so that NaN is dropped too. Equal neighbours both pass,
      // leaving a plateau to the overlap test below.
      if (!(v > threshold) || v < peak[i - 1] || v < peak[i + 1] || v < peak[i - w] || v < peak[i + w]) continue;
      const std::string label = cls[i] < static_cast<int>(labels.size()) ? labels[cls[i]] : "null";
      candidates.emplace_back(x, y, v, 0.3 * size[i * 2], 0.5 * size[i * 2 + 1], label);
    }
  // The greedy choice below relies on this order: a candidate is dropped only for one at least as
  // strong.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  std::vector<Candidate> chosen;
  bool dotSeen = false;
  for (const Candidate& c : candidates) {
    const bool close = std::any_of(chosen.begin(), chosen.end(), [&](const Candidate& o) { return o.isCloseTo(c); });
    // With multiLine every dot that does not overlap stays for now, because the best one can only
    // be picked once the line is known.
    if (close || (c.isDot && dotSeen && !multiLine)) continue;
    chosen.push_back(c);
    dotSeen = dotSeen || c.isDot;
  }
  // The line is chosen before the dot, so a stronger dot on a discarded line cannot displace the
  // one on the kept line.
  if (multiLine && chosen.size() >= 6) selectLine(chosen);
  if (multiLine) keepBestDot(chosen);
  sortByX(chosen);

  if (chosen.empty()) {
    // Without characters the box is the central 40 percent of the map: for 200 x 96, from (-40,
    // -19.2) with size 80 x 38.4.
    bounds = nme::Rectangle(-0.2 * w, -0.2 * h, 0.4 * w, 0.4 * h);
    return "";
  }
  double x0 = chosen[0].x, x1 = x0, y0 = chosen[0].y, y1 = y0;
  std::string text;
  for (const Candidate& c : chosen) {
    // The full stored width goes on each side. As it is 0.3 of the mapped width, a digit's box
    // spans 0.6 of that width, and its full mapped height.
    x0 = std::min(x0, c.x - c.width);
    x1 = std::max(x1, c.x + c.width);
    y0 = std::min(y0, c.y - c.height);
    y1 = std::max(y1, c.y + c.height);
    text += c.label;
  }
  bounds = nme::Rectangle(x0 - w / 2.0, y0 - h / 2.0, x1 - x0, y1 - y0);
  return text;
}

}  // namespace pnd
