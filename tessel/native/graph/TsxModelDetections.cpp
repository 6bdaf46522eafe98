// The detector decode of the frame pipeline: output grid to candidates,
// candidates to merged objects, objects smoothed against the previous run;
// or the first channel of the grid as a map.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tessel/native/graph/TsxModel.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {

// A view over channels-last, row-major floats that it does not own, so the tensor behind values
// must outlive it. The at method checks no bounds. With 4 columns and 5 channels, at(1, 2, 3)
// reads element (1 * 4 + 2) * 5 + 3 = 33.
struct Grid {
  const float* values;
  int64_t rows, columns, channels;
  float at(int64_t i, int64_t j, int64_t k) const { return values[(i * columns + j) * channels + k]; }
};

// Values an anchor holds: 5 when the channels are a multiple of 5, else 6
// when a multiple of 6, else all of them.
int64_t anchorSize(int64_t channels) {
  // The test for 5 comes first, so 30 channels are six anchors of 5, while 12 are two anchors of 6
  // and 7 are one anchor of 7. Zero channels also answer 5, which leaves the anchor loop below
  // without a pass.
  if (channels % 5 == 0) return 5;
  if (channels % 6 == 0) return 6;
  return channels;
}

// The cell's logit for anchor k beats each existing neighbour's strictly.
bool isLocalMaximum(const Grid& g, int64_t i, int64_t j, int64_t k) {
  // Only the four direct neighbours of the same anchor count, and a border cell skips the missing
  // ones. Because the comparison is strict, two equal cells side by side rule each other out.
  const float v = g.at(i, j, k);
  return (i == 0 || v > g.at(i - 1, j, k)) && (i + 1 == g.rows || v > g.at(i + 1, j, k)) &&
         (j == 0 || v > g.at(i, j - 1, k)) && (j + 1 == g.columns || v > g.at(i, j + 1, k));
}

std::vector<DetectionCandidate> candidatesOf(const Grid& g, int32_t rotation, float c, float d, float sx, float sy,
                                             double candidateThreshold) {
  std::vector<DetectionCandidate> out;
  const int64_t A = anchorSize(g.channels);
  for (int64_t k = 0; k + A <= g.channels; k += A) {
    // The cell offset and its mirror image (1 - b0) for the rotated cases: the first anchor sits
    // mid-cell either way, later ones at 0 or, mirrored, at 1.
    const float b0 = k == 0 ? 0.5f : 0.0f, b1 = k == 0 ? 0.5f : 1.0f;
    for (int64_t i = 0; i < g.rows; ++i)
      for (int64_t j = 0; j < g.columns; ++j) {
        const float logit = g.at(i, j, k);
        const float s = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(logit))));
        // Written as a negation so that a NaN score is rejected too. The neighbours are read only
        // for cells that pass the threshold.
        if (!(s > candidateThreshold) || !isLocalMaximum(g, i, j, k)) continue;
        const float ax = g.at(i, j, k + 1), ay = g.at(i, j, k + 2), aw = g.at(i, j, k + 3), ah = g.at(i, j, k + 4);
        float dx = ax, dy = ay, w = aw, h = ah, xBase = b0, yBase = b0;
        // Turns the offset by quarter turns. An odd turn also swaps width and height, and the base
        // is mirrored on the axis whose sign flips: ax 0.25, ay 0.1 under case 1 gives dx -0.1, dy
        // 0.25.
        switch (rotation) {
          case 1: dx = -ay, dy = ax, w = ah, h = aw, xBase = b1, yBase = b0; break;
          case 2: dx = -ax, dy = -ay, xBase = b1, yBase = b1; break;
          case 3: dx = ay, dy = -ax, w = ah, h = aw, xBase = b0, yBase = b1; break;
          default: break;
        }
        DetectionCandidate cand{s, 0, 0, 0, 0, A == 6 ? g.at(i, j, k + 5) : 0.0f};
        // A single five-value anchor holds sizes as fractions of the frame. With c 640, 20
        // columns, j 10, dx 0.5 and w 0.1, the centre is 10.5 * 640 / 20 = 336, the width 64 and
        // x, the left edge, 304.
        if (g.channels == 5) {
          cand.width = c * w;
          cand.height = d * h;
          cand.x = (static_cast<float>(j) + dx) * c / static_cast<float>(g.columns) - cand.width / 2;
          cand.y = (static_cast<float>(i) + dy) * d / static_cast<float>(g.rows) - cand.height / 2;
        } else {
          // Here a cell spans 32 network pixels and a stored size of 0 means 32. With sx 2, w 0.5,
          // j 3, first anchor and dx 0, the width is 96 and x is 3.5 * 64 - 48 = 176.
          cand.width = (32 * w + 32) * sx;
          cand.height = (32 * h + 32) * sy;
          cand.x = (static_cast<float>(j) + xBase + dx) * 32 * sx - cand.width / 2;
          cand.y = (static_cast<float>(i) + yBase + dy) * 32 * sy - cand.height / 2;
        }
        out.push_back(cand);
      }
  }
  return out;
}

}  // namespace

Ref<Tensor> TsxModel::decodeDetections(Ref<Tensor> output, int32_t Wn, int32_t Hn, int32_t c, int32_t d,
                                       double keepThreshold, double candidateThreshold,
                                       std::vector<FrameDetection>* list) {
  if (Wn < 1 || Hn < 1) throw std::runtime_error("decodeDetections - bad network size");
  if (!output) throw std::runtime_error("decodeDetections - no output");
  // Reassigning the parameter keeps the converted tensor alive while the grid points into it.
  if (output->type() != TensorType::f32) output = output->toFloat32(nullptr);
  const Shape& shape = output->shape();
  const auto dim = [&](int k) { return k < output->dims() ? shape[static_cast<size_t>(k)] : int64_t{1}; };
  const Grid grid{output->cpuRead<float>(), dim(0), dim(1), dim(2)};

  if (!list) {
    // The map is reused while its size holds, so a caller that kept the last one sees it
    // overwritten.
    if (!detections || detections->shape() != Shape{Hn, Wn, 1}) detections = new Tensor(TensorType::u8, Shape{Hn, Wn, 1});
    uint8_t* map = detections->cpuWrite<uint8_t>();
    for (int64_t y = 0; y < Hn; ++y)
      for (int64_t x = 0; x < Wn; ++x) {
        uint8_t v = 0;
        if (grid.rows > 0 && grid.columns > 0 && grid.channels > 0) {
          // Cells beyond the grid take its last row or column.
          const float t = grid.at(std::min(y / 32, grid.rows - 1), std::min(x / 32, grid.columns - 1), 0) * 255.0f;
          v = t < 0.0f ? 0 : t > 255.0f ? 255 : convertValue<uint8_t>(t);
        }
        map[y * Wn + x] = v;
      }
    return detections;
  }

  // Anchors of fewer than 5 values would be read past the cell; a grid
  // without channels is empty.
  if (grid.channels > 0 && grid.channels < 5) throw std::runtime_error("decodeDetections - expected at least 5 channels");
  list->clear();
  const float sx = static_cast<float>(c) / static_cast<float>(Wn), sy = static_cast<float>(d) / static_cast<float>(Hn);
  // Brings negative and larger turns into 0 to 3: -1 becomes 3.
  const int32_t rotation = (requestedRotation % 4 + 4) % 4;
  std::vector<DetectionCandidate> candidates =
      candidatesOf(grid, rotation, static_cast<float>(c), static_cast<float>(d), sx, sy, candidateThreshold);
  std::vector<DetectionCandidate> kept;
  // Each pass removes at least the top candidate, so the loop ends even when nothing else falls
  // into its window.
  while (!candidates.empty()) {
    // Highest score first; equal scores keep their scan order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const DetectionCandidate& a, const DetectionCandidate& b) { return a.score > b.score; });
    const DetectionCandidate top = candidates.front();
    candidates.erase(candidates.begin());
    double W = top.score;
    double sum[5] = {top.score * top.x, top.score * top.y, top.score * top.width, top.score * top.height,
                     top.score * top.extra};
    // The window reaches half the top candidate's size to each side of its x and y, and it is the
    // other candidate's x and y that are tested against it, not the overlap of the boxes.
    const float left = top.x - top.width / 2, right = top.x + top.width / 2;
    const float upper = top.y - top.height / 2, lower = top.y + top.height / 2;
    std::vector<DetectionCandidate> rest;
    for (const DetectionCandidate& r : candidates) {
      if (!(r.x > left && r.x < right && r.y > upper && r.y < lower)) {
        rest.push_back(r);
        continue;
      }
      // A candidate inside the window but 16 or more network pixels away is dropped without a
      // vote. Nearer ones join the score-weighted mean: 0.9 at x 100 and 0.6 at x 110 merge to 156
      // / 1.5 = 104.
      if (std::fabs(r.x - top.x) < 16 * sx && std::fabs(r.y - top.y) < 16 * sy) {
        W += r.score;
        sum[0] += r.score * r.x, sum[1] += r.score * r.y, sum[2] += r.score * r.width;
        sum[3] += r.score * r.height, sum[4] += r.score * r.extra;
      }
    }
    candidates.swap(rest);
    DetectionCandidate merged{top.score, static_cast<float>(sum[0] / W), static_cast<float>(sum[1] / W),
                              static_cast<float>(sum[2] / W), static_cast<float>(sum[3] / W),
                              static_cast<float>(sum[4] / W)};
    bool matched = false;
    // Every previous object within 4 network pixels pulls in turn, and the next test uses the
    // position already moved.
    for (const DetectionCandidate& p : previousDetections) {
      if (!(merged.x > p.x - 4 * sx && merged.x < p.x + 4 * sx && merged.y > p.y - 4 * sy && merged.y < p.y + 4 * sy))
        continue;
      const auto toward = [](float previous, float now, double keep) {
        return static_cast<float>((static_cast<double>(previous) - now) * keep + now);
      };
      // Keeps 95% of the old value: previous 100 and now 104 give 100.2.
      merged.x = toward(p.x, merged.x, 0.95);
      merged.y = toward(p.y, merged.y, 0.95);
      merged.width = toward(p.width, merged.width, 0.95);
      merged.height = toward(p.height, merged.height, 0.95);
      merged.extra = toward(p.extra, merged.extra, 0.8);
      matched = true;
    }
    // A new object needs its summed score to reach keepThreshold, so 0.5 and 0.4 together pass
    // 0.8. One matched to the previous run stays on the lower candidate threshold alone.
    if (!matched && !(W >= keepThreshold)) continue;
    // The untruncated values are what the next run smooths against; only the list gets whole
    // numbers.
    kept.push_back(merged);
    list->push_back(FrameDetection{truncToInt32(merged.x), truncToInt32(merged.y), truncToInt32(merged.width),
                                   truncToInt32(merged.height), merged.extra});
  }
  // Replaces the whole history, so an object missed in one run has to qualify as new again. The
  // map path returns earlier and leaves the history alone.
  previousDetections.swap(kept);
  return detections;
}

}  // namespace tessel
