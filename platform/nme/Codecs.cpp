/*
 * Picks an image codec and guards what goes into it. Decoding goes by the leading bytes of the
 * data, never by a name, and passes the work to the PNG or JPEG decoder; encoding goes by the
 * format name. The helpers check a picture's size against the adjustable limits and dig the
 * orientation out of an EXIF block. Failures to decode come back as a null bitmap with an optional
 * message.
 */
#include "platform/nme/Codecs.h"

#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace nme {

namespace codec {

// The limits are loaded on each call, so a change applies to the next picture. Sides are checked
// before the product, which is therefore formed only from positive sides within the side limit.
bool sizeAllowed(int64_t width, int64_t height, std::string* error) {
  auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (width <= 0 || height <= 0)
    return refuse("Image has no pixels: " + std::to_string(width) + " x " + std::to_string(height));
  int64_t side = BitmapData::maxDecodeSide.load();
  if (width > side || height > side)
    return refuse("Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                  " (limit " + std::to_string(side) + " per side)");
  int64_t pixels = BitmapData::maxDecodePixels.load();
  if (width * height > pixels)
    return refuse("Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                  " (limit " + std::to_string(pixels) + " pixels)");
  return true;
}

namespace {
uint32_t read16(const uint8_t* p, bool le) { return le ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]; }
// The casts matter: a byte of 0x80 or more shifted by 24 as a plain int would not fit.
uint32_t read32(const uint8_t* p, bool le) {
  return le ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24)
            : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
}  // namespace

// Falls back to 1, upright, whenever the block is too short, malformed or lacks the tag. Offsets
// inside the block count from the TIFF header at t, not from p.
int exifOrientation(const uint8_t* p, size_t n) {
  // "Exif\0\0", then a TIFF header and IFD0.
  if (n < 14 || std::string_view(reinterpret_cast<const char*>(p), 6) != std::string_view("Exif\0\0", 6)) return 1;
  const uint8_t* t = p + 6;
  size_t tn = n - 6;
  bool le;
  if (t[0] == 'I' && t[1] == 'I') le = true;
  else if (t[0] == 'M' && t[1] == 'M') le = false;
  else return 1;
  uint32_t ifd = read32(t + 4, le);
  // The first test keeps tn - ifd from wrapping; the second leaves room for the two-byte entry
  // count.
  if (ifd > tn || tn - ifd < 2) return 1;
  uint32_t count = read16(t + ifd, le);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each after the count: with ifd 8 they start at 10, 22, 34. The count
    // comes from the data, so each entry is checked against the end.
    size_t e = size_t(ifd) + 2 + size_t(i) * 12;
    if (e + 12 > tn) return 1;
    if (read16(t + e, le) == 0x0112) {
      // A 16-bit value sits at the start of the four-byte value field in either byte order.
      uint32_t v = read16(t + e + 8, le);
      return v >= 1 && v <= 8 ? int(v) : 1;
    }
  }
  return 1;
}

}  // namespace codec

BitmapDataRef BitmapData::decode(const uint8_t* data, size_t size, const DecodeOptions& options,
                                 std::string* error) {
  auto fail = [&](const std::string& why) -> BitmapDataRef {
    if (error) *error = why;
    return nullptr;
  };
  if (size >= 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
    return options.sizeOnly ? nullptr : codec::decodePng(data, size, error);
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    int denom = options.scaleDenominator;
    if (denom != 1 && denom != 2 && denom != 4 && denom != 8)
      return fail("Unsupported scale 1/" + std::to_string(denom));
    bool wantOrientation = respectExifOrientation.load();
    std::vector<codec::Marker> markers;
    int orientation = 1, width = 0, height = 0;
    BitmapDataRef b = codec::decodeJpeg(data, size, denom, options.onMarker ? &markers : nullptr,
                                        wantOrientation, &orientation, error, &width, &height,
                                        options.sizeOnly);
    // Orientations 5 to 8 turn the image a quarter.
    if (wantOrientation && orientation >= 5 && orientation <= 8) std::swap(width, height);
    // Reported even if the pixels failed and b is null. A 4000 x 3000 header with orientation 6 is
    // reported as 3000 x 4000.
    if (options.imageWidth) *options.imageWidth = width;
    if (options.imageHeight) *options.imageHeight = height;
    // The markers are handed over outside the decoder, so a callback may throw.
    for (const codec::Marker& m : markers) options.onMarker(m.code, ByteArray(m.payload));
    return b;
  }
  return fail(size == 0 ? "No image data" : "Unknown image format");
}

ByteArray BitmapData::encode(const std::string& format, double quality) const {
  checkAlive("encode");
  if (format == "png") return codec::encodePng(*this);
  if (!(quality >= 0)) quality = 0;  // NaN too
  if (quality > 1) quality = 1;
  // JPEG quality runs from 1 to 100 here: 0.5 gives 50, while 0.004 rounds to 0 and is raised to
  // 1.
  int q = static_cast<int>(std::lround(quality * 100));
  return codec::encodeJpeg(*this, q < 1 ? 1 : q);
}

}  // namespace nme
