// PNG through libpng's simplified interface (its errors stay inside libpng).

#include <png.h>

#include <vector>

#include "platform/nme/Codecs.h"

namespace nme::codec {

BitmapDataRef decodePng(const uint8_t* data, size_t size, std::string* error) {
  auto fail = [&](const std::string& why) -> BitmapDataRef {
    if (error) *error = "PNG: " + why;
    return nullptr;
  };
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) {
    std::string why = img.message;
    png_image_free(&img);
    return fail(why);
  }
  if (!sizeAllowed(img.width, img.height, error)) {
    png_image_free(&img);
    return nullptr;
  }
  bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  img.format = PNG_FORMAT_BGRA;  // the 32-bit ARGB value in memory
  // 16-bit samples without a gAMA or sRGB chunk are sRGB like 8-bit ones
  // (libpng would take them for linear light and brighten the mid-tones).
  img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  BitmapDataRef b;
  try {
    // libpng writes every pixel (a failed read drops the bitmap).
    b = BitmapData::createUnset(int(img.width), int(img.height), alpha, pfBGRA);
  } catch (const std::exception& e) {
    png_image_free(&img);
    return fail(e.what());
  }
  if (!png_image_finish_read(&img, nullptr, b->argbRow(0), 0, nullptr)) {
    std::string why = img.message;
    png_image_free(&img);
    return fail(why);
  }
  png_image_free(&img);
  return b;
}

ByteArray encodePng(const BitmapData& b) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(b.width());
  img.height = png_uint_32(b.height());
  std::vector<uint8_t> packed;
  const void* pixels;
  if (b.storage() != BitmapData::Storage::Argb32) {
    img.format = PNG_FORMAT_GRAY;  // an alpha mask or grey bitmap: one grey channel
    pixels = b.byteRow(0);
  } else if (b.transparent()) {
    img.format = PNG_FORMAT_BGRA;
    pixels = b.argbRow(0);
  } else {
    img.format = PNG_FORMAT_RGB;
    packed.resize(size_t(b.width()) * b.height() * 3);
    uint8_t* o = packed.data();
    for (int y = 0; y < b.height(); ++y) {
      const uint32_t* row = b.argbRow(y);
      for (int x = 0; x < b.width(); ++x, o += 3) encodePixel(pfRGB, row[x], o);
    }
    pixels = packed.data();
  }
  png_alloc_size_t bytes = 0;
  if (!png_image_write_to_memory(&img, nullptr, &bytes, 0, pixels, 0, nullptr))
    throw std::runtime_error(std::string("encode png - ") + img.message);
  ByteArray out(bytes);
  if (!png_image_write_to_memory(&img, out.data(), &bytes, 0, pixels, 0, nullptr))
    throw std::runtime_error(std::string("encode png - ") + img.message);
  out.bytes.resize(bytes);
  return out;
}

}  // namespace nme::codec
