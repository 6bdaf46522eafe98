// Tensor primitives for image data: pixel rows to and from host memory and
// the image operations of tensors.
#include <cstring>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/HostData.h"
#include "tessel/native/kernels/ImageRows.h"
#include "tessel/native/prims/DataHandles.h"
#include "tessel/native/prims/PrimSupport.h"
#include "tessel/native/prims/TensorPrims.h"

namespace tessel::prims {

namespace {

// The row geometry of an image tensor [H, W] or [H, W, C].
struct ImageRows {
  int64_t height = 0;
  int64_t rowSamples = 0;  // R = W * C
  int64_t rowStride = 0;   // elements between the starts of tensor rows
};

// Needs two or three dimensions, which both callers check first. A [480, 640, 3] tensor gives 480
// rows of 1920 samples; a [480, 640] tensor gives rows of 640.
ImageRows imageRows(const Tensor& t) {
  const Shape& s = t.shape();
  return {s[0], s[1] * (s.size() == 3 ? s[2] : 1), t.strides()[0]};
}

// Pixel memory whose size is known: a byte buffer or record, or a "data"
// handle this library made.  Anything else fails with `badImage`.
struct PixelMemory {
  uint8_t* data = nullptr;
  int64_t size = 0;
};

// Asks the handle registry first, then falls back to host bytes. A failed lookup can still have
// filled m.size, when the handle's address is null, so the fallback returns a fresh value and
// leaves m behind. Only host bytes carry a read-only flag, so forWriting matters on that path
// alone.
PixelMemory pixelMemory(hvalue v, bool forWriting, const char* badImage) {
  PixelMemory m;
  void* address = nullptr;
  if (dataHandleBytes(v, address, m.size)) {
    m.data = static_cast<uint8_t*>(address);
    return m;
  }
  const HostBytes bytes = getHostBytes(v);
  if (!bytes || (forWriting && bytes.readOnly)) throwToHost(badImage);
  return {bytes.data, bytes.length};
}

// The distance between pixel rows (0 means packed); the memory must hold
// every row: (H - 1) * step + R bytes.
int64_t checkedStep(const ImageRows& rows, int32_t step, const PixelMemory& m, const char* badImage) {
  if (step < 0) throwToHost(badImage);
  // One sample takes one byte of pixel memory, whether the tensor is uint8 or float32, so the
  // packed step in bytes equals R.
  const int64_t s = step == 0 ? rows.rowSamples : step;
  int64_t needed = 0;
  if (rows.height > 0 && rows.rowSamples > 0) {
    // The last row needs R bytes, not a whole step: 3 rows of 6 samples at step 10 need 2 * 10 + 6
    // = 26 bytes. The builtins return true on 64-bit overflow, so a huge shape or step fails
    // instead of wrapping to a small need.
    if (__builtin_mul_overflow(rows.height - 1, s, &needed) || __builtin_add_overflow(needed, rows.rowSamples, &needed))
      throwToHost(badImage);
  }
  if (m.size < needed) throwToHost(badImage);
  return s;
}

}  // namespace

void setImageData(hvalue tensor, hvalue pixels, int32_t step) {
  constexpr const char* bad = "tdSetImageData - bad image";
  Tensor& t = tensorArg(tensor);
  if (!pixels) throwToHost(bad);
  if (t.dims() != 2 && t.dims() != 3) throwToHost("tdSetImageData - not an image");
  if (t.type() != TensorType::u8 && t.type() != TensorType::f32)
    throwToHost("setImageData - should be uint8 or float32");
  // Geometry and memory are checked before cpuWrite, so a refused call leaves the tensor's samples
  // as they were.
  const ImageRows rows = imageRows(t);
  const PixelMemory m = pixelMemory(pixels, false, bad);
  const int64_t s = checkedStep(rows, step, m, bad);
  if (t.elementCount() == 0) return;
  if (t.type() == TensorType::u8) {
    auto* dst = t.cpuWrite<uint8_t>();
    // Pixel rows without gaps go in one copy. memmove allows overlap, which a "data" handle on
    // this same tensor's bytes would bring.
    if (s == rows.rowSamples) {
      std::memmove(dst, m.data, static_cast<size_t>(t.byteSize()));
    } else {
      for (int64_t y = 0; y < rows.height; ++y)
        std::memmove(dst + y * rows.rowStride, m.data + y * s, static_cast<size_t>(rows.rowSamples));
    }
  } else {
    auto* dst = t.cpuWrite<float>();
    // Each side advances in its own unit: y * s bytes of pixels, y * rowStride floats of tensor.
    for (int64_t y = 0; y < rows.height; ++y) bytesToFloats(m.data + y * s, dst + y * rows.rowStride, rows.rowSamples);
  }
}

void getImageData(hvalue tensor, hvalue pixels, int32_t step, bool centred) {
  constexpr const char* bad = "tdGetImageData - bad image";
  const Tensor& t = tensorArg(tensor);
  if (!pixels) throwToHost(bad);
  if (t.dims() != 2 && t.dims() != 3) throwToHost("tdGetImageData - not an image");
  if (t.type() != TensorType::u8 && t.type() != TensorType::f32) throwToHost("tdGetImageData - unknown tensor format");
  const ImageRows rows = imageRows(t);
  const PixelMemory m = pixelMemory(pixels, true, bad);
  const int64_t s = checkedStep(rows, step, m, bad);
  if (t.elementCount() == 0) return;
  // `centred` matters only to the float conversion below; uint8 samples are copied as they are.
  if (t.type() == TensorType::u8) {
    const auto* src = t.cpuRead<uint8_t>();
    if (s == rows.rowSamples) {
      std::memmove(m.data, src, static_cast<size_t>(t.byteSize()));
    } else {
      for (int64_t y = 0; y < rows.height; ++y)
        std::memmove(m.data + y * s, src + y * rows.rowStride, static_cast<size_t>(rows.rowSamples));
    }
  } else {
    const auto* src = t.cpuRead<float>();
    for (int64_t y = 0; y < rows.height; ++y)
      floatsToBytes(src + y * rows.rowStride, m.data + y * s, rows.rowSamples, centred);
  }
}

hvalue cropAndScale(hvalue tensor, int32_t width, int32_t height, hvalue reuse) {
  const Tensor& t = tensorArg(tensor);
  // A reuse value that is not a live tensor handle counts as no reuse rather than as an error.
  Tensor* reusable = isTensorHandle(reuse) ? &tensorArg(reuse) : nullptr;
  Tensor* out = t.cropAndScale(width, height, reusable);
  // When the result landed in the offered tensor, its own handle goes back; wrapping it would put
  // a second handle and reference on the same tensor.
  if (out && out == reusable) return reuse;
  return wrapTensor(Ref<Tensor>(out));
}

hvalue getChannel(hvalue tensor, int32_t channel, bool keepAxis) {
  return wrapTensor(tensorArg(tensor).getChannel(channel, keepAxis));
}

hvalue keepOneChannel(hvalue tensor, int32_t channel) { return wrapTensor(tensorArg(tensor).keepOneChannel(channel)); }

// In place the host gets null, as it already holds the tensor's handle; the local reference to the
// answer is dropped on return.
hvalue rotate180(hvalue tensor, bool inPlace) {
  Ref<Tensor> out = tensorArg(tensor).rotate180(inPlace);
  return inPlace ? host::make_null() : wrapTensor(out);
}

hvalue downscale(hvalue tensor) { return wrapTensor(tensorArg(tensor).downscale121()); }

hvalue getMeanChannel(hvalue tensor, bool keepAxis, bool fill) {
  return wrapTensor(tensorArg(tensor).getMeanChannel(keepAxis, fill));
}

hvalue resizeAxis(hvalue tensor, int32_t axis, int32_t newLength, int32_t offset) {
  // Widened with their sign, then taken as unsigned: a negative offset acts
  // as a very large one.
  const auto length = static_cast<uint64_t>(static_cast<int64_t>(newLength));
  // An offset of -1 becomes 18446744073709551615 here.
  const auto at = static_cast<uint64_t>(static_cast<int64_t>(offset));
  return wrapTensor(Ref<Tensor>(tensorArg(tensor).resizeAxis(axis, length, at)));
}

hvalue reorder(hvalue tensor, hvalue axes) {
  const Tensor& t = tensorArg(tensor);
  std::vector<int64_t> order;
  getHostInts(order, axes);
  return wrapTensor(Ref<Tensor>(t.reorder(order)));
}

}  // namespace tessel::prims

namespace p = tessel::prims;

// The number counts the arguments; the string gives a letter for each and then one for the result,
// v for none. "ooiv" is two host values, an int32_t and no result, and must stay in step with the
// function's signature.
TESSEL_PRIMITIVE(tdSetImageData, 3, "ooiv", p::setImageData)
TESSEL_PRIMITIVE(tdGetImageData, 4, "ooibv", p::getImageData)
TESSEL_PRIMITIVE(tdCropAndScale, 4, "oiioo", p::cropAndScale)
TESSEL_PRIMITIVE(tdGetChannel, 3, "oibo", p::getChannel)
TESSEL_PRIMITIVE(tdKeepOneChannel, 2, "oio", p::keepOneChannel)
TESSEL_PRIMITIVE(tdRotate180, 2, "obo", p::rotate180)
TESSEL_PRIMITIVE(tdDownscale, 1, "oo", p::downscale)
TESSEL_PRIMITIVE(tdGetMeanChannel, 3, "obbo", p::getMeanChannel)
TESSEL_PRIMITIVE(tdResizeAxis, 4, "oiiio", p::resizeAxis)
TESSEL_PRIMITIVE(tdReorder, 2, "ooo", p::reorder)
