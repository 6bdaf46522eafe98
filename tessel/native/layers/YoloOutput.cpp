/*
 * Converts grid-relative predictions to input pixels, one output row per cell and anchor. The
 * constructor copies the anchor values; run checks the shape, stores the sizes and pointers in
 * fields, and the workers in runRows claim whole cells. Cells write separate output rows, so the
 * workers need no locking among themselves.
 */
#include "tessel/native/layers/YoloOutput.h"

#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

YoloOutput* YoloOutput::create(int32_t stride, int32_t, int32_t classes, Tensor* anchors) {
  // The first axis counts the anchors, each a (width, height) row however
  // the stored dimensions split it: [n, 2] or, say, [n, 2, 1, 1].
  if (!anchors || anchors->type() != TensorType::f32 || anchors->dims() < 1 ||
      anchors->elementCount() != 2 * anchors->shape()[0] || classes < 0)
    throwToHost("YoloOutput - bad anchors or classes");
  return new YoloOutput(stride, classes, anchors);
}

YoloOutput::YoloOutput(int32_t stride, int32_t classes, Tensor* anchors)
    : stride_(static_cast<float>(stride)), classes_(classes), anchors_(anchors) {
  // The values are copied so that runRows can read them without going through the tensor.
  anchorCount_ = anchors->shape()[0];
  if (anchorCount_ > 0) {
    const float* a = anchors->cpuRead<float>();
    anchorValues_.assign(a, a + anchorCount_ * 2);
  }
}

YoloOutput::~YoloOutput() = default;

void YoloOutput::getBoxes(std::vector<Box>& boxes) { boxes = boxes_; }

void YoloOutput::checkInput(const Shape& shape) const {
  // Only the first two dimensions and the total count matter, so [80, 80, 255] and [80, 80, 3, 85]
  // both fit 3 anchors of 80 classes, which need 6400 * 255 = 1632000 elements. If the checked
  // multiplication overflows, the input counts as too small.
  if (shape.size() < 2) throwToHost("YoloOutput - input too small");
  int64_t elements = 1;
  for (int64_t d : shape) elements *= d;
  int64_t needed = 0;
  if (__builtin_mul_overflow(shape[0] * shape[1], anchorCount_ * (classes_ + int64_t{5}), &needed) ||
      elements < needed)
    throwToHost("YoloOutput - input too small");
}

void YoloOutput::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty()) throwToHost("YoloOutput - input too small");
  const Shape& s = info.inputShapes[0];
  checkInput(s);
  info.outputShape = Shape{anchorCount_ * s[0] * s[1], classes_ + int64_t{5}};
  info.outputType = TensorType::f32;
}

Ref<Tensor> YoloOutput::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input || input->type() != TensorType::f32) throwToHost("YoloOutput only supports Float32 tensors");
  const Shape& s = input->shape();
  checkInput(s);
  cells_ = s[0] * s[1];
  gridWidth_ = s[1];
  rowLength_ = classes_ + int64_t{5};
  Ref<Tensor> result =
      reuseSeparateOutput(output, Shape{cells_ * anchorCount_, rowLength_}, TensorType::f32, {input.get()});
  // Leaves before any pointer is taken; with no cells there is nothing to decode, and a grid width
  // of 0 never reaches the division in runRows.
  if (cells_ * anchorCount_ == 0) return result;
  input_ = input->cpuRead<float>();
  output_ = result->cpuWrite<float>();
  // Clears the pointers even when runParallel throws.
  struct Clear {
    YoloOutput* layer;
    ~Clear() { layer->input_ = nullptr, layer->output_ = nullptr; }
  } clear{this};
  runParallel();
  return result;
}

void YoloOutput::runRows(int32_t) {
  const int64_t n = anchorCount_, length = rowLength_;
  const double stride = stride_;
  for (int64_t a = claimRow(); a < cells_; a = claimRow()) {
    // The cell number runs along the grid rows: with width 80, cell 85 is row 1, column 5.
    const double r = static_cast<double>(a / gridWidth_), c = static_cast<double>(a % gridWidth_);
    for (int64_t i = 0; i < n; ++i) {
      const float* q = input_ + (a * n + i) * length;
      float* out = output_ + (a * n + i) * length;
      // With stride 8 in column 5, q[0] = 0.5 gives (1 - 0.5 + 5) * 8 = 44.
      out[0] = static_cast<float>((static_cast<double>(2.0f * q[0]) - 0.5 + c) * stride);
      out[1] = static_cast<float>((static_cast<double>(2.0f * q[1]) - 0.5 + r) * stride);
      // The doubled value is squared, so 0.5 keeps the anchor's size and 1 gives four times it.
      const float w = 2.0f * q[2], h = 2.0f * q[3];
      out[2] = w * w * anchorValues_[static_cast<size_t>(2 * i)];
      out[3] = h * h * anchorValues_[static_cast<size_t>(2 * i + 1)];
      // Copies the remaining classes + 1 values, objectness first.
      std::memcpy(out + 4, q + 4, static_cast<size_t>(length - 4) * sizeof(float));
    }
  }
}

}  // namespace tessel
