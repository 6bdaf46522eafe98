/*
 * Checks a crop window against its input and copies it as raw blocks of bytes. run and run2
 * validate the shapes, store the sizes and the kind of window in fields and pass on to copyWindow,
 * which picks the result tensor, borrows the data pointers and starts the workers. The workers'
 * function, runRows, reads only those fields, so they must be complete before runParallel and stay
 * fixed until it returns. getGraphInfo changes no field.
 */
#include "tessel/native/layers/Crop.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "tessel/native/boundary/ThrowToHost.h"

namespace tessel {

namespace {

[[noreturn]] void notImage() { throwToHost("Crop only supports H*W*C tensors"); }

[[noreturn]] void badOffsets(int32_t x, int32_t y) {
  char text[64];
  // The longest text, with two 11-character numbers, takes 45 bytes with its terminator, so 64 is
  // enough.
  std::snprintf(text, sizeof text, "Crop - bad offsets (%d,%d)", x, y);
  throwToHost(text);
}

// The layout of the copy that holds the newest data: the CPU copy's when
// it is current, else the accelerator copy's.
uint8_t currentLayout(const TensorData& data) {
  if (!data.cpuCurrent() && data.acceleratorCurrent()) return data.acceleratorLayout();
  return data.cpuLayout();
}

int32_t low32(int64_t v) { return static_cast<int32_t>(v); }

}  // namespace

Crop* Crop::create(int32_t x, int32_t y) { return new Crop(x, y); }

Crop::~Crop() = default;

void Crop::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("Bad input count");
  const Shape& in = info.inputShapes[0];
  if (in.size() != 3) notImage();
  Shape out = in;
  if (info.inputShapes.size() == 1) {
    // The subtraction runs in 64 bits, so an extreme offset cannot wrap around before the sign is
    // tested. A 10x8x3 input with x 2 and y 1 plans 9x6x3.
    const int64_t width = low32(in[1]) - int64_t{x_};
    const int64_t height = low32(in[0]) - int64_t{y_};
    if (x_ < 0 || y_ < 0 || width <= 0 || height <= 0) badOffsets(x_, y_);
    out = {height, width, in[2]};
  } else {
    const Shape& reference = info.inputShapes[1];
    if (reference.size() != 3) notImage();
    if (x_ < 0 || y_ < 0) badOffsets(x_, y_);
    const bool resizable = !info.inputResizable.empty() && info.inputResizable[0];
    if (resizable) out = {reference[0], reference[1], in[2]};
  }
  info.outputShape = out;
  info.outputType = info.inputTypes[0];
}

Ref<Tensor> Crop::run(Ref<Tensor> input, Ref<Tensor> output) {
  std::printf("Run actual crop x1...\n");
  if (!input) throwToHost("Bad input count");
  if (input->dims() != 3) notImage();
  const Shape& s = input->shape();
  inputHeight_ = low32(s[0]);
  inputWidth_ = low32(s[1]);
  channels_ = low32(s[2]);
  const int64_t width = int64_t{inputWidth_} - x_;
  const int64_t height = int64_t{inputHeight_} - y_;
  if (x_ < 0 || y_ < 0 || width <= 0 || height <= 0) badOffsets(x_, y_);
  // Both values were just shown to be positive and, with offsets of at least 0, no larger than the
  // input's sides, so they fit 32 bits again.
  outputWidth_ = static_cast<int32_t>(width);
  outputHeight_ = static_cast<int32_t>(height);
  // Here the offsets only shrink the window; runRows must start at row 0, column 0 instead of at
  // (x_, y_).
  originWindow_ = true;
  if (output.get() == answeredInput_) output = nullptr;
  answeredInput_ = nullptr;
  return copyWindow(std::move(input), std::move(output), false);
}

Ref<Tensor> Crop::run2(Ref<Tensor> input, Ref<Tensor> reference, Ref<Tensor> output) {
  if (!input || !reference) throwToHost("Bad input count");
  if (input->dims() != 3 || reference->dims() != 3) notImage();
  const Shape& s = input->shape();
  const Shape& r = reference->shape();
  const int32_t width = low32(s[1]), height = low32(s[0]);
  const int32_t outWidth = low32(r[1]), outHeight = low32(r[0]);
  // The sums are taken in 64 bits so they cannot wrap. With width 10 and x 4, a reference width of
  // 6 just fits and 7 is refused; a width of 0 passes and copies nothing.
  if (x_ < 0 || y_ < 0 || int64_t{x_} + outWidth > width || int64_t{y_} + outHeight > height ||
      outWidth < 0 || outHeight < 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Crop - bad offsets (%d,%d) %" PRId64 "x%" PRId64 "x%" PRId64 " + %" PRId64 "x%" PRId64
                  "x%" PRId64,
                  x_, y_, s[0], s[1], s[2], r[0], r[1], r[2]);
    throwToHost(text);
  }
  // A window of full size that passed the test above forces both offsets to 0, so it is the whole
  // input and nothing has to be copied.
  if (outWidth == width && outHeight == height) {
    answeredInput_ = input.get();
    return input;
  }
  // The tensor offered back after answering the input is that input, which
  // belongs to the producer (or the caller): never write into it.
  if (output.get() == answeredInput_) output = nullptr;
  // Cleared because this run answers a tensor of its own; a stale address could later match an
  // unrelated tensor.
  answeredInput_ = nullptr;
  inputHeight_ = height;
  inputWidth_ = width;
  channels_ = low32(s[2]);
  outputWidth_ = outWidth;
  outputHeight_ = outHeight;
  originWindow_ = false;
  return copyWindow(std::move(input), std::move(output), true);
}

Ref<Tensor> Crop::copyWindow(Ref<Tensor> input, Ref<Tensor> output, bool traceLayout) {
  beginTiming();
  Ref<Tensor> result(Tensor::reuse3D(output.get(), outputWidth_, outputHeight_, channels_, input->type()));
  // The window is copied with block copies, which must not read the block
  // they write.
  if (result->data() == input->data())
    result = new Tensor(input->type(), Shape{outputHeight_, outputWidth_, channels_});
  // The stored values are copied unconverted, so they keep their meaning only under the input's
  // quantization.
  result->setQuantization(input->quantization());
  layout_ = currentLayout(*input->data());
  if (traceLayout) std::printf("CROP 2d -------------- Nchw -> %d\n", layout_);
  // Both pointers are taken in the same layout, so runRows can copy bytes without reordering
  // channels.
  source_ = input->cpuRead<unsigned char>(layout_);
  destination_ = result->cpuWrite<unsigned char>(layout_);
  elementSize_ = input->elementSize();
  // The destructor also runs when runParallel throws, so no borrowed pointer outlives the tensors
  // it came from.
  struct Clear {
    Crop* crop;
    ~Clear() { crop->source_ = nullptr, crop->destination_ = nullptr; }
  } clear{this};
  runParallel();
  endTiming();
  return result;
}

// Each claimed number is one output row (channels-last) or one whole plane (channels-first), so
// claims write to separate parts of the destination.
void Crop::runRows(int32_t) {
  // 64-bit locals keep the offset products below from being computed in 32 bits.
  const int64_t e = elementSize_;
  const int64_t x = originWindow_ ? 0 : x_;
  const int64_t y = originWindow_ ? 0 : y_;
  const int64_t outW = outputWidth_, outH = outputHeight_, inW = inputWidth_, inH = inputHeight_;
  const int64_t c = channels_;
  if (layout_ == LayoutNhwc) {
    // Offsets are in bytes. For a 4x5x3 Float32 input and a 2x3 window at x 1, y 2, output row 0
    // copies 36 bytes from offset (2 * 5 + 1) * 3 * 4 = 132.
    const size_t rowBytes = static_cast<size_t>(outW * c * e);
    for (int64_t r = claimRow(); r < outH; r = claimRow())
      std::memcpy(destination_ + r * outW * c * e, source_ + ((r + y) * inW + x) * c * e, rowBytes);
  } else {
    const size_t rowBytes = static_cast<size_t>(outW * e);
    for (int64_t plane = claimRow(); plane < c; plane = claimRow()) {
      // Planes are packed by their own tensor's size, so the source steps by inH * inW and the
      // destination by outH * outW.
      unsigned char* dst = destination_ + plane * outH * outW * e;
      const unsigned char* src = source_ + plane * inH * inW * e;
      for (int64_t r = 0; r < outH; ++r) std::memcpy(dst + r * outW * e, src + ((r + y) * inW + x) * e, rowBytes);
    }
  }
}

}  // namespace tessel
