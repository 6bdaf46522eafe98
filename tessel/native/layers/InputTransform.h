// The image input transform: one video frame (up to three planes of bytes
// in one of the image formats) into the tensor a network takes, in one pass
// over the output rows: nearest-neighbour resampling (optionally after a
// centred crop to the output's aspect ratio), pixel-format and colour-space
// conversion, and UInt8 or Float32 values, interleaved or channels-first.
//
// `InputTransform` holds what every instance shares; the per-pixel work is
// `InputTransformOf<T, order, channels>`, one instance for each element
// type, channel order (0 red first, 1 blue first, 2 luma-chroma or plain
// bytes) and channel count, so the pixel loops never test any of them.
// `create` picks the instance from the settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/layers/FrameLayer.h"

namespace tessel {

class InputTransform : public FrameLayer {
 public:
  // The layer for frames of `inputFormat` into a `width` x `height` output
  // of `outputFormat` (any when `byteOutput` is false: the Float32
  // instance).  Answers null for an output format it does not know.  Fails
  // with "InputTransform - bad output size" (a size below 1),
  // "InputTransform - unsupported conversion A to B" for the pairs no
  // instance defines, and "InputTransform - output format N needs an even
  // width and height" (2 and 6) or "... needs an even width" (4 and 8).
  static InputTransform* create(int32_t inputFormat, int32_t width, int32_t height, int32_t outputFormat,
                                bool byteOutput, bool planar, int32_t aspectMode);

  std::string getName() const override { return "InputTransform"; }
  // Fails with "InputTransform - use uploadRun".
  Ref<Tensor> run2(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> output) override;
  // Converts the frame and answers the output.  A negative row stride is a
  // frame stored bottom-up, each plane pointing at its top row.  Fails with
  // "InputTransform - bad frame" before writing anything when a size is
  // below 1, the row stride is shorter than a row of the input format, or a
  // plane the format reads is missing.  Beyond that the planes are the
  // caller's promise.
  Ref<Tensor> uploadRun(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int32_t frameWidth,
                        int32_t frameHeight, int32_t rowStride) override;
  // uploadRun on the CPU bytes of the tensors, each checked to hold what its
  // plane needs at that stride, which must not be negative ("InputTransform
  // - bad frame").
  Ref<Tensor> runTransform(Ref<Tensor> plane0, Ref<Tensor> plane1, Ref<Tensor> plane2, int32_t frameWidth,
                           int32_t frameHeight, int32_t rowStride) override;
  // The output, null before the first run.
  Ref<Tensor> getCachedOutput() override { return output_; }
  int32_t outputSlot() const override { return 0; }
  // Answers the current output and keeps `output` as the buffer the next
  // runs fill.  One of another shape or type than the instance's output is
  // replaced by a new output at the next run.
  Ref<Tensor> exchangeOutput(Ref<Tensor> output) override;
  // The colour-matrix index, 0 .. 2; another value fails with
  // "InputTransform - bad colour matrix N" and keeps the previous index.
  void setImageFormat(int32_t colourMatrix) override;
  // The chroma output of output formats 2 and 6 (null for the others and
  // before the first run).
  const Ref<Tensor>& getChromaOutput() const { return chroma_; }

  // ---- state for tests
  int32_t cropX() const { return cropX_; }
  int32_t cropY() const { return cropY_; }
  int32_t usedWidth() const { return usedWidth_; }
  int32_t usedHeight() const { return usedHeight_; }
  bool isPlanar() const { return planar_; }
  int32_t keptOutputFormat() const { return keptFormat_; }
  int32_t colourMatrix() const { return colourMatrix_; }
  const std::vector<int32_t>& columnMap() const { return columnMap_; }
  int32_t columnMapBuilds() const { return mapBuilds_; }

 protected:
  struct Instance {
    TensorType type;
    int32_t order;     // 0 red first, 1 blue first, 2 luma-chroma or plain bytes
    int32_t channels;  // channels of the output tensor
    bool twoByteColumns;  // output format 102: two source bytes a column
  };
  InputTransform(int32_t inputFormat, int32_t width, int32_t height, Instance instance, bool planar,
                 int32_t keptFormat, int32_t aspectMode);

  // Plane 0's row for output row y and the source row index.
  const uint8_t* sourceRow(int32_t y, int32_t& sy) const;

  // settings
  const int32_t inputFormat_;
  const int32_t width_, height_;
  const Instance instance_;
  const bool planar_;
  const int32_t keptFormat_;
  const int32_t aspectMode_;
  int32_t colourMatrix_ = 0;
  float luma_[256];    // i
  float chromaT_[256]; // i - 128
  // run state
  int32_t cropX_ = 0, cropY_ = 0, usedWidth_ = 0, usedHeight_ = 0;
  int64_t rowStride_ = 0;
  const uint8_t* planes_[3] = {nullptr, nullptr, nullptr};
  bool wholeRows_ = false;
  uint8_t* out_ = nullptr;
  uint8_t* chromaOut_ = nullptr;
  std::vector<int32_t> columnMap_;

 private:
  void checkFrame(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int32_t frameWidth,
                  int32_t frameHeight, int32_t rowStride) const;
  void prepareOutputs();
  void updateColumnMap(int32_t frameWidth);

  Ref<Tensor> output_;
  Ref<Tensor> chroma_;
  int32_t mapFrameWidth_ = 0, mapCropX_ = -1, mapUsedWidth_ = -1;
  int32_t mapBuilds_ = 0;
};

}  // namespace tessel
