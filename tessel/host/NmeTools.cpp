/*
 * Moves images between files, bitmaps and tensors laid out as [height, width, channels], and
 * scales bitmaps to fit a given box. Loading decodes the file into a bitmap, creates a tensor of
 * matching shape and lets the bitmap write straight into its memory; saving goes the other way and
 * picks the encoder from the file name. Each such transfer first passes through memoryOf, which
 * compares the tensor's byte count with the one the bitmap side expects. Fitting either draws the
 * bitmap scaled or, for stronger reductions, goes through tensors and the Gaussian filter.
 */
#include "tessel/host/NmeTools.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/nme/ByteArray.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/PixelFormat.h"
#include "tessel/host/DataType.h"
#include "tessel/host/GaussianFilter.h"

namespace tessel {

using nme::BitmapData;
using nme::BitmapDataRef;

namespace {

// The tensor's memory as bytes, once its byte count is known to be exactly
// what the kit will read or write.  `data` keeps the view's handle alive.
std::span<std::byte> memoryOf(const Tensor& t, hostrt::Dyn& data, uint64_t expectedBytes, const char* what) {
  // Negative element sizes and dimensions count as 0, so the unsigned product cannot wrap because
  // of them. A Float32 tensor of [2, 3, 3] gives 4 * 2 * 3 * 3 = 72 bytes, which must equal
  // pixels(3, 2) * 3 * 4.
  uint64_t bytes = static_cast<uint64_t>(t.elementSize() > 0 ? t.elementSize() : 0);
  for (int32_t d : t.shape()) bytes *= static_cast<uint64_t>(d < 0 ? 0 : d);
  if (bytes != expectedBytes) throw Error(std::string(what) + " - tensor size does not match the bitmap");
  data = t.data();
  auto* view = hostrt::as<hostrt::OpaqueValue>(data);
  void* address = view ? view->data.load() : nullptr;
  // A null address is accepted only for an empty tensor, where the span has no bytes to touch.
  if (!address && bytes > 0) throw Error(std::string(what) + " - no tensor memory");
  return {static_cast<std::byte*>(address), static_cast<size_t>(bytes)};
}

// Both sides are widened before multiplying, because 50000 * 50000 is already more than an int can
// hold.
uint64_t pixels(int w, int h) { return static_cast<uint64_t>(w) * static_cast<uint64_t>(h); }

BitmapDataRef decodeFile(const std::string& name) {
  const nme::ByteArray bytes = nme::ByteArray::readFile(name);
  BitmapDataRef bitmap = BitmapData::loadFromBytes(bytes);
  if (!bitmap) throw Error("Could not load image " + name);
  return bitmap;
}

// Makes the tensor, lets `fill` write it, and releases the tensor when that
// fails.
template <class F>
Tensor filled(int type, std::vector<int32_t> shape, F fill) {
  Tensor t = Tensor::empty(type, intList(shape));
  try {
    fill(t);
  } catch (...) {
    t.release();
    throw;
  }
  return t;
}

// A two-dimensional tensor is a single-channel image and a three-dimensional one keeps its
// channels last. Any other rank answers 0, which the callers' channel checks refuse.
int imageChannelsOf(const Tensor& t) {
  const int d = t.dimensions();
  return d == 2 ? 1 : d == 3 ? t.shape()[2] : 0;
}

void write(const BitmapData& bitmap, const std::string& name) {
  bitmap.encode(NmeTools::formatFor(name)).writeFile(name);
}

}  // namespace

// ---- loading ---------------------------------------------------------------------

Tensor NmeTools::loadImageF32(const std::string& name, int flags) {
  BitmapDataRef bitmap = decodeFile(name);
  const int w = bitmap->width(), h = bitmap->height();
  Tensor t = filled(DataType::Float32, {h, w, 3}, [&](const Tensor& t) {
    hostrt::Dyn data;
    bitmap->getFloats32(memoryOf(t, data, pixels(w, h) * 3 * 4, "loadImageF32"), 0, 0, nme::pfRGB, flags);
  });
  bitmap->dispose();
  return t;
}

Tensor NmeTools::loadImageUInt8(const std::string& name, int format) {
  int channels = 0;
  try {
    channels = nme::channelCount(format);
    // The tensor stores one byte per channel, so a format whose pixel size differs from its
    // channel count is refused. An exception from either query counts as unsupported too, and the
    // refusal comes before the file is opened.
    if (nme::bytesPerPixel(format) != channels) channels = 0;
  } catch (const std::exception&) {
    channels = 0;
  }
  if (channels == 0) throw Error("loadImageUInt8 - unsupported pixel format " + std::to_string(format));
  BitmapDataRef bitmap = decodeFile(name);
  const int w = bitmap->width(), h = bitmap->height();
  Tensor t = filled(DataType::UInt8, {h, w, channels}, [&](const Tensor& t) {
    hostrt::Dyn data;
    bitmap->getData(memoryOf(t, data, pixels(w, h) * static_cast<uint64_t>(channels), "loadImageUInt8"), format);
  });
  bitmap->dispose();
  return t;
}

// ---- bitmaps to tensors ------------------------------------------------------------

Tensor NmeTools::toTensor(const BitmapData& bitmap, int flags, bool swizzle) {
  const int w = bitmap.width(), h = bitmap.height();
  // The swizzle argument only adds its flag; a flag the caller already set stays set when the
  // argument is false.
  if (swizzle) flags |= TRANS_SWIZZLE_RGB;
  return filled(DataType::Float32, {h, w, 3}, [&](const Tensor& t) {
    hostrt::Dyn data;
    bitmap.getFloats32(memoryOf(t, data, pixels(w, h) * 3 * 4, "toTensor"), 0, 0, nme::pfRGB, flags);
  });
}

Tensor NmeTools::toTensorUInt8(const BitmapData& bitmap) {
  const int w = bitmap.width(), h = bitmap.height();
  return filled(DataType::UInt8, {h, w}, [&](const Tensor& t) {
    hostrt::Dyn data;
    // Only the alpha format is requested, one byte per pixel, which is why the shape has no
    // channel dimension.
    bitmap.getData(memoryOf(t, data, pixels(w, h), "toTensorUInt8"), nme::pfAlpha);
  });
}

Tensor NmeTools::toTensorRgb8(const BitmapData& bitmap) {
  const int w = bitmap.width(), h = bitmap.height();
  return filled(DataType::UInt8, {h, w, 3}, [&](const Tensor& t) {
    hostrt::Dyn data;
    bitmap.getData(memoryOf(t, data, pixels(w, h) * 3, "toTensorRgb8"), nme::pfRGB);
  });
}

// ---- tensors to bitmaps --------------------------------------------------------------

BitmapDataRef NmeTools::toBitmapData(const Tensor& tensor, int flags, bool swizzle) {
  const int c = imageChannelsOf(tensor);
  if (c != 1 && c != 3 && c != 4) throw Error("Could not convert " + std::to_string(c) + " channels");
  const int type = tensor.type();
  // Checked before the bitmap is created, because the branches below treat every type other than
  // Float32 as UInt8.
  if (type != DataType::Float32 && type != DataType::UInt8) throw Error("Not a float32/int8 image");
  const int h = tensor.height(), w = tensor.width();
  BitmapDataRef bitmap = c == 1   ? BitmapData::createGrey(w, h)
                         : c == 3 ? BitmapData::create(w, h, false, 0)
                                  : BitmapData::create(w, h, true, 0, nme::pfRGBA);
  const int format = c == 1 ? nme::pfLuma : c == 3 ? nme::pfRGB : nme::pfRGBA;
  hostrt::Dyn data;
  // Flags and swizzle affect only Float32 tensors; UInt8 data is handed over in its own channel
  // order and both arguments are ignored.
  if (type == DataType::Float32) {
    if (swizzle) flags |= TRANS_SWIZZLE_RGB;
    bitmap->setFloats32(memoryOf(tensor, data, pixels(w, h) * static_cast<uint64_t>(c) * 4, "toBitmapData"), 0, 0,
                        format, flags);
  } else {
    bitmap->setData(memoryOf(tensor, data, pixels(w, h) * static_cast<uint64_t>(c), "toBitmapData"), format);
  }
  return bitmap;
}

// ---- saving ---------------------------------------------------------------------------

std::string NmeTools::formatFor(const std::string& name) {
  // Only the last path part is searched for a dot, so "out.d/pic" has no extension and becomes png
  // instead of taking its ending from the folder.
  const size_t slash = name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Letter case does not matter and a missing extension means png; every other extension, "bmp"
  // included, selects jpg.
  return ext.empty() || ext == "png" ? "png" : "jpg";
}

void NmeTools::saveImageF32(const Tensor& tensor, const std::string& name, int flags) {
  // The conversion also takes UInt8 tensors and four channels, so this method accepts more than
  // its name says; flags then matter for Float32 alone.
  BitmapDataRef bitmap = toBitmapData(tensor, flags, false);
  write(*bitmap, name);
  bitmap->dispose();
}

void NmeTools::saveImageRgb24(const Tensor& tensor, const std::string& name) {
  const int c = imageChannelsOf(tensor);
  // Stricter than toBitmapData: four channels and Float32 tensors are refused here.
  if (c != 1 && c != 3) throw Error("Could not write " + std::to_string(c) + " channels");
  if (tensor.type() != DataType::UInt8) throw Error("Not a UInt8 image:" + tensor.toString());
  const int h = tensor.height(), w = tensor.width();
  BitmapDataRef bitmap = c == 1 ? BitmapData::createGrey(w, h) : BitmapData::create(w, h, false, 0);
  hostrt::Dyn data;
  bitmap->setData(memoryOf(tensor, data, pixels(w, h) * static_cast<uint64_t>(c), "saveImageRgb24"),
                  c == 1 ? nme::pfLuma : nme::pfRGB);
  write(*bitmap, name);
  bitmap->dispose();
}

// ---- fitting ----------------------------------------------------------------------------

NmeTools::Fit NmeTools::fitSize(int bw, int bh, int width, int height, int mask) {
  // Adding half the mask before clearing its bits rounds towards the nearest multiple when the
  // mask is one less than a power of two. With mask 31, 234 becomes 249.5, then 249, then 224.
  const double half = mask / 2.0;
  // The derived side: truncated, then its mask bits cleared.  A side beyond
  // the integer range is refused rather than converted.
  auto derive = [&](double exact) {
    const double v = std::trunc(exact + half);
    // Written as a negated range test so that NaN is refused as well.
    if (!(v >= 0 && v <= 2147483647.0)) throw Error("fitBitmap - bad size");
    return static_cast<int>(v) & ~mask;
  };
  if (bw <= 0 || bh <= 0) throw Error("fitBitmap - bad size");
  int W = width, H = height;
  // Compares the aspect ratios by cross multiplication in 64 bits. A bitmap wider than the box
  // keeps the box width and derives the height: 1600 x 900 into 416 x 416 with mask 31 gives 416 x
  // 224. Otherwise, equal ratios included, the height is kept and the width derived. The kept side
  // is never masked.
  if (static_cast<int64_t>(bw) * H > static_cast<int64_t>(bh) * W)
    H = derive(static_cast<double>(W) * bh / bw);
  else
    W = derive(static_cast<double>(H) * bw / bh);
  // Drawing is chosen for enlargements and mild reductions. The limits differ at exactly two to
  // one: a width of 200 going to 100 is filtered, while a height of 200 going to 100 may still be
  // drawn.
  const bool draw = static_cast<int64_t>(bw) < 2 * static_cast<int64_t>(W) &&
                    static_cast<int64_t>(bh) <= 2 * static_cast<int64_t>(H);
  return {W, H, draw};
}

BitmapDataRef NmeTools::fitBitmap(const BitmapData& bitmap, int width, int height, int mask) {
  const Fit fit = fitSize(bitmap.width(), bitmap.height(), width, height, mask);
  if (!fit.draw) {
    // Both tensors are given back however the conversion ends.
    struct Owned {
      Tensor t;
      ~Owned() {
        // An exception leaving a destructor would terminate the program, so a failing release is
        // swallowed.
        try {
          if (t) t.release();
        } catch (...) {
        }
      }
    };
    // The same flag goes into both conversions so that the values return to the bitmap on the
    // scale they were read with.
    Owned source{toTensor(bitmap, TRANS_UNSCALED, false)};
    Owned fitted{GaussianFilter::extractOnce(source.t, fit.width, fit.height, 0, nullptr)};
    return toBitmapData(fitted.t, TRANS_UNSCALED, false);
  }
  BitmapDataRef out = BitmapData::create(fit.width, fit.height, false, 0);
  // Each axis has its own factor, since masking can shift the aspect ratio and the picture must
  // still fill the output. Fitting 200 x 150 into 160 x 160 with mask 31 gives 160 x 128, hence
  // factors of 0.8 and about 0.853.
  const nme::Matrix m(static_cast<double>(fit.width) / bitmap.width(), 0, 0,
                      static_cast<double>(fit.height) / bitmap.height(), 0, 0);
  out->draw(bitmap, &m, nullptr, nullptr, nullptr, true);
  return out;
}

}  // namespace tessel
