#pragma once
// The image codecs behind BitmapData's decode and encode (internal).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"

namespace nme::codec {

struct Marker {
  int code;
  std::vector<uint8_t> payload;
};

// Checked before pixel memory is allocated.
bool sizeAllowed(int64_t width, int64_t height, std::string* error);

BitmapDataRef decodePng(const uint8_t* data, size_t size, std::string* error);
// Markers met are appended to `markers` when it is not null (also when the
// pixels then fail to decode); with `wantOrientation` the picture is turned
// by its EXIF tag as it is decoded, and `orientation` receives the tag (1
// when none);
// `imageWidth` and `imageHeight` the size in the header (0 when none was read);
// with `sizeOnly` nothing past the header is read (no bitmap).
BitmapDataRef decodeJpeg(const uint8_t* data, size_t size, int scaleDenominator,
                         std::vector<Marker>* markers, bool wantOrientation, int* orientation,
                         std::string* error, int* imageWidth = nullptr, int* imageHeight = nullptr,
                         bool sizeOnly = false);

ByteArray encodePng(const BitmapData& b);
ByteArray encodeJpeg(const BitmapData& b, int quality);

// The orientation value (1..8) of an EXIF APP1 payload, 1 when absent.
int exifOrientation(const uint8_t* payload, size_t size);

}  // namespace nme::codec
