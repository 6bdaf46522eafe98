// The depth range a tray covers, worked out from its read marks: depth grows
// linearly along the run of cores, from depth0 at position 0 to depth1 at
// position 1.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/nme/Number.h"
#include "platform/nme/Utf8.h"
#include "pnd/TextCall.h"

namespace pnd {

namespace {

enum RangeSlot { kStartBig, kEndBig, kStartEdge, kEndEdge };
// The pairs of end marks tried, in order: (start slot, end slot).
constexpr RangeSlot kRangeTries[][2] = {
    {kStartBig, kEndBig}, {kStartEdge, kEndEdge}, {kStartBig, kEndEdge}, {kStartEdge, kEndBig}};

bool isKind(const TextDet& mark, TextType kind) { return mark.type == kind; }

// Over n: infinite for no cores, so every edge mark counts as a start.
double perCore(double v, int n) { return n > 0 ? v / n : std::numeric_limits<double>::infinity(); }

// A reading as the byte offsets at which its characters start (a UTF-8
// letter of several bytes is one character, a byte that starts no valid
// sequence one of its own), so shifted readings drop whole characters.
class ReadingCharacters {
 public:
  explicit ReadingCharacters(const std::string& text) : text_(text) {
    for (size_t i = 0; i < text.size(); i += std::max<size_t>(1, nme::utf8Length(text, i))) starts_.push_back(i);
  }
  size_t size() const { return starts_.size(); }
  // The number of the text from its character `from` on; NaN past its end.
  double numberFrom(size_t from) const {
    return from < starts_.size() ? nme::parseFloat(std::string_view(text_).substr(starts_[from]))
                                 : std::numeric_limits<double>::quiet_NaN();
  }

 private:
  const std::string& text_;
  std::vector<size_t> starts_;
};

// The number of the text without its first character.
double numberAfterFirst(const std::string& text) { return ReadingCharacters(text).numberFrom(1); }

}  // namespace

void TextCall::rangeFromLabel() {
  if (texts.size() != 2) return;
  const double first = nme::parseFloat(texts[0]), last = nme::parseFloat(texts[1]);
  // A reading of points alone is no depth: a range of it would stop the
  // marks from calibrating one and give every made-up mark text the same
  // meaningless depth.
  if (std::isnan(first) || std::isnan(last)) {
    NNText::println("META unreadable " + texts[0] + " -> " + texts[1]);
    return;
  }
  depth0 = first;
  depth1 = last;
  dps = 1;
  NNText::println("META found " + nme::formatNumber(depth0) + " -> " + nme::formatNumber(depth1) + " (." +
                  std::to_string(dps) + ")");
}

void TextCall::calibrateRange(const std::vector<TextDet>& marks) {
  const int n = coreCount();
  std::vector<const TextDet*> slots(4, nullptr);
  for (const TextDet& m : marks) {
    if (m.text.empty()) continue;
    if (isKind(m, TextType::TTWhiteboard) || isKind(m, TextType::TTBig)) {
      slots[m.core < 0.5 ? kStartBig : kEndBig] = &m;
    } else if (isKind(m, TextType::TTEdge)) {
      if (m.core < perCore(0.5, n) && (!slots[kStartEdge] || slots[kStartEdge]->core > m.core)) {
        NNText::println("Start edge: " + m.text);
        slots[kStartEdge] = &m;
      } else if (m.core > 1 - perCore(0.5, n) && (!slots[kEndEdge] || slots[kEndEdge]->core < m.core)) {
        NNText::println("End edge: " + m.text);
        slots[kEndEdge] = &m;
      } else {
        NNText::println(" not start/end edge " + m.text);
      }
    }
  }
  if (depth1 <= 0) rangeFromEndMarks(slots);
  if (depth1 <= 0 && marks.size() >= 2) rangeFromShiftedReadings(slots);
  for (bool alternatives : {false, true})
    if (depth1 <= 0 && marks.size() >= 2) rangeFromBestFit(marks, alternatives);
}

bool TextCall::rangeFromEndMarks(const std::vector<const TextDet*>& slots) {
  const int n = coreCount();
  for (const auto& t : kRangeTries) {
    const TextDet* a = slots[t[0]];
    const TextDet* b = slots[t[1]];
    if (!a || !b) continue;
    const bool bothBig = isKind(*a, TextType::TTBig) && isKind(*b, TextType::TTBig);
    const double lower = bothBig ? NNText::MIN_CORE_BIG_TEXT : NNText::MIN_CORE;
    const double d = b->depth - a->depth;
    if (n * lower < d && d < n * maxSpan) {
      depth0 = a->depth;
      depth1 = b->depth;
      dps = bothBig ? 1 : NNText::getDps2(a->text, b->text);
      NNText::println("  found good pair -> " + a->text + " .. " + b->text + " (." + std::to_string(dps) + ")");
      return true;
    }
  }
  return false;
}

void TextCall::rangeFromShiftedReadings(const std::vector<const TextDet*>& slots) {
  const int n = coreCount();
  for (const auto& t : kRangeTries) {
    const TextDet* a = slots[t[0]];
    const TextDet* b = slots[t[1]];
    if (!a || !b || (isKind(*a, TextType::TTBig) && isKind(*b, TextType::TTBig))) continue;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const double start = attempt == 0 ? numberAfterFirst(a->text) : a->depth;
      const double end = attempt == 1 ? numberAfterFirst(b->text) : b->depth;
      if (start < 10 || end < 10) continue;
      const double d = end - start;
      if (n * NNText::MIN_CORE < d && d < n * maxSpan) {
        depth0 = start;
        depth1 = end;
        dps = NNText::getDps2(a->text, b->text);
        NNText::println("  found funky pair -> " + nme::formatNumber(start) + " .. " + nme::formatNumber(end) +
                        " (." + std::to_string(dps) + ")");
        break;
      }
    }
    if (depth1 > 0) return;
  }
}

void TextCall::rangeFromBestFit(const std::vector<TextDet>& marks, bool alternatives) {
  const int n = coreCount();
  int bestSupport = -1;
  double bestSpread = 0, bestV = 0;
  size_t bestI = 0, bestJ = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    const TextDet& mi = marks[i];
    if (mi.text.empty()) continue;
    std::vector<double> values;
    if (!alternatives) {
      if (mi.depth >= 10) values.push_back(mi.depth);
    } else if ((isKind(mi, TextType::TTBlock) || isKind(mi, TextType::TTCore)) && mi.alternate) {
      for (const std::string& s : *mi.alternate) {
        const size_t k = s.find('.');
        if (k != std::string::npos && k > 0) values.push_back(nme::parseFloat(s.substr(0, k) + s.substr(k + 1)));
        const ReadingCharacters chars(s);
        if (chars.size() > 2) {
          values.push_back(chars.numberFrom(1));
          values.push_back(chars.numberFrom(chars.size() - 1));
        }
        if (chars.size() >= 5 && isKind(mi, TextType::TTBlock)) values.push_back(chars.numberFrom(2));
      }
    }
    for (double v : values) {
      for (size_t j = 0; j < marks.size(); ++j) {
        if (j == i || (!alternatives && j < i)) continue;
        if (v < 10 && isKind(mi, TextType::TTBlock)) continue;
        const TextDet& mj = marks[j];
        if (mj.text.empty()) continue;
        const double dv = mj.depth - v;
        const double dp = mj.core - mi.core;
        const double span = std::abs(dv);
        if (!(span > 0.5 && std::abs(dp) * n * NNText::MIN_CORE < span && span < std::abs(dp) * n * maxSpan))
          continue;
        const double slope = dv / dp;
        if (slope < 0) continue;
        int support = 0;
        for (size_t k = 0; k < marks.size(); ++k)
          if (k != i && k != j && std::abs(marks[k].depth - (v + slope * (marks[k].core - mi.core))) < 0.5)
            ++support;
        if (support > bestSupport || (support == bestSupport && span > bestSpread)) {
          bestSupport = support;
          bestSpread = span;
          bestI = i;
          bestJ = j;
          bestV = v;
        }
      }
    }
  }
  if (bestSupport < 0) return;
  const TextDet& a = marks[bestI];
  const TextDet& b = marks[bestJ];
  NNText::println("Found acceptable match " + a.toString() + " ... " + b.toString());
  const double slope = (b.depth - bestV) / (b.core - a.core);
  depth0 = bestV - a.core * slope;
  depth1 = bestV + (1 - a.core) * slope;
  dps = NNText::getDps2(a.text, b.text);
  matched = true;
}

}  // namespace pnd
