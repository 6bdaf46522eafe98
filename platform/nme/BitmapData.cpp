/*
 * Holds a bitmap's pixels and moves them in and out as single values, rectangles, byte planes or
 * blocks. The constructor turns the pixel format into one of three storages, and later code
 * branches on that storage. argbAt and storeArgb translate between it and straight ARGB, and the
 * slower paths are built on them, while matching layouts are copied as whole rows. Mutable row
 * access moves the change count, which tells a renderer that its converted copy is stale. Public
 * pixel operations check for disposal before they touch pixels, but raw row and value access
 * leaves that and the bounds to the caller.
 */
#include "platform/nme/BitmapData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/nme/BitmapInternal.h"

namespace nme {

std::atomic<bool> BitmapData::respectExifOrientation{true};
std::atomic<int64_t> BitmapData::maxDecodePixels{int64_t(1) << 28};
std::atomic<int> BitmapData::maxDecodeSide{65535};

namespace {
// Hard limits for a bitmap however it is made; the settings above concern decoding only and can be
// changed at run time.
constexpr int64_t kMaxSide = 1 << 20;
constexpr int64_t kMaxPixels = int64_t(1) << 30;
}  // namespace

bool BitmapData::sizeAllowed(int64_t width, int64_t height) {
  // The sides are tested first, so the product is at most 2^40 and cannot overflow. 2^20 x 1024 is
  // exactly 2^30 and passes; 2^20 x 1025 is refused.
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// Chooses the storage and sizes one of the two pixel vectors; the other stays empty. The format
// can overrule the requested transparency, so later code must read transparent_, not the argument.
BitmapData::BitmapData(int width, int height, bool transparent, int format, UnsetPixels)
    : width_(width), height_(height), transparent_(transparent), format_(format) {
  if (!sizeAllowed(width, height))
    throw std::invalid_argument("BitmapData - bad size " + std::to_string(width) + " x " +
                                std::to_string(height));
  size_t count = size_t(width) * size_t(height);
  switch (format) {
    case pfBGRA:
    case pfRGBA:
    case pfBGRPremA:
    case pfRGBPremA:
    case pfRGB:
      storage_ = Storage::Argb32;
      // pfRGB carries no alpha, so the bitmap is opaque even when transparency was asked for.
      if (format == pfRGB) transparent_ = false;
      argb_.resize(count);
      break;
    case pfAlpha:
      storage_ = Storage::Alpha8;
      transparent_ = true;
      bytes_.resize(count);
      break;
    case pfLuma:
      storage_ = Storage::Luma8;
      transparent_ = false;
      bytes_.resize(count);
      break;
    default:
      channelCount(format);  // "Unknown pixel format" for codes above 11
      throw std::invalid_argument("BitmapData - unsupported pixel format " + std::to_string(format));
  }
}

BitmapData::BitmapData(int width, int height, bool transparent, uint32_t fill, int format)
    : BitmapData(width, height, transparent, format, UnsetPixels{}) {
  switch (storage_) {
    case Storage::Argb32:
      // An opaque bitmap must hold alpha 255 in each pixel: a fill of 0x00102030 is stored as
      // 0xFF102030.
      std::fill(argb_.begin(), argb_.end(), transparent_ ? fill : fill | 0xFF000000u);
      break;
    case Storage::Alpha8:
      // Only the top byte of the fill counts here: 0x80FFFFFF stores 0x80.
      std::fill(bytes_.begin(), bytes_.end(), static_cast<uint8_t>(fill >> 24));
      break;
    case Storage::Luma8:
      std::fill(bytes_.begin(), bytes_.end(), lumaOf(fill));
      break;
  }
}

BitmapDataRef BitmapData::createGrey(int width, int height) {
  return create(width, height, false, 0xFF000000u, pfLuma);
}

void BitmapData::dispose() {
  disposed_ = true;
  changes_.bump();
  {
    std::lock_guard<std::mutex> lock(renderCache_.mutex);
    renderCache_.value.reset();
  }
  // Swapping with an empty vector gives the memory back at once; clear() would keep the capacity.
  PixelVector<uint32_t>().swap(argb_);
  PixelVector<uint8_t>().swap(bytes_);
}

// The size survives dispose, so a bounds check alone would let an access reach the freed vectors.
// Call this before the first pixel access.
void BitmapData::checkAlive(const char* what) const {
  if (disposed_) throw std::logic_error(std::string("BitmapData - used after dispose (") + what + ")");
}

// The change is counted when the pointer is handed out, not when it is written through. Code that
// keeps the pointer and writes after a renderer has read the pixels must call noteChanged().
uint32_t* BitmapData::argbRow(int y) {
  changes_.bump();
  return argb_.data() + size_t(y) * width_;
}
const uint32_t* BitmapData::argbRow(int y) const { return argb_.data() + size_t(y) * width_; }
uint8_t* BitmapData::byteRow(int y) {
  changes_.bump();
  return bytes_.data() + size_t(y) * width_;
}
const uint8_t* BitmapData::byteRow(int y) const { return bytes_.data() + size_t(y) * width_; }

// Coordinates are not checked. An alpha byte 0x80 reads as 0x80000000, black with that alpha; a
// grey byte 0x80 is repeated into three channels and reads as 0xFF808080.
uint32_t BitmapData::argbAt(int x, int y) const {
  switch (storage_) {
    case Storage::Argb32: return argbRow(y)[x];
    case Storage::Alpha8: return uint32_t(byteRow(y)[x]) << 24;
    case Storage::Luma8: return 0xFF000000u | uint32_t(byteRow(y)[x]) * 0x010101u;
  }
  return 0;
}

// Keeps the rule that opaque 32-bit bitmaps hold alpha 255, which the row copy in copyPixels
// relies on. Coordinates are not checked.
void BitmapData::storeArgb(int x, int y, uint32_t v) {
  switch (storage_) {
    case Storage::Argb32: argbRow(y)[x] = transparent_ ? v : (v | 0xFF000000u); break;
    case Storage::Alpha8: byteRow(y)[x] = static_cast<uint8_t>(v >> 24); break;
    case Storage::Luma8: byteRow(y)[x] = lumaOf(v); break;
  }
}

uint32_t BitmapData::getPixel32(int x, int y) const {
  checkAlive("getPixel32");
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return argbAt(x, y);
}

void BitmapData::setPixel32(int x, int y, uint32_t v) {
  checkAlive("setPixel32");
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  storeArgb(x, y, v);
}

std::vector<uint32_t> BitmapData::getPixels(const Rectangle& r) const {
  checkAlive("getPixels");
  IntRect ir = insideRect(*this, r, "getPixels");
  std::vector<uint32_t> out;
  out.reserve(size_t(ir.w) * ir.h);
  for (int y = ir.y; y < ir.y + ir.h; ++y)
    for (int x = ir.x; x < ir.x + ir.w; ++x) out.push_back(argbAt(x, y));
  return out;
}

void BitmapData::setPixels(const Rectangle& r, std::span<const uint32_t> values) {
  checkAlive("setPixels");
  IntRect ir = insideRect(*this, r, "setPixels");
  // Tested before the first store, so a short span leaves the bitmap unchanged. Surplus values are
  // ignored.
  if (values.size() < size_t(ir.w) * ir.h) throw std::out_of_range("setPixels - too few values");
  size_t i = 0;
  for (int y = ir.y; y < ir.y + ir.h; ++y)
    for (int x = ir.x; x < ir.x + ir.w; ++x) storeArgb(x, y, values[i++]);
}

void BitmapData::fillRect(const Rectangle& r, uint32_t v) {
  checkAlive("fillRect");
  // Clipping comes first because storeArgb does not check coordinates; a width or height of zero
  // or less runs no loop.
  IntRect ir = clipRect(toIntRect(r), IntRect{0, 0, width_, height_});
  for (int y = ir.y; y < ir.y + ir.h; ++y)
    for (int x = ir.x; x < ir.x + ir.w; ++x) storeArgb(x, y, v);
}

void BitmapData::readRow(int y, int x0, int n, int format, uint8_t* out) const {
  if (storage_ != Storage::Argb32 && (format == pfAlpha || format == pfLuma)) {
    // True for alpha storage with either one-channel format, and for grey storage read as pfLuma.
    // That leaves only grey read as pfAlpha, which is 255 throughout.
    bool sameChannel = storage_ == Storage::Alpha8 || format == pfLuma;
    if (sameChannel) std::memcpy(out, byteRow(y) + x0, size_t(n));
    else std::memset(out, 255, size_t(n));  // alpha of a grey (opaque) bitmap
    return;
  }
  if (storage_ == Storage::Argb32 && format == pfBGRA) {
    // The in-memory form of the 32-bit value on this (little-endian) machine.
    std::memcpy(out, argbRow(y) + x0, size_t(n) * 4);
    return;
  }
  int bpp = bytesPerPixel(format);
  for (int i = 0; i < n; ++i) encodePixel(format, argbAt(x0 + i, y), out + size_t(i) * bpp);
}

void BitmapData::writeRow(int y, int x0, int n, int format, const uint8_t* in) {
  if (storage_ != Storage::Argb32 && (format == pfAlpha || format == pfLuma)) {
    bool sameChannel = storage_ == Storage::Alpha8 || format == pfLuma;
    if (sameChannel) std::memcpy(byteRow(y) + x0, in, size_t(n));
    return;  // alpha into a grey (opaque) bitmap changes nothing
  }
  int bpp = bytesPerPixel(format);
  for (int i = 0; i < n; ++i) {
    int x = x0 + i;
    // 32-bit pixels go through storeArgb even when the layouts match, so an opaque bitmap keeps
    // alpha 255 whatever the buffer holds.
    storeArgb(x, y, decodePixel(format, in + size_t(i) * bpp, argbAt(x, y)));
  }
}

void BitmapData::getData(std::span<std::byte> buffer, int format, size_t byteOffset, int rowStride,
                         int) const {
  checkAlive("getData");
  int bpp = bytesPerPixel(format, "getData");
  // The layout is settled before any row is written, so a buffer that is too small is refused
  // untouched. Rows advance by plane.stride because a rowStride of 0 stands for packed rows.
  PlaneLayout plane = planeLayout(buffer.size(), byteOffset, rowStride, width_, height_, bpp, "getData");
  auto* base = reinterpret_cast<uint8_t*>(buffer.data()) + byteOffset;
  for (int y = 0; y < height_; ++y) readRow(y, 0, width_, format, base + size_t(y) * plane.stride);
}

void BitmapData::setData(std::span<const std::byte> buffer, int format, size_t byteOffset,
                         int rowStride, int) {
  checkAlive("setData");
  int bpp = bytesPerPixel(format, "setData");
  // As in getData, a refused buffer leaves the bitmap as it was.
  PlaneLayout plane = planeLayout(buffer.size(), byteOffset, rowStride, width_, height_, bpp, "setData");
  auto* base = reinterpret_cast<const uint8_t*>(buffer.data()) + byteOffset;
  for (int y = 0; y < height_; ++y) writeRow(y, 0, width_, format, base + size_t(y) * plane.stride);
}

// Row access for the float transfers, which live in their own file.
void bitmapReadRow(const BitmapData& b, int y, int x0, int n, int format, uint8_t* out) {
  b.readRow(y, x0, n, format, out);
}
void bitmapWriteRow(BitmapData& b, int y, int x0, int n, int format, const uint8_t* in) {
  b.writeRow(y, x0, n, format, in);
}
void bitmapCheckAlive(const BitmapData& b, const char* what) { b.checkAlive(what); }

void BitmapData::copyPixels(const BitmapData& src, const Rectangle& srcRect, const Point& destPoint) {
  checkAlive("copyPixels");
  src.checkAlive("copyPixels source");
  IntRect s = toIntRect(srcRect);
  // floor rather than a plain cast, which rounds towards zero: -0.5 must land on pixel -1, not 0.
  int dx = static_cast<int>(std::floor(destPoint.x)), dy = static_cast<int>(std::floor(destPoint.y));
  // Clip to the source, then the destination, moving both together.
  IntRect sc = clipRect(s, IntRect{0, 0, src.width_, src.height_});
  // What clipping removed on the left or top shifts the destination equally. A source x of -3
  // clipped to 0, aimed at 5, now lands at 8.
  dx += sc.x - s.x;
  dy += sc.y - s.y;
  IntRect d = clipRect(IntRect{dx, dy, sc.w, sc.h}, IntRect{0, 0, width_, height_});
  if (d.w <= 0 || d.h <= 0) return;
  // The reverse step: a destination x of -2 clipped to 0 starts reading 2 pixels further into the
  // source.
  int sx0 = sc.x + (d.x - dx), sy0 = sc.y + (d.y - dy);

  if (&src == this) {
    // Overlapping self-copy: read the source block first.
    std::vector<uint32_t> block;
    block.reserve(size_t(d.w) * d.h);
    for (int y = 0; y < d.h; ++y)
      for (int x = 0; x < d.w; ++x) block.push_back(argbAt(sx0 + x, sy0 + y));
    size_t i = 0;
    for (int y = 0; y < d.h; ++y)
      for (int x = 0; x < d.w; ++x) storeArgb(d.x + x, d.y + y, block[i++]);
    return;
  }
  // Rows can be copied as they are when the storages match, except from a transparent to an opaque
  // 32-bit bitmap, where storeArgb must force the alpha to 255. Opaque to transparent is fine, as
  // the source already holds 255.
  bool sameBytes = storage_ == src.storage_ && (storage_ != Storage::Argb32 || transparent_ || !src.transparent_);
  for (int y = 0; y < d.h; ++y) {
    if (sameBytes && storage_ == Storage::Argb32) {
      std::memcpy(argbRow(d.y + y) + d.x, src.argbRow(sy0 + y) + sx0, size_t(d.w) * 4);
    } else if (sameBytes) {
      std::memcpy(byteRow(d.y + y) + d.x, src.byteRow(sy0 + y) + sx0, size_t(d.w));
    } else {
      for (int x = 0; x < d.w; ++x) storeArgb(d.x + x, d.y + y, src.argbAt(sx0 + x, sy0 + y));
    }
  }
}

void BitmapData::save(const std::string& path, const std::string& format, double quality) const {
  // Encoding finishes before the file is written, so an encoder that throws leaves an existing
  // file alone.
  encode(format, quality).writeFile(path);
}

BitmapDataRef BitmapData::loadFromBytes(const ByteArray& bytes, MarkerCallback onMarker, std::string* error) {
  DecodeOptions options;
  options.onMarker = std::move(onMarker);
  return decode(bytes.data(), bytes.length(), options, error);
}

BitmapDataRef BitmapData::load(const std::string& path, MarkerCallback onMarker, std::string* error) {
  ByteArray bytes;
  try {
    // A file that cannot be read is reported like a failed decode: null, with the reason in *error
    // when given, and no exception.
    bytes = ByteArray::readFile(path);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  return loadFromBytes(bytes, std::move(onMarker), error);
}

}  // namespace nme
