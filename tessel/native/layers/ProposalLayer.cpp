/*
 * Turns anchor scores and deltas into a fixed-size list of boxes. runMany checks the inputs,
 * collects and sorts anchor indices in candidates_, decodes the best of them into decoded_, has
 * suppressOverlaps compact that buffer in place, and copies the front of it to the output. The
 * descending score order must hold up to suppression, because a box is tested only against
 * survivors placed before it. Both buffers are members reused between runs, so one object cannot
 * serve two runs at once.
 */
#include "tessel/native/layers/ProposalLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

namespace {

// The checks of both the planning and the run, on the three shapes.
void checkShapes(const std::vector<Shape>& shapes) {
  // The count and the number of dimensions come first, since the later tests index into them.
  if (shapes.size() != 3) throwToHost("ProposalLayer - expected 3 inputs");
  for (const Shape& s : shapes)
    if (s.size() != 2) throwToHost("ProposalLayer - expected 2 dimensional inputs");
  if (shapes[1][0] != shapes[0][0] || shapes[2][0] != shapes[0][0])
    throwToHost("ProposalLayer - different anchor count");
  if (shapes[0][1] != 2 || shapes[1][1] != 4 || shapes[2][1] != 4) throwToHost("ProposalLayer - bad input width");
}

}  // namespace

ProposalLayer* ProposalLayer::create(int32_t maxBoxes, float overlapThreshold, float scale0, float scale1,
                                     float scale2, float scale3) {
  if (maxBoxes < 0) throwToHost("ProposalLayer - bad max boxes");
  const float scales[4] = {scale0, scale1, scale2, scale3};
  return new ProposalLayer(maxBoxes, overlapThreshold, scales);
}

ProposalLayer::ProposalLayer(int32_t maxBoxes, float overlapThreshold, const float scales[4])
    : maxBoxes_(maxBoxes), overlapThreshold_(overlapThreshold) {
  // The size is that of the member array; the parameter is really a pointer, and its sizeof would
  // be a pointer's size.
  std::memcpy(deltaScales_, scales, sizeof deltaScales_);
}

ProposalLayer::~ProposalLayer() = default;

void ProposalLayer::getGraphInfo(GraphInfo& info) {
  checkShapes(info.inputShapes);
  info.outputShape = Shape{maxBoxes_, 4};
  info.outputType = TensorType::f32;
}

Ref<Tensor> ProposalLayer::runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output) {
  std::vector<Shape> shapes;
  for (const Ref<Tensor>& t : inputs) {
    if (!t) throwToHost("ProposalLayer - expected 3 inputs");
    shapes.push_back(t->shape());
  }
  checkShapes(shapes);
  for (const Ref<Tensor>& t : inputs)
    if (t->type() != TensorType::f32) throwToHost("ProposalLayer - expected Float32 inputs");
  Ref<Tensor> result = reuseSeparateOutput(output, Shape{maxBoxes_, 4}, TensorType::f32,
                                           {inputs[0].get(), inputs[1].get(), inputs[2].get()});
  output = nullptr;  // the offered buffer's reference ends here
  const int64_t anchors = shapes[0][0];
  const float* scores = inputs[0]->cpuRead<float>();
  const float* deltas = inputs[1]->cpuRead<float>();
  const float* boxes = inputs[2]->cpuRead<float>();

  candidates_.clear();
  // Column 1 holds the score used. The comparison is strict, and a NaN score fails it, which also
  // keeps NaN out of the sort below, where it would break the ordering.
  for (int64_t a = 0; a < anchors; ++a)
    if (scores[a * 2 + 1] > scoreThreshold_) candidates_.push_back(static_cast<int32_t>(a));
  // Anchors with equal scores stay in index order, so results are repeatable.
  std::stable_sort(candidates_.begin(), candidates_.end(),
                   [&](int32_t p, int32_t q) { return scores[p * 2 + 1] > scores[q * 2 + 1]; });
  const int64_t found = static_cast<int64_t>(candidates_.size());
  // Cut after sorting, so the lowest scores are the ones lost: of 9000 found, the best 6000 are
  // decoded.
  const int64_t kept = std::min<int64_t>(found, candidateLimit_);

  decoded_.resize(static_cast<size_t>(kept * 4));
  const float s0 = deltaScales_[0], s1 = deltaScales_[1], s2 = deltaScales_[2], s3 = deltaScales_[3];
  for (int64_t i = 0; i < kept; ++i) {
    const int64_t a = candidates_[static_cast<size_t>(i)];
    const float* b = boxes + a * 4;
    const float* d = deltas + a * 4;
    const float aw = b[2] - b[0], ah = b[3] - b[1];
    // The centre moves by a fraction of the anchor's size. An anchor from 0.2 to 0.6 with delta
    // 0.5 and scale 0.1 moves by 0.4 * 0.5 * 0.1 = 0.02, to centre 0.42.
    const float xc = aw * d[0] * s0 + (b[0] + b[2]) * 0.5f;
    const float yc = ah * d[1] * s1 + (b[1] + b[3]) * 0.5f;
    // Half the new width: the exponential of the scaled delta multiplies the anchor's width, so a
    // delta of 0 keeps the size. The product is formed in double and rounded once.
    const float hw = static_cast<float>(std::exp(static_cast<double>(d[2] * s2)) * aw * 0.5);
    const float hh = static_cast<float>(std::exp(static_cast<double>(d[3] * s3)) * ah * 0.5);
    float* row = decoded_.data() + i * 4;
    const float x0 = xc - hw, y0 = yc - hh, x1 = xc + hw, y1 = yc + hh;
    // The comparisons are arranged so that a NaN coordinate becomes the image edge, 0 or 1.
    row[0] = x0 > 0 ? x0 : 0.0f;
    row[1] = y0 > 0 ? y0 : 0.0f;
    row[2] = x1 < 1 ? x1 : 1.0f;
    row[3] = y1 < 1 ? y1 : 1.0f;
  }
  const int64_t survivors = suppressOverlaps(kept);
  // Survivors are counted before the cut to maxBoxes_, so the first number can exceed the second.
  std::printf("Refined %d/%d from %d/%d\n", static_cast<int32_t>(survivors), maxBoxes_, static_cast<int32_t>(found),
              candidateLimit_);
  std::fflush(stdout);

  if (maxBoxes_ == 0) return result;
  float* out = result->cpuWrite<float>();
  const int64_t written = std::min<int64_t>(survivors, maxBoxes_);
  if (written > 0) std::memcpy(out, decoded_.data(), static_cast<size_t>(written * 4) * sizeof(float));
  // The output may be a reused buffer with old rows in it, so the unused tail is cleared.
  if (written < maxBoxes_)
    std::memset(out + written * 4, 0, static_cast<size_t>((maxBoxes_ - written) * 4) * sizeof(float));
  return result;
}

int64_t ProposalLayer::suppressOverlaps(int64_t count) {
  float* rows = decoded_.data();
  int64_t survivors = 0;
  for (int64_t b = 0; b < count; ++b) {
    const float* box = rows + b * 4;
    bool dropped = false;
    if (b == 0) {
      // Only the first row is tested for area.
      dropped = !(box[2] - box[0] > 0 && box[3] - box[1] > 0);
    } else {
      // With no survivors yet the loop does not run and the box is kept untested.
      for (int64_t k = 0; k < survivors && !dropped; ++k) {
        const float* kept = rows + k * 4;
        const float ih = std::min(kept[3], box[3]) - std::max(kept[1], box[1]);
        if (!(ih > 0)) continue;
        const float iw = std::min(kept[2], box[2]) - std::max(kept[0], box[0]);
        if (!(iw > 0)) continue;
        // The smallest box around both stands in for their union. Boxes (0, 0, 0.4, 0.4) and (0.1,
        // 0.1, 0.5, 0.5) share 0.09 of an enclosing 0.25, a ratio of 0.36, where the union would
        // give about 0.39.
        const float enclosing =
            (std::max(kept[2], box[2]) - std::min(kept[0], box[0])) * (std::max(kept[3], box[3]) - std::min(kept[1], box[1]));
        if (iw * ih > enclosing * overlapThreshold_) dropped = true;
      }
    }
    if (dropped) continue;
    // survivors never exceeds b, so compaction overwrites only rows already examined.
    if (survivors != b) std::memmove(rows + survivors * 4, box, 4 * sizeof(float));
    ++survivors;
  }
  return survivors;
}

}  // namespace tessel
