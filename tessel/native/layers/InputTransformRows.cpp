// The per-pixel work of the input transform, one instance for each element
// type, channel order and channel count, and the choice of the instance.
// Every instance picks its row form once per row (by input format); the
// pixel loops below it test nothing but their position.
#include <cstring>
#include <string>
#include <type_traits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/layers/ColourMatrices.h"
#include "tessel/native/layers/ImageFormats.h"
#include "tessel/native/layers/InputTransform.h"

namespace tessel {

namespace {

template <int In>
using FormatTag = std::integral_constant<int, In>;

// The rows of a luma-chroma frame that one output row reads.
struct YuvRows {
  const uint8_t* luma;    // plane 0's row
  const uint8_t* chroma1; // NV12/NV21 pairs, or I420 U
  const uint8_t* chroma2; // I420 V
};

// Y, U and V of the pixel whose column-map offset is o.
template <int In>
inline void sampleYuv(const YuvRows& r, int32_t o, uint8_t& y, uint8_t& u, uint8_t& v) {
  if constexpr (In == FormatNv12 || In == FormatNv21) {
    y = r.luma[o];
    const uint8_t even = r.chroma1[o & ~1], odd = r.chroma1[o | 1];
    u = In == FormatNv12 ? even : odd;
    v = In == FormatNv12 ? odd : even;
  } else if constexpr (In == FormatI420) {
    y = r.luma[o];
    u = r.chroma1[o >> 1];
    v = r.chroma2[o >> 1];
  } else if constexpr (In == FormatYuy2) {
    y = r.luma[o];
    u = r.luma[(o & ~2) + 1];
    v = r.luma[(o & ~2) + 3];
  } else if constexpr (In == FormatUyvy) {
    y = r.luma[o + 1];
    u = r.luma[o & ~2];
    v = r.luma[(o & ~2) + 2];
  } else {  // packed Y, U, V
    y = r.luma[o];
    u = r.luma[o + 1];
    v = r.luma[o + 2];
  }
}

// Calls f(FormatTag<In>) for a luma-chroma input format; nothing for others.
template <class F>
inline void withLumaChromaFormat(int32_t in, F&& f) {
  switch (in) {
    case FormatNv12: f(FormatTag<FormatNv12>{}); break;
    case FormatNv21: f(FormatTag<FormatNv21>{}); break;
    case FormatI420: f(FormatTag<FormatI420>{}); break;
    case FormatYuy2: f(FormatTag<FormatYuy2>{}); break;
    case FormatUyvy: f(FormatTag<FormatUyvy>{}); break;
    case FormatYuv: f(FormatTag<FormatYuv>{}); break;
    default: break;
  }
}

// A converted value as a byte: truncated toward zero, then clamped.
inline uint8_t clampToByte(float v) {
  const int32_t i = truncToInt32(v);
  return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

template <class T>
inline T storeConverted(float v) {
  if constexpr (std::is_same_v<T, float>)
    return v;
  else
    return clampToByte(v);
}

}  // namespace

template <class T, int Order, int Channels>
class InputTransformOf final : public InputTransform {
 public:
  template <class... A>
  explicit InputTransformOf(A... settings) : InputTransform(settings...) {}

  void runRows(int32_t) override {
    for (int32_t y = claimRow(); y < height_; y = claimRow()) convertRow(y);
  }

 private:
  T* outRow(int32_t y) const {
    return reinterpret_cast<T*>(out_) + static_cast<int64_t>(y) * width_ * instance_.channels;
  }
  // Plane k of a channels-first output, row y.
  T* outPlaneRow(int32_t k, int32_t y) const {
    return reinterpret_cast<T*>(out_) + (static_cast<int64_t>(k) * height_ + y) * width_;
  }
  // A source byte as an output value (floats through the luma table).
  T storeByte(uint8_t b) const {
    if constexpr (std::is_same_v<T, float>)
      return luma_[b];
    else
      return b;
  }
  YuvRows yuvRows(const uint8_t* src, int32_t sy) const {
    YuvRows r{src, nullptr, nullptr};
    const int64_t chromaRow = sy >> 1;
    if (inputFormat_ == FormatNv12 || inputFormat_ == FormatNv21) {
      r.chroma1 = planes_[1] + chromaRow * rowStride_;
    } else if (inputFormat_ == FormatI420) {
      // Half the luma stride, bottom-up frames' negative one as well.
      const int64_t chromaStride = rowStride_ < 0 ? -(-rowStride_ >> 1) : rowStride_ >> 1;
      r.chroma1 = planes_[1] + chromaRow * chromaStride;
      r.chroma2 = planes_[2] + chromaRow * chromaStride;
    }
    return r;
  }
  // R, G, B floats of a luma-chroma sample.
  void toRgb(uint8_t y, uint8_t u, uint8_t v, float& r, float& g, float& b) const {
    const YuvToRgbMatrix& m = kYuvToRgb[colourMatrix_];
    const float Y = luma_[y], U = chromaT_[u], V = chromaT_[v];
    r = m.a * V + Y;
    g = (m.b * U + Y) + m.c * V;
    b = m.d * U + Y;
  }
  // Y, U, V bytes of an RGB source pixel at p (R at byte rIndex).
  void toYuvBytes(const uint8_t* p, int32_t rIndex, uint8_t& y, uint8_t& u, uint8_t& v) const {
    const RgbToYuvMatrix& m = kRgbToYuv[colourMatrix_];
    const float r = luma_[p[rIndex]], g = luma_[p[1]], b = luma_[p[2 - rIndex]];
    y = clampToByte(weightedSum(m.rows[0], r, g, b));
    u = clampToByte(weightedSum(m.rows[1], r, g, b));
    v = clampToByte(weightedSum(m.rows[2], r, g, b));
  }
  // Byte 0 of input 3 is red; of inputs 1 and 7 blue.
  int32_t redIndex() const { return inputFormat_ == FormatRgb ? 0 : 2; }

  void convertRow(int32_t y) {
    int32_t sy = 0;
    const uint8_t* src = sourceRow(y, sy);
    if constexpr (Order < 2 && Channels >= 3) {
      if (isRgbFormat(inputFormat_))
        rgbIntoRgbRow(y, src);
      else
        withLumaChromaFormat(inputFormat_, [&](auto in) { lumaChromaIntoRgbRow<decltype(in)::value>(y, sy, src); });
    } else if constexpr (Order < 2 && Channels == 1) {
      if (isRgbFormat(inputFormat_)) rgbIntoPlanesRow(y, src);
    } else if constexpr (Order == 2 && Channels == 3) {
      if (isRgbFormat(inputFormat_))
        rgbIntoYuvRow(y, src);
      else if (inputFormat_ == FormatYuv)
        yuvIntoPackedPairsRow(y, src);
      else
        withLumaChromaFormat(inputFormat_, [&](auto in) { lumaChromaIntoYuvRow<decltype(in)::value>(y, sy, src); });
    } else {
      if (isRgbFormat(inputFormat_) || isLumaChromaFormat(inputFormat_)) bytesRow(y, src);
    }
  }

  // RGB frames into RGB outputs: whole rows, three mapped bytes a pixel, or
  // the channels-first planes.
  void rgbIntoRgbRow(int32_t y, const uint8_t* src) {
    const int32_t* map = columnMap_.data();
    if (planar_) {
      const int32_t ri = redIndex();
      T* r = outPlaneRow(0, y);
      T* g = outPlaneRow(1, y);
      T* b = outPlaneRow(2, y);
      for (int32_t x = 0; x < width_; ++x) {
        const uint8_t* p = src + map[x];
        r[x] = storeByte(p[ri]);
        g[x] = storeByte(p[1]);
        b[x] = storeByte(p[2 - ri]);
      }
      return;
    }
    T* out = outRow(y);
    if constexpr (std::is_same_v<T, uint8_t> && Channels == 3) {
      if (wholeRows_) {
        std::memcpy(out, src + static_cast<int64_t>(cropX_) * 3, static_cast<size_t>(width_) * 3);
        return;
      }
    }
    for (int32_t x = 0; x < width_; ++x, out += Channels, map += 3) {
      out[0] = storeByte(src[map[0]]);
      out[1] = storeByte(src[map[1]]);
      out[2] = storeByte(src[map[2]]);
      if constexpr (Channels == 4) out[3] = static_cast<T>(255);
    }
  }

  template <int In>
  void lumaChromaIntoRgbRow(int32_t y, int32_t sy, const uint8_t* src) {
    const YuvRows rows = yuvRows(src, sy);
    const int32_t* map = columnMap_.data();
    uint8_t Y, U, V;
    float r, g, b;
    if (planar_) {
      T* pr = outPlaneRow(0, y);
      T* pg = outPlaneRow(1, y);
      T* pb = outPlaneRow(2, y);
      for (int32_t x = 0; x < width_; ++x) {
        sampleYuv<In>(rows, map[x], Y, U, V);
        toRgb(Y, U, V, r, g, b);
        pr[x] = storeConverted<T>(r);
        pg[x] = storeConverted<T>(g);
        pb[x] = storeConverted<T>(b);
      }
      return;
    }
    T* out = outRow(y);
    for (int32_t x = 0; x < width_; ++x, out += Channels) {
      sampleYuv<In>(rows, map[x], Y, U, V);
      toRgb(Y, U, V, r, g, b);
      out[0] = storeConverted<T>(Order == 0 ? r : b);
      out[1] = storeConverted<T>(g);
      out[2] = storeConverted<T>(Order == 0 ? b : r);
      if constexpr (Channels == 4) out[3] = static_cast<T>(255);
    }
  }

  // RGB frames into a Y plane and a half-size plane of chroma pairs taken
  // from the top-left pixel of every 2 x 2 block (written by even rows).
  void rgbIntoPlanesRow(int32_t y, const uint8_t* src) {
    const int32_t* map = columnMap_.data();
    constexpr int32_t ri = Order == 0 ? 0 : 2;
    const int32_t uAt = keptFormat_ == FormatNv12 ? 0 : 1, vAt = 1 - uAt;
    uint8_t* luma = out_ + static_cast<int64_t>(y) * width_;
    uint8_t* pairs = (y & 1) == 0 ? chromaOut_ + static_cast<int64_t>(y / 2) * width_ : nullptr;
    uint8_t Y, U, V;
    for (int32_t x = 0; x < width_; x += 2) {
      toYuvBytes(src + map[x], ri, Y, U, V);
      luma[x] = Y;
      if (pairs) {
        pairs[x + uAt] = U;
        pairs[x + vAt] = V;
      }
      toYuvBytes(src + map[x + 1], ri, Y, U, V);
      luma[x + 1] = Y;
    }
  }

  // RGB frames into packed Y, U, V (output formats 103 and 5).
  void rgbIntoYuvRow(int32_t y, const uint8_t* src) {
    const int32_t* map = columnMap_.data();
    const int32_t ri = redIndex();
    uint8_t* out = outRow(y);
    for (int32_t x = 0; x < width_; ++x, out += 3) toYuvBytes(src + map[x], ri, out[0], out[1], out[2]);
  }

  // Luma-chroma frames into Y, U, V as they are, interleaved or as planes.
  template <int In>
  void lumaChromaIntoYuvRow(int32_t y, int32_t sy, const uint8_t* src) {
    const YuvRows rows = yuvRows(src, sy);
    const int32_t* map = columnMap_.data();
    if (planar_) {
      uint8_t* py = outPlaneRow(0, y);
      uint8_t* pu = outPlaneRow(1, y);
      uint8_t* pv = outPlaneRow(2, y);
      for (int32_t x = 0; x < width_; ++x) sampleYuv<In>(rows, map[x], py[x], pu[x], pv[x]);
      return;
    }
    uint8_t* out = outRow(y);
    for (int32_t x = 0; x < width_; ++x, out += 3) sampleYuv<In>(rows, map[x], out[0], out[1], out[2]);
  }

  // Packed Y, U, V into 4:2:2 pairs: Y0 U Y1 V (format 4) or U Y0 V Y1
  // (format 8), chroma from the first pixel of the pair.
  void yuvIntoPackedPairsRow(int32_t y, const uint8_t* src) {
    const int32_t* map = columnMap_.data();
    const bool yuy2 = keptFormat_ == FormatYuy2;
    const int32_t y0At = yuy2 ? 0 : 1, uAt = yuy2 ? 1 : 0, y1At = yuy2 ? 2 : 3, vAt = yuy2 ? 3 : 2;
    uint8_t* out = outRow(y);
    for (int32_t x = 0; x < width_; x += 2, out += 4) {
      const uint8_t* first = src + map[x];
      out[y0At] = first[0];
      out[uAt] = first[1];
      out[vAt] = first[2];
      out[y1At] = src[map[x + 1]];
    }
  }

  // Output formats 100 and 102: source bytes as they are.
  void bytesRow(int32_t y, const uint8_t* src) {
    const int32_t* map = columnMap_.data();
    uint8_t* out = outRow(y);
    const int32_t n = width_ * Channels;
    for (int32_t i = 0; i < n; ++i) out[i] = src[map[i]];
  }
};

InputTransform* InputTransform::create(int32_t inputFormat, int32_t width, int32_t height, int32_t outputFormat,
                                       bool byteOutput, bool planar, int32_t aspectMode) {
  using U8 = uint8_t;
  const auto instance = [](TensorType type, int32_t order, int32_t channels, bool twoBytes = false) {
    return Instance{type, order, channels, twoBytes};
  };
  const auto known = [](int32_t f) {
    return (f >= FormatBgr && f <= FormatUyvy) || f == FormatBytes1 || f == FormatBgra || f == FormatBytes2 ||
           f == FormatYuv;
  };
  if (byteOutput && !known(outputFormat)) return nullptr;
  if (width < 1 || height < 1) throwToHost("InputTransform - bad output size");
  if (byteOutput) {
    const bool pairs = outputFormat == FormatYuy2 || outputFormat == FormatUyvy;
    const bool halfPlanes = outputFormat == FormatNv12 || outputFormat == FormatNv21;
    const bool packedYuv = outputFormat == FormatYuv || outputFormat == FormatI420;
    if ((halfPlanes && isLumaChromaFormat(inputFormat)) || (pairs && inputFormat != FormatYuv) ||
        (packedYuv && inputFormat == FormatYuv) || (packedYuv && planar && isRgbFormat(inputFormat)))
      throwToHost("InputTransform - unsupported conversion " + std::to_string(inputFormat) + " to " +
                  std::to_string(outputFormat));
    if (halfPlanes && ((width | height) & 1))
      throwToHost("InputTransform - output format " + std::to_string(outputFormat) +
                  " needs an even width and height");
    if (pairs && (width & 1))
      throwToHost("InputTransform - output format " + std::to_string(outputFormat) + " needs an even width");
  }
  const auto make = [&](auto* tag, Instance in, bool plane, int32_t kept) -> InputTransform* {
    using Made = std::remove_pointer_t<decltype(tag)>;
    return new Made(inputFormat, width, height, in, plane, kept, aspectMode);
  };
  if (!byteOutput)
    return make(static_cast<InputTransformOf<float, 0, 3>*>(nullptr), instance(TensorType::f32, 0, 3), planar, 0);
  switch (outputFormat) {
    case FormatBgr:
      return make(static_cast<InputTransformOf<U8, 1, 3>*>(nullptr), instance(TensorType::u8, 1, 3), false, 0);
    case FormatNv12:
    case FormatNv21:
      if (inputFormat == FormatRgb)
        return make(static_cast<InputTransformOf<U8, 0, 1>*>(nullptr), instance(TensorType::u8, 0, 1), true,
                    outputFormat);
      return make(static_cast<InputTransformOf<U8, 1, 1>*>(nullptr), instance(TensorType::u8, 1, 1), true,
                  outputFormat);
    case FormatRgb:
      return make(static_cast<InputTransformOf<U8, 0, 3>*>(nullptr), instance(TensorType::u8, 0, 3), false, 0);
    case FormatYuy2:
    case FormatUyvy:
      // Packed pixel pairs have no channel planes.
      return make(static_cast<InputTransformOf<U8, 2, 3>*>(nullptr), instance(TensorType::u8, 2, 2), false,
                  outputFormat);
    case FormatI420:
    case FormatYuv:
      return make(static_cast<InputTransformOf<U8, 2, 3>*>(nullptr), instance(TensorType::u8, 2, 3), planar,
                  outputFormat);
    case FormatBgrx:
    case FormatBgra:
      return make(static_cast<InputTransformOf<U8, 1, 4>*>(nullptr), instance(TensorType::u8, 1, 4), false, 0);
    case FormatBytes1:
      return make(static_cast<InputTransformOf<U8, 2, 1>*>(nullptr), instance(TensorType::u8, 2, 1), planar, 0);
    default:  // FormatBytes2: two bytes a pixel have no channel planes either
      return make(static_cast<InputTransformOf<U8, 2, 2>*>(nullptr), instance(TensorType::u8, 2, 2, true), false,
                  0);
  }
}

}  // namespace tessel
