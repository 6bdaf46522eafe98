/*
 * Cuts a strip from the left half of the photograph's bottom edge and gives up early unless its
 * tones look like dark print on a light bar. A strip that passes is scaled to the network's
 * height, scored per column and reduced to one best class per column. Peaks in those scores then
 * drive a small state machine that collects the two readings, and each non-empty one goes to the
 * callback.
 */
#include "pnd/MetaText.h"

#include <iostream>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "pnd/NNUtils.h"
#include "tessel/host/GaussianFilter.h"

namespace pnd {

namespace {

using tessel::intList;
using tessel::Tensor;

constexpr int kStripHeight = 16;
constexpr int kTtaShifts = 3;

double shareAtOrAbove(const Tensor& t, double value) {
  OwnedTensor mask(t.threshold(value));
  return mask->mean();
}

std::string shapeText(const Tensor& t) {
  std::string out = "[";
  const auto shape = t.shape();
  for (size_t i = 0; i < shape.size(); ++i) out += (i ? "," : "") + std::to_string(shape[i]);
  return out + "]";
}

// The classes are ordered digits, point, then the two words, so comparing with POINT picks the
// limit: digits 0.5, point 0.4, words 0.8.
double peakThreshold(int cls) { return cls == MetaText::POINT ? 0.4 : cls > MetaText::POINT ? 0.8 : 0.5; }

}  // namespace

bool MetaText::readMeta(tessel::Model& model, const Tensor& image, const OnText& onText) {
  const int h = image.height();
  // One 48th of the height, rounded: 768 rows give 16, and fewer than 24 give 0, which is refused
  // below.
  const int band = (h + 24) / 48;
  const int border = h < 1024 ? 1 : h / 320;
  const int stripEnd = (image.width() >> 1) & ~1;
  if (band < 1 || stripEnd < 1 || h - band - border < 0) return false;
  // The strip is read 16 rows high; narrower than the test-time
  // augmentation's shifts it holds nothing the network can read.
  const double scale = band == kStripHeight ? 1.0 : static_cast<double>(kStripHeight) / band;
  const int readWidth = band == kStripHeight ? stripEnd : static_cast<int>(scale * stripEnd) & ~1;
  if (readWidth <= kTtaShifts) return false;
  OwnedTensor strip(image.getSlice(intList({h - band - border, 0, 0}), intList({h - border, stripEnd, 0})));
  const int y = h - band + border;

  const double low = 1 - shareAtOrAbove(strip.get(), -0.4);
  const double high = shareAtOrAbove(strip.get(), 0.4);
  if (NNUtils::debug) corvane::io::trace("Low:" + nme::formatNumber(low) + "  High:" + nme::formatNumber(high));
  // Passes when dark is at most a fifth of light, mid-tones at most 15% and dark at least 0.1%:
  // dark 0.1 with light 0.8 passes.
  if (low > 0.2 * high || low + high < 0.85 || low < 0.001) {
    if (NNUtils::debug) std::cout << "no bar" << std::endl;
    return false;
  }
  corvane::io::trace(shapeText(strip.get()));

  if (band != kStripHeight) strip.reset(tessel::GaussianFilter::extractOnce(strip.get(), readWidth, kStripHeight));
  OwnedTensor scores(NNUtils::runTta(model, strip.get(), kTtaShifts));
  strip.reset();
  OwnedTensor smoothed(tessel::GaussianFilter::runOnce(scores.get(), 1, 1));
  scores.reset();
  OwnedTensor profile(smoothed->maxOverAxis(0));
  smoothed.reset();
  profile->suppressNonMaxOverAxis(0);

  const std::vector<float> values = hostrt::as<hostrt::FloatArray>(profile->getFloat32s())->items;
  const int classes = profile->channels();
  const int count = classes > 0 ? static_cast<int>(values.size()) / classes : 0;
  profile.reset();
  std::vector<float> score(count);
  std::vector<int> cls(count);
  for (int x = 0; x < count; ++x) {
    const float* v = &values[static_cast<size_t>(x) * classes];
    cls[x] = static_cast<int>(std::max_element(v, v + classes) - v);
    score[x] = v[cls[x]];
  }

  int state = 0;
  std::string from, to;
  int fromStart = 0, toStart = 0;
  for (int x = 1; x < count - 1; ++x) {
    const int c = cls[x];
    // The comparisons are strict, so two equal neighbouring columns yield no character.
    if (!(score[x] > peakThreshold(c) && score[x] > score[x - 1] && score[x] > score[x + 1])) continue;
    // A "from:" restarts both readings in any state; characters before the first one are ignored.
    // Peaks from:, 1, 2, to:, 1, 5 give "12" and "15".
    if (c == FROM) {
      from.clear();
      to.clear();
      state = 1;
    } else if (state == 1) {
      if (c == TO) {
        state = 2;
      } else {
        if (from.empty()) fromStart = x + 1;
        from += c < static_cast<int>(labels.size()) ? labels[c] : "null";
      }
    } else if (state == 2) {
      if (c == TO) {
        to.clear();
      } else {
        if (to.empty()) toStart = x + 1;
        to += c < static_cast<int>(labels.size()) ? labels[c] : "null";
      }
    }
  }
  if (NNUtils::debug) std::cout << "from: " << from << "   to: " << to << std::endl;
  // Dividing by the scale returns to image pixels: with a band of 32 the scale is 0.5, so column
  // 100 becomes 200.
  if (!from.empty()) onText(0, from, fromStart / scale, y, false);
  if (!to.empty()) onText(1, to, toStart / scale, y, false);
  return !from.empty() || !to.empty();
}

}  // namespace pnd
