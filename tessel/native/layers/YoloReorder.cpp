/*
 * Moves each 2 x 2 block of pixels into the channels of one output pixel without changing a value.
 * run validates the image, picks the layout and stores pointers and sizes in fields; runRows then
 * selects an element width and rowsAs does the copying.
 */
#include "tessel/native/layers/YoloReorder.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

YoloReorder* YoloReorder::create() { return new YoloReorder(); }

YoloReorder::~YoloReorder() = default;

// Follows the same size rules as run, but a missing input type is taken as Float32.
void YoloReorder::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputShapes[0].size() != 3) throwToHost("YoloReorder - only works on images");
  const Shape& s = info.inputShapes[0];
  if (s[2] != 3) throwToHost("YoloReorder - only 3 channels supported");
  const TensorType type = info.inputTypes.empty() ? TensorType::f32 : info.inputTypes[0];
  if (elementSizeOf(type) != 4 && elementSizeOf(type) != 1)
    throwToHost("YoloReorder - only types of size 4 or 1 supported");
  info.outputShape = Shape{s[0] / 2, s[1] / 2, 4 * s[2]};
  info.outputType = type;
}

Ref<Tensor> YoloReorder::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input || input->dims() != 3) throwToHost("YoloReorder - only supports H*W*C tensors");
  elementSize_ = input->elementSize();
  if (elementSize_ != 4 && elementSize_ != 1) throwToHost("YoloReorder - only types of size 4 or 1 supported");
  const Shape& s = input->shape();
  if (s[2] != 3) throwToHost("YoloReorder - only 3 channels supported");
  height_ = s[0], width_ = s[1], channels_ = s[2];
  // Halving rounds down, so an odd last row or column is dropped: height 5 gives 2 output rows,
  // made from input rows 0 to 3.
  outputShape_ = Shape{height_ / 2, width_ / 2, 4 * channels_};
  Ref<Tensor> result = reuseSeparateOutput(output, outputShape_, input->type(), {input.get()});
  if (result->elementCount() == 0) return result;
  // Input and output are both accessed in this one layout, because rowsAs uses a single planar
  // flag for reading and writing.
  layout_ = currentLayout(*input);
  input_ = input->cpuRead<void>(layout_);
  output_ = result->cpuWrite<void>(layout_);
  struct Clear {
    YoloReorder* layer;
    ~Clear() { layer->input_ = nullptr, layer->output_ = nullptr; }
  } clear{this};
  runParallel(true);
  return result;
}

void YoloReorder::runRows(int32_t) {
  // Elements are only moved, so an unsigned type of the same size carries any 4-byte or 1-byte
  // type bit for bit.
  if (elementSize_ == 4) return rowsAs<uint32_t>();
  rowsAs<uint8_t>();
}

template <class T>
void YoloReorder::rowsAs() {
  const T* in = static_cast<const T*>(input_);
  T* out = static_cast<T*>(output_);
  const int64_t H = height_, W = width_, OH = H / 2, OW = W / 2;
  const bool planar = layout_ == LayoutNchw;
  for (int64_t y = claimRow(); y < OH; y = claimRow()) {
    for (int64_t x = 0; x < OW; ++x) {
      // Source pixels in the order of the twelve output elements.
      const int64_t sy[4] = {2 * y, 2 * y + 1, 2 * y, 2 * y + 1};
      const int64_t sx[4] = {2 * x, 2 * x, 2 * x + 1, 2 * x + 1};
      for (int64_t q = 0; q < 4; ++q)
        for (int64_t ch = 0; ch < 3; ++ch) {
          const int64_t o = q * 3 + ch;
          // Planar data is indexed as channel, row, column; otherwise the three channels of a
          // pixel lie side by side.
          const T value = planar ? in[(ch * H + sy[q]) * W + sx[q]] : in[(sy[q] * W + sx[q]) * 3 + ch];
          if (planar)
            out[(o * OH + y) * OW + x] = value;
          else
            out[(y * OW + x) * 12 + o] = value;
        }
    }
  }
}

}  // namespace tessel
