/*
 * Resizes an image row by row: run checks the input, fixes the output size and buffers, then
 * runParallel has the workers call runRows, which picks the element type and enters rowsAs. There
 * an output row finds its source row, or blends two into the worker's scratch row, and is then
 * resampled horizontally. Fields such as runWidth_, source_ and scratchRows_ are set before the
 * workers start and are shared by them, so one layer handles one run at a time. The contrast map
 * is applied in the horizontal step only, so once per value.
 */
#include "tessel/native/layers/UpSampling2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {

[[noreturn]] void notImage() { throwToHost("UpSampling2D only supports H*W*C tensors"); }

// trunc(n * scale + 0.5), the product in single precision.
int32_t scaledSize(int32_t n, float scale) {
  // Adding 0.5 before truncating rounds halves up: 5 * 1.5 = 7.5 gives 8, and 5 * 1.25 = 6.25
  // gives 6.
  const int32_t size = truncToInt32(static_cast<double>(static_cast<float>(n) * scale) + 0.5);
  if (size < 0) throwToHost("UpSampling2D - bad output size");
  return size;
}

// The pixel index of position x: 0 below 0 (and for NaN), the truncation
// inside, limit - 1 from there on.
int64_t indexOf(float x, int64_t limit) {
  if (!(x > 0)) return 0;
  // The comparison comes before the cast, so a huge or infinite x is clamped and never converted
  // to int64_t, which would be undefined.
  if (static_cast<double>(x) >= static_cast<double>(limit - 1)) return limit - 1;
  return static_cast<int64_t>(x);
}

// k when the scale is a whole number k >= 1, else 0.
int64_t integerFactor(float scale) {
  // The negated test also turns NaN away, and the upper bound keeps the cast below in range.
  if (!(scale >= 1.0f) || scale > 1.0e9f) return 0;
  const float k = std::trunc(scale);
  return k == scale ? static_cast<int64_t>(k) : 0;
}

// Values of T computed as Calc: Int32 in double (exact), the rest in float.
template <class T>
using CalcOf = std::conditional_t<std::is_same_v<T, int32_t>, double, float>;

// Writes pixels of C values of T, through the contrast map when it is on.
template <class T>
struct PixelWriter {
  using Calc = CalcOf<T>;
  int64_t channels;
  bool contrast;

  // For UInt8 with the map on, 100 becomes 4 * 100 - 382.5 = 17.5 and is stored as 17.
  T finish(Calc v) const { return convertValue<T>(contrast ? contrastMap(v) : v); }

  void copy(T* dst, const T* src) const {
    if (!contrast) {
      std::memcpy(dst, src, static_cast<size_t>(channels) * sizeof(T));
      return;
    }
    for (int64_t c = 0; c < channels; ++c) dst[c] = finish(static_cast<Calc>(src[c]));
  }
  // (b - a) * f + a for every channel.
  void blend(T* dst, const T* a, const T* b, float f) const {
    const Calc fc = static_cast<Calc>(f);
    for (int64_t c = 0; c < channels; ++c) {
      const Calc ca = static_cast<Calc>(a[c]);
      dst[c] = finish((static_cast<Calc>(b[c]) - ca) * fc + ca);
    }
  }
};

}  // namespace

UpSampling2D* UpSampling2D::create(double scaleX, double scaleY, int32_t resizeMode, bool contrastMap) {
  return new UpSampling2D(static_cast<float>(scaleX), static_cast<float>(scaleY), resizeMode, contrastMap);
}

// Any mode above 0 interpolates, so an unlisted one such as 3 acts like mode 1. identityMap_ gets
// only a first value here; run works it out again once the sizes are known.
UpSampling2D::UpSampling2D(float scaleX, float scaleY, int32_t mode, bool contrast)
    : scaleX_(scaleX),
      scaleY_(scaleY),
      interpolate_(mode > 0),
      halfPixel_(mode == ResizeBilinearHalfPixel),
      contrastMap_(contrast),
      identityMap_(scaleX == 1.0f && scaleY == 1.0f && contrast) {}

UpSampling2D::~UpSampling2D() { scratchRows_.clear(); }

// The size stays in force for later runs, and any negative value leaves that side to the scale.
// The sampling step still comes from the scale, so a narrower width cuts the row off and a wider
// one repeats the last pixel.
bool UpSampling2D::setOutputSize(int32_t width, int32_t height) {
  outputWidth_ = width;
  outputHeight_ = height;
  return true;
}

void UpSampling2D::outputSizeFor(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight) const {
  outHeight = outputHeight_ >= 0 ? outputHeight_ : scaledSize(height, scaleY_);
  outWidth = outputWidth_ >= 0 ? outputWidth_ : scaledSize(width, scaleX_);
}

void UpSampling2D::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("Bad input count");
  const Shape& in = info.inputShapes[0];
  if (in.size() != 3) notImage();
  int32_t width = 0, height = 0;
  outputSizeFor(static_cast<int32_t>(in[1]), static_cast<int32_t>(in[0]), width, height);
  info.outputShape = {height, width, in[2]};
  info.outputType = info.inputTypes[0];
  info.acceptsOutputSize = true;
}

Ref<Tensor> UpSampling2D::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Bad input count");
  if (input->dims() != 3) notImage();
  const Shape& s = input->shape();
  inputHeight_ = static_cast<int32_t>(s[0]);
  inputWidth_ = static_cast<int32_t>(s[1]);
  channels_ = static_cast<int32_t>(s[2]);
  outputSizeFor(inputWidth_, inputHeight_, runWidth_, runHeight_);
  runType_ = input->type();
  if (runType_ != TensorType::s8 && runType_ != TensorType::u8 && runType_ != TensorType::s32 &&
      runType_ != TensorType::f32)
    throwToHost("UpSampling2D - unsupported pixel type");

  beginTiming();
  Ref<Tensor> result(Tensor::reuse3D(output.get(), runWidth_, runHeight_, channels_, runType_));
  if (result->data() == input->data())  // rows are read while others are written
    result = new Tensor(runType_, Shape{runHeight_, runWidth_, channels_});
  result->setQuantization(input->quantization());
  source_ = input->cpuRead<unsigned char>();
  destination_ = result->cpuWrite<unsigned char>();
  // Forgets the buffer pointers on every way out, an exception included, because they must not be
  // used once input and result are released.
  struct Clear {
    UpSampling2D* layer;
    ~Clear() { layer->source_ = nullptr, layer->destination_ = nullptr; }
  } clear{this};

  // At scale 1 with equal sizes each output pixel sits exactly on a source pixel, so blending is
  // skipped and only the contrast map is left to apply.
  identityMap_ = scaleX_ == 1.0f && scaleY_ == 1.0f && contrastMap_ && runWidth_ == inputWidth_ &&
                 runHeight_ == inputHeight_;
  if (interpolate_ && !identityMap_) {
    const size_t workers = static_cast<size_t>(std::max(1, WorkerPool::global().workerCount()));
    const size_t bytes = static_cast<size_t>(channels_) * static_cast<size_t>(input->elementSize()) *
                         static_cast<size_t>(std::max(inputWidth_, 0));
    // One row per worker, sized before the workers start because they index this vector without a
    // lock. Rows only grow here: a 4-pixel-wide, 3-channel Float32 input needs 4 * 3 * 4 = 48
    // bytes.
    if (scratchRows_.size() < workers) scratchRows_.resize(workers);
    for (auto& row : scratchRows_)
      if (row.size() < bytes) row.resize(bytes, 0);
  }
  runParallel();
  endTiming();
  return result;
}

void UpSampling2D::runRows(int32_t worker) {
  switch (runType_) {
    case TensorType::s8: return rowsAs<int8_t>(worker);
    case TensorType::u8: return rowsAs<uint8_t>(worker);
    case TensorType::s32: return rowsAs<int32_t>(worker);
    case TensorType::f32: return rowsAs<float>(worker);
    default: return;
  }
}

template <class T>
void UpSampling2D::rowsAs(int32_t worker) {
  using Calc = CalcOf<T>;
  const int64_t C = channels_, W = inputWidth_, H = inputHeight_, OW = runWidth_, OH = runHeight_;
  const T* in = reinterpret_cast<const T*>(source_);
  T* out = reinterpret_cast<T*>(destination_);
  const PixelWriter<T> put{C, contrastMap_};
  const bool blendRows = interpolate_ && !identityMap_;
  T* scratch = nullptr;
  if (blendRows) {
    if (worker < 0 || static_cast<size_t>(worker) >= scratchRows_.size())
      throw std::logic_error("UpSampling2D - worker without a scratch row");
    scratch = reinterpret_cast<T*>(scratchRows_[static_cast<size_t>(worker)].data());
  }

  for (int64_t t = claimRow(); t < OH; t = claimRow()) {
    T* dst = out + t * OW * C;
    if (W <= 0 || H <= 0) {  // nothing to sample: the output stays zero
      std::memset(dst, 0, static_cast<size_t>(OW * C) * sizeof(T));
      continue;
    }
    // At scale 2 with half-pixel centres, output row 0 maps to 0.5 / 2 - 0.5 = -0.25 and row 1 to
    // 0.25; without them row 1 maps to 0.5.
    const float v = halfPixel_ ? static_cast<float>((static_cast<double>(t) + 0.5) / scaleY_ - 0.5)
                               : static_cast<float>(t) / scaleY_;
    const int64_t y0 = indexOf(v, H);
    const T* s = in + y0 * W * C;
    if (blendRows) {
      const float fy = v - static_cast<float>(y0);
      // A fraction up to 0.0001, or a negative one above the first row, takes the source row as it
      // is. The test on y0 keeps next inside the input.
      if (static_cast<double>(fy) > 0.0001 && y0 < H - 1) {
        const T* next = s + W * C;
        const Calc f = static_cast<Calc>(fy);
        for (int64_t i = 0; i < W * C; ++i) {
          const Calc cur = static_cast<Calc>(s[i]);
          // Integers are truncated here and again in the horizontal blend: halfway between 10 and
          // 13 is 11.5, so the scratch row holds 11.
          scratch[i] = convertValue<T>((static_cast<Calc>(next[i]) - cur) * f + cur);
        }
        s = scratch;
      }
    }

    auto pixel = [&](int64_t i) { return s + i * C; };
    auto blendAt = [&](T* d, float x) {
      const int64_t x0 = indexOf(x, W);
      // From the last pixel on there is no right neighbour to blend with.
      if (x0 >= W - 1)
        put.copy(d, pixel(W - 1));
      else
        put.blend(d, pixel(x0), pixel(x0 + 1), x - static_cast<float>(x0));
    };
    int64_t written = 0;
    if (scaleX_ == 1.0f) {
      for (; written < std::min(W, OW); ++written) put.copy(dst + written * C, pixel(written));
    } else if (!interpolate_) {
      // A whole factor repeats each source pixel k times without adding up rounded steps. Any
      // other factor advances x by 1 / scale, so scale 0.5 reads pixels 0, 2, 4.
      const int64_t k = integerFactor(scaleX_);
      if (k > 0) {
        for (int64_t p = 0; p < W && written < OW; ++p)
          for (int64_t j = 0; j < k && written < OW; ++j, ++written) put.copy(dst + written * C, pixel(p));
      } else {
        const float step = 1.0f / scaleX_;
        float x = 0;
        for (; written < OW; ++written, x += step) put.copy(dst + written * C, pixel(indexOf(x, W)));
      }
    } else if (halfPixel_) {
      const float step = static_cast<float>(1.0 / static_cast<double>(scaleX_));
      float x = static_cast<float>(static_cast<double>(step) * 0.5 - 0.5);
      // Number of outputs positioned no further than the last source pixel. For W = 4 and scale 2,
      // x starts at -0.25 and count is 3.25 * 2 + 1 = 7.5, so n = 7: output 0 copies pixel 0,
      // outputs 1 to 6 blend at 0.25 to 2.75, and output 7 is left to the final loop.
      const float count = (static_cast<float>(W - 1) - x) * scaleX_ + 1.0f;
      const int64_t n = std::clamp<int64_t>(truncToInt32(count), 0, OW);
      for (; x < 0 && written < OW; ++written, x += step) put.copy(dst + written * C, pixel(0));
      for (; written < n; ++written, x += step) blendAt(dst + written * C, x);
    } else {
      // Outputs that still have a right neighbour: W = 4 at scale 2 gives n = 6, positions 0 to
      // 2.5, and the final loop fills outputs 6 and 7.
      const int64_t n = std::clamp<int64_t>(truncToInt32(scaleX_ * static_cast<float>(W - 1)), 0, OW);
      const float step = 1.0f / scaleX_;
      const int64_t k = integerFactor(scaleX_);
      if (k > 0) {
        for (int64_t p = 0; p + 1 < W && written < n; ++p) {
          put.copy(dst + written * C, pixel(p));
          ++written;
          // At scale 4 the weights are 0.25, 0.5 and 0.75. Here k is at least 2, as scale 1 was
          // handled above.
          float f = step;
          for (int64_t j = 1; j < k && written < n; ++j, ++written, f += step)
            put.blend(dst + written * C, pixel(p), pixel(p + 1), f);
        }
      } else {
        float x = 0;
        for (; written < n; ++written, x += step) blendAt(dst + written * C, x);
      }
    }
    // Whatever the path left: copies of the last source pixel (the last
    // pixel every path writes).
    for (; written < OW; ++written) put.copy(dst + written * C, pixel(W - 1));
  }
}

}  // namespace tessel
