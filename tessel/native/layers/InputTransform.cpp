// What every input transform instance shares: the frame checks, the aspect
// crop, the outputs, the column map and the run.
#include "tessel/native/layers/InputTransform.h"

#include <string>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/layers/ColourMatrices.h"
#include "tessel/native/layers/ImageFormats.h"

namespace tessel {

namespace {

[[noreturn]] void badFrame() { throwToHost("InputTransform - bad frame"); }

// Adds one and clears the low bit, so 5 becomes 6 and 6 stays 6.
int64_t roundUpEven(int64_t v) { return (v + 1) & ~int64_t{1}; }

// Bytes of plane 0's row that the conversion reads for a frame `width`
// pixels wide: a pixel pair is read whole in the 4:2:2 formats, and the
// two-byte output reads two bytes a source column whatever the format.
int64_t rowBytesRead(int32_t inputFormat, int64_t width, bool twoByteColumns) {
  // At width 5 a YUY2 row needs 12 bytes, not 10, because the last pixel shares its U and V with a
  // sixth. A one-byte format under two-byte output needs 10 bytes instead of 5, matching the
  // offsets 2 sx and 2 sx + 1 of the column map.
  int64_t bytes = width * bytesPerPixel(inputFormat);
  if (inputFormat == FormatYuy2 || inputFormat == FormatUyvy) bytes = roundUpEven(width) * 2;
  if (twoByteColumns && bytes < width * 2) bytes = width * 2;
  return bytes;
}

}  // namespace

InputTransform::InputTransform(int32_t inputFormat, int32_t width, int32_t height, Instance instance, bool planar,
                               int32_t keptFormat, int32_t aspectMode)
    : inputFormat_(inputFormat),
      width_(width),
      height_(height),
      instance_(instance),
      planar_(planar),
      keptFormat_(keptFormat),
      aspectMode_(aspectMode) {
  // Tables indexed by a byte value: chroma is centred on 128, so byte 128 gives 0 and byte 0 gives
  // -128.
  for (int32_t i = 0; i < 256; ++i) {
    luma_[i] = static_cast<float>(i);
    chromaT_[i] = static_cast<float>(i - 128);
  }
}

Ref<Tensor> InputTransform::run2(Ref<Tensor>, Ref<Tensor>, Ref<Tensor>) {
  throwToHost("InputTransform - use uploadRun");
}

void InputTransform::setImageFormat(int32_t colourMatrix) {
  if (colourMatrix < 0 || colourMatrix >= kColourMatrixCount)
    throwToHost("InputTransform - bad colour matrix " + std::to_string(colourMatrix));
  colourMatrix_ = colourMatrix;
}

Ref<Tensor> InputTransform::exchangeOutput(Ref<Tensor> output) {
  Ref<Tensor> old = std::move(output_);
  output_ = std::move(output);
  return old;
}

void InputTransform::checkFrame(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                                int32_t frameWidth, int32_t frameHeight, int32_t rowStride) const {
  if (frameWidth < 1 || frameHeight < 1 || !plane0) badFrame();
  // A negative stride is a frame stored bottom-up: each plane points at its
  // top row, the last in memory.
  const int64_t strideBytes = rowStride < 0 ? -int64_t{rowStride} : int64_t{rowStride};
  if (strideBytes < rowBytesRead(inputFormat_, frameWidth, instance_.twoByteColumns)) badFrame();
  const bool needsPlane1 = inputFormat_ == FormatNv12 || inputFormat_ == FormatNv21 || inputFormat_ == FormatI420;
  if (needsPlane1 && !plane1) badFrame();
  if (inputFormat_ == FormatI420 && !plane2) badFrame();
}

Ref<Tensor> InputTransform::runTransform(Ref<Tensor> plane0, Ref<Tensor> plane1, Ref<Tensor> plane2,
                                         int32_t frameWidth, int32_t frameHeight, int32_t rowStride) {
  // Checked on placeholders first, so no size below is computed from a bad
  // frame.
  static const uint8_t given = 0;
  checkFrame(plane0 ? &given : nullptr, plane1 ? &given : nullptr, plane2 ? &given : nullptr, frameWidth,
             frameHeight, rowStride);
  // A tensor's bytes start at its first row: bottom-up rows would lie before.
  if (rowStride < 0) badFrame();
  const int64_t stride = rowStride, lastRow = frameHeight - 1;
  // The last row need not be padded to the stride: four RGB rows of 100 pixels at stride 320 need
  // 3 * 320 + 300 = 1260 bytes, not 1280.
  if (plane0->byteSize() < lastRow * stride + rowBytesRead(inputFormat_, frameWidth, instance_.twoByteColumns))
    badFrame();
  if (inputFormat_ == FormatNv12 || inputFormat_ == FormatNv21) {
    if (plane1->byteSize() < (lastRow >> 1) * stride + roundUpEven(frameWidth)) badFrame();
  } else if (inputFormat_ == FormatI420) {
    // Each chroma plane runs at half the luma stride, and odd sizes round up. For a 5 x 5 frame at
    // stride 8, the last chroma row is 2 and holds 3 bytes, so need is 2 * 4 + 3 = 11.
    const int64_t need = (lastRow >> 1) * (stride >> 1) + ((frameWidth - 1) >> 1) + 1;
    if (plane1->byteSize() < need || plane2->byteSize() < need) badFrame();
  }
  const auto bytesOf = [](const Ref<Tensor>& t) { return t ? t->cpuRead<uint8_t>() : nullptr; };
  return uploadRun(bytesOf(plane0), bytesOf(plane1), bytesOf(plane2), frameWidth, frameHeight, rowStride);
}

void InputTransform::prepareOutputs() {
  const Shape shape{height_, width_, instance_.channels};
  // The tensor is reused while type and shape fit, so a result answered earlier is filled again by
  // the next run unless exchangeOutput took it out. A null left by exchangeOutput is replaced here
  // too.
  if (!output_ || output_->type() != instance_.type || output_->shape() != shape)
    output_ = new Tensor(instance_.type, shape);
  // Its size depends on constant settings alone, so once made it needs no further check.
  if ((keptFormat_ == FormatNv12 || keptFormat_ == FormatNv21) && !chroma_)
    chroma_ = new Tensor(TensorType::u8, Shape{height_ / 2, width_ / 2, 2});
}

void InputTransform::updateColumnMap(int32_t frameWidth) {
  // The map also depends on the formats and the output width, but those are fixed at construction.
  // The initial -1 values match no real crop, which forces the first build.
  if (frameWidth == mapFrameWidth_ && cropX_ == mapCropX_ && usedWidth_ == mapUsedWidth_) return;
  mapFrameWidth_ = frameWidth, mapCropX_ = cropX_, mapUsedWidth_ = usedWidth_;
  ++mapBuilds_;
  const int32_t in = inputFormat_;
  const bool threeOffsets = instance_.order < 2 && instance_.channels >= 3 && !isLumaChromaFormat(in) && !planar_;
  const int32_t perColumn = threeOffsets ? 3 : instance_.twoByteColumns ? 2 : 1;
  columnMap_.assign(static_cast<size_t>(width_) * static_cast<size_t>(perColumn), 0);
  // Source byte order equal to the output's: red first for order 0, blue
  // first for order 1.
  const bool sameOrder = (instance_.order == 0 && in == FormatRgb) ||
                         (instance_.order == 1 && (in == FormatBgr || in == FormatBgrx));
  for (int32_t x = 0; x < width_; ++x) {
    // Rounds down to the nearest source column at or before the exact position. With 1440 used
    // columns, crop 240 and output width 640, x = 639 gives 1437 + 240 = 1677, still inside the
    // used range. The product is taken in 64 bits so large widths do not overflow.
    const int64_t sx = static_cast<int64_t>(x) * usedWidth_ / width_ + cropX_;
    int32_t* m = columnMap_.data() + static_cast<size_t>(x) * static_cast<size_t>(perColumn);
    if (threeOffsets) {
      const int32_t base = static_cast<int32_t>(sx * (in == FormatBgrx ? 4 : 3));
      // Offsets are stored in output channel order, so the swap is settled here: BGRX column 10
      // into a red-first output gives 42, 41, 40.
      m[0] = sameOrder ? base : base + 2;
      m[1] = base + 1;
      m[2] = sameOrder ? base + 2 : base;
    } else if (perColumn == 2) {
      m[0] = static_cast<int32_t>(2 * sx);
      m[1] = static_cast<int32_t>(2 * sx + 1);
    } else {
      m[0] = static_cast<int32_t>(sx * bytesPerPixel(in));
    }
  }
}

const uint8_t* InputTransform::sourceRow(int32_t y, int32_t& sy) const {
  // Steps from the top row by the signed stride, so bottom-up frames need no separate case.
  sy = static_cast<int32_t>(static_cast<int64_t>(y) * usedHeight_ / height_ + cropY_);
  return planes_[0] + static_cast<int64_t>(sy) * rowStride_;
}

Ref<Tensor> InputTransform::uploadRun(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                                      int32_t frameWidth, int32_t frameHeight, int32_t rowStride) {
  checkFrame(plane0, plane1, plane2, frameWidth, frameHeight, rowStride);
  cropX_ = cropY_ = 0;
  usedWidth_ = frameWidth, usedHeight_ = frameHeight;
  if (aspectMode_ == 1) {
    // Compares the two aspect ratios by cross-multiplying, without rounding. A 1920 x 1080 frame
    // into 640 x 640 gives p = 691200 below q = 1228800: the frame is too wide, 691200 / 640 =
    // 1080 columns are kept and cropX_ is 420. Equal products crop nothing.
    const int64_t p = static_cast<int64_t>(frameHeight) * width_, q = static_cast<int64_t>(frameWidth) * height_;
    if (p < q) {
      usedWidth_ = static_cast<int32_t>(p / height_);
      cropX_ = (frameWidth - usedWidth_) >> 1;
    } else if (q < p) {
      usedHeight_ = static_cast<int32_t>(q / width_);
      cropY_ = (frameHeight - usedHeight_) >> 1;
    }
  }
  rowStride_ = rowStride;
  planes_[0] = plane0, planes_[1] = plane1, planes_[2] = plane2;
  prepareOutputs();
  const bool known = isRgbFormat(inputFormat_) || isLumaChromaFormat(inputFormat_);
  // Tests chroma_, so prepareOutputs must have run before this.
  const uint8_t layout = planar_ && !chroma_ ? LayoutNchw : LayoutNhwc;
  // An unknown input leaves the rows as they were: their bytes are kept.
  out_ = known ? output_->cpuWrite<uint8_t>(layout) : output_->cpuUpdate<uint8_t>(layout);
  chromaOut_ = chroma_ ? (known ? chroma_->cpuWrite<uint8_t>() : chroma_->cpuUpdate<uint8_t>()) : nullptr;
  // Needs the crop computed above, since cropX_ and usedWidth_ are part of the map's key.
  updateColumnMap(frameWidth);
  // True when an output row is an unbroken run of source bytes: same byte order, three bytes a
  // pixel, no horizontal scaling. A side crop or vertical scaling may still apply, as with 1920 x
  // 1080 cropped into 1080 x 1080.
  wholeRows_ = instance_.type == TensorType::u8 && instance_.channels == 3 && !planar_ && width_ == usedWidth_ &&
               ((instance_.order == 0 && inputFormat_ == FormatRgb) ||
                (instance_.order == 1 && inputFormat_ == FormatBgr));
  // The planes belong to the caller, so the pointers are dropped when the run ends, also when it
  // ends by an exception.
  struct Clear {
    InputTransform* t;
    ~Clear() {
      t->planes_[0] = t->planes_[1] = t->planes_[2] = nullptr;
      t->out_ = t->chromaOut_ = nullptr;
    }
  } clear{this};
  beginTiming();
  runRowsInParallel();
  endTiming();
  return output_;
}

}  // namespace tessel
