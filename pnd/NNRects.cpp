/*
 * Turns the class channels of one or more networks into oriented areas. The outputs are averaged
 * into one map, then each channel but the last is smoothed, optionally masked, cut into connected
 * regions by two thresholds, filtered by size and shape, and scaled to the caller's pixels. Areas
 * come out in channel order, and those of one channel point to the same smoothed map, whose
 * ownership leaves with them.
 */
#include "pnd/NNRects.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "pnd/NNUtils.h"
#include "tessel/host/Connected.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Error.h"
#include "tessel/host/GaussianFilter.h"
#include "tessel/host/NmeTools.h"

namespace pnd {

using tessel::Tensor;
using tessel::intList;

namespace {

constexpr double kSmoothing = 2;
constexpr double kHigh = 0.1;
// Slightly below kHigh, so a region may spread over weaker pixels but needs a stronger one to
// exist: a blob peaking at 0.095 gives nothing.
constexpr double kLow = 0.09;

void saveMask(const Tensor& mask, const std::string& name) {
  // A float copy with the values unchanged, since the image writer takes floats.
  OwnedTensor grey(mask.transform(0, 1, false, tessel::DataType::Float32));
  tessel::NmeTools::saveImageF32(grey.get(), name, tessel::NmeTools::TRANS_UNSCALED);
}

// How many areas a region of the split channel gives: 2 for a double-wide
// one, none for one far too long for its width.
int splitParts(const tessel::ConnectedPixels& r) {
  // Both tests must hold, so a long region standing upright stays whole. Axes 90 and 30 in a 90x35
  // box give 2 parts; a major axis of 200 with the same minor exceeds 150 and gives none.
  if (!(r.major > 2 * r.minor && r.width() > 2 * r.height())) return 1;
  if (r.major > 5 * r.minor) {
    if (NNUtils::debug) corvane::io::trace("too-wide " + nme::formatNumber(r.major / r.minor) + " !");
    return 0;
  }
  if (NNUtils::debug) corvane::io::trace("double-wide!");
  return 2;
}

}  // namespace

std::vector<AreaRef> NNRects::find(const std::vector<tessel::Model*>& models, const Tensor& input, int width,
                                   int height, const std::vector<int>& singleChannels, const Tensor& mask,
                                   const std::vector<int>& types) {
  // A single null entry is refused like an empty list.
  if (models.empty() || std::find(models.begin(), models.end(), nullptr) != models.end())
    throw tessel::Error("NNRects.find - no models");
  Tensor map = models[0]->run(input, false);
  if (!map) throw tessel::Error("NNRects.find - the network gave no output");
  OwnedTensor average;
  if (models.size() > 1) {
    // The sum is built in a clone, because adding in place would otherwise overwrite the first
    // model's own output. A lone model's map is only read and needs no copy.
    average.reset(map.clone());
    for (size_t i = 1; i < models.size(); ++i) average->add(models[i]->run(input, false), true, 1, 1);
    average->transform(0, 1.0 / static_cast<double>(models.size()), true);
    map = average.get();
  }

  std::vector<AreaRef> areas;
  const int channels = map.channels();
  const double sx = static_cast<double>(width) / map.width(), sy = static_cast<double>(height) / map.height();
  // An oriented axis follows neither x nor y, so its length takes the geometric mean of both
  // scales: 4 and 9 give 6.
  const double axisScale = std::sqrt(sx * sy);
  for (int c = 0; c + 1 < channels; ++c) {
    OwnedTensor smoothed;
    {
      OwnedTensor slice(map.getSlice(intList({0, 0, c}), intList({0, 0, c + 1})));
      smoothed.reset(tessel::GaussianFilter::runOnce(slice.get(), kSmoothing, kSmoothing));
    }
    // Channels beyond the end of `types` get -1, which matches no masked kind.
    const int type = c < static_cast<int>(types.size()) ? types[c] : -1;
    // Applied in place before the thresholds, so the mask shapes the regions and also shows in the
    // map the areas carry.
    if (mask && (type == kMaskedCore || type == kMaskedBlock)) smoothed->mult(mask, true);
    OwnedTensor high(smoothed->threshold(kHigh, 255));
    OwnedTensor low(smoothed->threshold(kLow, 255));
    if (NNUtils::debug) {
      const std::string n = std::to_string(c);
      tessel::NmeTools::saveImageF32(smoothed.get(), "slice" + n + ".png", tessel::NmeTools::TRANS_UNIT_SCALE);
      saveMask(high.get(), "high" + n + ".png");
      saveMask(low.get(), "low" + n + ".png");
    }

    std::vector<tessel::ConnectedPixelsRef> regions;
    {
      const tessel::Connected labelled(high.get(), low.get(), std::nullopt, false);
      for (const tessel::ConnectedPixelsRef& r : labelled.getNonBackground())
        if (r->count >= SIZE_THRESH) regions.push_back(r);
    }
    const bool single = std::find(singleChannels.begin(), singleChannels.end(), c) != singleChannels.end();
    if (single && regions.size() >= 2) {
      tessel::ConnectedPixelsRef longest = regions[0];
      // The strict comparison keeps the earliest of equally long regions.
      for (const tessel::ConnectedPixelsRef& r : regions)
        if (r->major > longest->major) longest = r;
      regions = {longest};
    }

    // Compared after the loop, because a channel can have regions and still add no area when
    // splitParts rejects them all; its map is then released here.
    const size_t before = areas.size();
    for (const tessel::ConnectedPixelsRef& r : regions) {
      const int parts = c == kSplitChannel ? splitParts(*r) : 1;
      for (int k = 0; k < parts; ++k) {
        auto a = std::make_shared<Area>(c);
        a->rect = std::make_shared<nme::Rectangle>(r->x0 * sx, r->y0 * sy, r->width() * sx, r->height() * sy);
        a->centreX = r->cx * sx;
        a->centreY = r->cy * sy;
        a->major = r->major * axisScale;
        a->minor = r->minor * axisScale;
        // Left in map pixels, unlike the lengths, and a split region gives both halves its full
        // count.
        a->count = r->count;
        if (parts == 2) {
          a->major /= 2;
          // Needs the full width, so it comes before the halving. A box at x 20, 100 wide, centred
          // on 70, gives centres 45 and 95, and boxes 50 wide at 20 and 70.
          a->centreX += (k - 0.5) * a->rect->width * 0.5;
          a->rect->width /= 2;
          if (k == 1) a->rect->x += a->rect->width;
        }
        a->angle = r->angle;
        // A plain handle without ownership; the channel's map must be released once, not once per
        // area.
        a->slice = smoothed.get();
        areas.push_back(std::move(a));
      }
    }
    // The areas share the channel's map; without areas it is not needed.
    if (areas.size() > before) smoothed.keep();
  }
  return areas;
}

}  // namespace pnd
