#pragma once
// A bitmap in memory: headless, usable from any thread as long as one bitmap
// is used by one thread at a time.
//
// The pixels are kept straight (not premultiplied), so every pixel read and
// write is exact.  Storage by format: the 32-bit formats and pfRGB keep one
// 0xAARRGGBB value per pixel (opaque bitmaps hold alpha 255), pfAlpha keeps
// one alpha byte, pfLuma one grey byte.
//
// One-channel transfers between the one-byte bitmaps copy the byte: pfLuma
// and pfAlpha read of an alpha bitmap give its alpha, pfLuma of a grey bitmap
// its grey; pfAlpha of a grey (opaque) bitmap reads 255 and writing it
// changes nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/nme/ByteArray.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/PixelFormat.h"
#include "platform/nme/PixelMemory.h"
#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"

namespace nme {

class BitmapData;
class DisplayObject;
using BitmapDataRef = std::shared_ptr<BitmapData>;

// Called for each JPEG marker segment met while decoding: the marker code
// (0xFE for a comment, 0xE0..0xEF for APPn) and its payload without the
// length field.
using MarkerCallback = std::function<void(int code, const ByteArray& payload)>;

// Flags of the float plane transfers.
enum FloatFlags : int {
  TRANS_UNSCALED = 0,
  TRANS_ZERO_MEAN = 1,
  TRANS_128_MEAN = 2,
  FLOAT_128_MEAN = 2,
  TRANS_UNIT_SCALE = 4,
  FLOAT_UNIT_SCALE = 4,
  TRANS_STD_SCALE = 8,
  TRANS_STD = 9,
  TRANS_SWIZZLE_RGB = 16,
};

// The renderer's converted copy of a bitmap's pixels, remade when the
// bitmap's change count moved on.  Locked, because one shared read-only
// bitmap may be drawn by several threads at once.  Copies start empty.
struct RenderCacheSlot {
  RenderCacheSlot() = default;
  RenderCacheSlot(const RenderCacheSlot&) {}
  RenderCacheSlot& operator=(const RenderCacheSlot&) { return *this; }
  std::mutex mutex;
  std::shared_ptr<const void> value;
  uint64_t changeCount = ~uint64_t(0);
};

struct DecodeOptions {
  MarkerCallback onMarker;
  // JPEG only: decode at 1/scaleDenominator of the size (1, 2, 4 or 8).
  int scaleDenominator = 1;
  // When set, receives the image's own size (before the scale, after the
  // orientation) once the header is read, also when the pixels then fail.
  int* imageWidth = nullptr;
  int* imageHeight = nullptr;
  // JPEG only: read the header alone (the size above); answers no bitmap.
  // Other formats answer none and leave the size unset.
  bool sizeOnly = false;
};

class BitmapData {
 public:
  static constexpr uint32_t defaultFill = 0xFFFFFFFF;

  // A new bitmap filled with `fill` (an opaque bitmap ignores its alpha).
  // format: pfBGRA (default), pfRGBA, pfBGRPremA, pfRGBPremA, pfRGB (always
  // opaque), pfAlpha (always transparent) or pfLuma (always opaque).
  // Throws std::invalid_argument for a size that is not positive or too large
  // and for other formats.
  BitmapData(int width, int height, bool transparent = true, uint32_t fill = defaultFill,
             int format = pfDefault);
  static BitmapDataRef create(int width, int height, bool transparent = true,
                              uint32_t fill = defaultFill, int format = pfDefault) {
    return std::make_shared<BitmapData>(width, height, transparent, fill, format);
  }
  // True for a size a bitmap can have: positive, at most 2^20 pixels on a
  // side and 2^30 in all (any other size is refused by the constructors).
  static bool sizeAllowed(int64_t width, int64_t height);
  // A new bitmap whose pixels are not set, for writers that store every
  // pixel before anything reads one (the codecs); formats as above.
  struct UnsetPixels {};
  BitmapData(int width, int height, bool transparent, int format, UnsetPixels);
  static BitmapDataRef createUnset(int width, int height, bool transparent, int format) {
    return std::make_shared<BitmapData>(width, height, transparent, format, UnsetPixels{});
  }
  // A one-channel grey (pfLuma) bitmap, filled black.
  static BitmapDataRef createGrey(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool transparent() const { return transparent_; }
  int format() const { return format_; }
  Rectangle rect() const { return Rectangle(0, 0, width_, height_); }

  // Frees the pixels at once.  Any later pixel use throws std::logic_error
  // "BitmapData - used after dispose"; size and format stay readable.
  void dispose();
  bool isDisposed() const { return disposed_; }

  // ---- 32-bit ARGB values (byte shift 0 blue, 8 green, 16 red, 24 alpha)
  uint32_t getPixel32(int x, int y) const;  // 0 outside
  void setPixel32(int x, int y, uint32_t argb);  // ignored outside
  std::vector<uint32_t> getPixels() const { return getPixels(rect()); }
  // Row-major values of the rectangle, which must lie inside the bitmap.
  std::vector<uint32_t> getPixels(const Rectangle& r) const;
  void setPixels(std::span<const uint32_t> values) { setPixels(rect(), values); }
  void setPixels(const Rectangle& r, std::span<const uint32_t> values);
  void fillRect(const Rectangle& r, uint32_t argb);  // clipped

  // ---- byte planes: the whole bitmap in `format`, rows `rowStride` bytes
  // apart (0: packed), starting `byteOffset` bytes into the buffer.  The
  // buffer must hold it all (std::out_of_range otherwise).
  void getData(std::span<std::byte> buffer, int format, size_t byteOffset = 0, int rowStride = 0,
               int pixelSize = 1) const;
  void setData(std::span<const std::byte> buffer, int format, size_t byteOffset = 0,
               int rowStride = 0, int pixelSize = 1);

  // ---- float planes: one float per byte of the pixels in `format`, of the
  // rectangle (the whole bitmap when null); rowStride in bytes (0: packed).
  void getFloats32(std::span<std::byte> buffer, size_t byteOffset, int rowStride, int format,
                   int flags, double unused = 0, const Rectangle* rect = nullptr) const;
  void setFloats32(std::span<const std::byte> buffer, size_t byteOffset, int rowStride, int format,
                   int flags, double unused = 0, const Rectangle* rect = nullptr);

  // Plain copy of srcRect of src to destPoint, clipped to both bitmaps.
  void copyPixels(const BitmapData& src, const Rectangle& srcRect, const Point& destPoint);

  // Draws src in its own coordinates through the matrix (identity when null),
  // composited over this bitmap, limited to clipRect; smoothing: bilinear,
  // else nearest.  A pfAlpha target receives coverage times alpha only.
  // Colour transforms and blend modes are not supported by this kit.
  void draw(const BitmapData& src, const Matrix* matrix = nullptr, std::nullptr_t colorTransform = nullptr,
            std::nullptr_t blendMode = nullptr, const Rectangle* clipRect = nullptr, bool smoothing = false);
  // Draws a display object in its own coordinates (its own placement, alpha,
  // colour transform and visibility are ignored; its children's apply), then
  // through the matrix, composited over this bitmap and limited to clipRect.
  // A pfAlpha target receives coverage times alpha only; an opaque target
  // stays opaque.  Throws std::runtime_error when the rasteriser fails.
  void draw(const DisplayObject& source, const Matrix* matrix = nullptr,
            std::nullptr_t colorTransform = nullptr, std::nullptr_t blendMode = nullptr,
            const Rectangle* clipRect = nullptr, bool smoothing = false);

  // ---- codecs
  // PNG when format is exactly "png", otherwise JPEG at quality 0..1.  A
  // transparent bitmap writes PNG with alpha; pfAlpha and pfLuma bitmaps
  // write one grey channel (a JPEG drops alpha).
  ByteArray encode(const std::string& format, double quality = 0.9) const;
  // encode, then write the whole file.
  void save(const std::string& path, const std::string& format, double quality = 0.9) const;

  // Decodes JPEG or PNG data.  None when the data is not a decodable image,
  // its size is not positive, or it exceeds maxDecodePixels / maxDecodeSide;
  // the reason goes to *error when given.
  static BitmapDataRef loadFromBytes(const ByteArray& bytes, MarkerCallback onMarker = nullptr,
                                     std::string* error = nullptr);
  static BitmapDataRef load(const std::string& path, MarkerCallback onMarker = nullptr,
                            std::string* error = nullptr);
  static BitmapDataRef decode(const uint8_t* data, size_t size, const DecodeOptions& options,
                              std::string* error = nullptr);

  // Whether decoding turns photographs by their orientation tag (default true).
  static std::atomic<bool> respectExifOrientation;
  // Decoding limits, checked before any pixel memory is allocated.
  // 2^28 pixels (268 megapixels): the 200-megapixel photographs of phones
  // pass, and a 32-bit bitmap stays below 1 GiB.
  static std::atomic<int64_t> maxDecodePixels;
  static std::atomic<int> maxDecodeSide;  // 65535

  // ---- raw access for the codecs and renderers of this kit
  enum class Storage { Argb32, Alpha8, Luma8 };
  Storage storage() const { return storage_; }
  // Moves on whenever the pixels may have changed (every mutable pixel
  // access), so a renderer knows to read them again.
  uint64_t changeCount() const { return changes_.value.load(std::memory_order_relaxed); }
  void noteChanged() { changes_.bump(); }
  RenderCacheSlot& renderCache() const { return renderCache_; }
  // Mutable rows count as a change.
  uint32_t* argbRow(int y);  // Argb32 storage
  const uint32_t* argbRow(int y) const;
  uint8_t* byteRow(int y);  // Alpha8 / Luma8 storage
  const uint8_t* byteRow(int y) const;
  // The pixel as straight ARGB (checked by the caller to be inside).
  uint32_t argbAt(int x, int y) const;
  // Stores a straight ARGB value in the storage's form.
  void storeArgb(int x, int y, uint32_t argb);

 private:
  friend void bitmapReadRow(const BitmapData&, int, int, int, int, uint8_t*);
  friend void bitmapWriteRow(BitmapData&, int, int, int, int, const uint8_t*);
  friend void bitmapCheckAlive(const BitmapData&, const char*);
  void checkAlive(const char* what) const;
  // One row of pixels [x0, x0+n) in `format` bytes, and back.
  void readRow(int y, int x0, int n, int format, uint8_t* out) const;
  void writeRow(int y, int x0, int n, int format, const uint8_t* in);

  int width_ = 0;
  int height_ = 0;
  bool transparent_ = true;
  int format_ = pfDefault;
  Storage storage_ = Storage::Argb32;
  bool disposed_ = false;
  PixelVector<uint32_t> argb_;
  PixelVector<uint8_t> bytes_;
  // Written by the one thread using the bitmap; atomic so that readers of a
  // shared read-only bitmap on other threads stay clean.
  struct ChangeCounter {
    std::atomic<uint64_t> value{0};
    ChangeCounter() = default;
    ChangeCounter(const ChangeCounter& o) : value(o.value.load(std::memory_order_relaxed)) {}
    ChangeCounter& operator=(const ChangeCounter& o) {
      value.store(o.value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return *this;
    }
    void bump() { value.store(value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  };
  ChangeCounter changes_;
  mutable RenderCacheSlot renderCache_;
};

}  // namespace nme
