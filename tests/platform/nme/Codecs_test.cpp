/*
 * Encodes generated bitmaps to PNG or JPEG, decodes them again and compares: PNG must come back
 * exactly, JPEG within an error bound. Where the encoder cannot make the input needed, helpers
 * build it, by writing an interlaced PNG through libpng or by splicing a marker segment into a
 * finished JPEG. Other tests damage or rewrite encoded bytes and expect no bitmap and a message
 * instead of a crash or a huge allocation. The Exif switch is shared by the process, so the test
 * that changes it restores it.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"

namespace nme {
namespace {

// A smooth gradient with detail, so JPEG quality shows.
BitmapDataRef pattern(int w, int h, bool transparent = false) {
  auto b = BitmapData::create(w, h, transparent, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Width and height must be at least 2, or the division is by zero. Blue has no mask, so x +
      // y may reach at most 127 before it spills into green; the 64 x 48 pattern peaks at (63 +
      // 47) * 2 = 220.
      uint32_t r = x * 255 / (w - 1), g = y * 255 / (h - 1), bl = (x + y) * 2;
      uint32_t a = transparent ? (x * 7 + y * 3) & 0xFF : 255;
      b->setPixel32(x, y, (a << 24) | (r << 16) | (g << 8) | bl);
    }
  return b;
}

// Averages the absolute difference over red, green and blue and leaves alpha out. Both bitmaps
// must have the same size, because the loop runs over a's pixels and indexes b's with the same
// number.
double meanError(const BitmapData& a, const BitmapData& b) {
  double sum = 0;
  auto pa = a.getPixels(), pb = b.getPixels();
  for (size_t i = 0; i < pa.size(); ++i)
    for (int s = 0; s < 24; s += 8) sum += std::abs(int((pa[i] >> s) & 0xFF) - int((pb[i] >> s) & 0xFF));
  return sum / (pa.size() * 3.0);
}

// Inserts a marker segment right after the JPEG's start-of-image marker.
ByteArray withSegment(const ByteArray& jpeg, int code, const std::string& payload) {
  ByteArray out;
  out.bytes.assign(jpeg.bytes.begin(), jpeg.bytes.begin() + 2);
  // A JPEG segment length counts its own two bytes but not the marker, and is stored high byte
  // first. A 32-byte payload gives 34, written as 00 22. Two bytes limit the payload to 65533.
  size_t len = payload.size() + 2;
  out.bytes.insert(out.bytes.end(), {0xFF, uint8_t(code), uint8_t(len >> 8), uint8_t(len & 0xFF)});
  out.bytes.insert(out.bytes.end(), payload.begin(), payload.end());
  out.bytes.insert(out.bytes.end(), jpeg.bytes.begin() + 2, jpeg.bytes.end());
  return out;
}

TEST(Codecs, PngRoundTripIsExact) {
  for (bool transparent : {false, true}) {
    auto b = pattern(17, 9, transparent);
    ByteArray png = b->encode("png");
    ASSERT_GT(png.length(), 8u);
    // Byte 0 of the PNG signature is 0x89, so the readable letters start at index 1.
    EXPECT_EQ(png[1], 'P');
    std::string error;
    auto d = BitmapData::loadFromBytes(png, nullptr, &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->transparent(), transparent);
    EXPECT_EQ(d->getPixels(), b->getPixels());
  }
}

// An Adam7-interlaced PNG of the pixels (8-bit RGB or RGBA), written
// with libpng's own writer.
ByteArray interlacedPng(const std::vector<uint32_t>& argb, int w, int h, bool alpha) {
  ByteArray out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands the output over in pieces; the callback finds the ByteArray again through the io
  // pointer and appends each piece.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<ByteArray*>(png_get_io_ptr(p));
        o->bytes.insert(o->bytes.end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const int channels = alpha ? 4 : 3;
  std::vector<uint8_t> bytes(size_t(w) * h * channels);
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) {
    // The row pointers point into bytes, which must keep its size from here on.
    rows[y] = bytes.data() + size_t(y) * w * channels;
    for (int x = 0; x < w; ++x) {
      const uint32_t v = argb[size_t(y) * w + x];
      uint8_t* p = rows[y] + x * channels;
      // The pixel value holds alpha in its top byte, while PNG wants red, green, blue and then
      // alpha.
      p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v);
      if (alpha) p[3] = uint8_t(v >> 24);
    }
  }
  // libpng keeps these pointers and does not copy the pixels, so rows and bytes must live until
  // png_write_png returns.
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Every pixel of an interlaced file comes from the file, with or without
// alpha (the decoder writes the bitmap without filling it first).
TEST(Codecs, InterlacedPngDecodesEveryPixel) {
  for (bool alpha : {false, true}) {
    // Neither 13 nor 11 is a multiple of 8, so the image ends partway through Adam7's 8 x 8 tiles,
    // and the passes have uneven widths and heights.
    const auto b = pattern(13, 11, alpha);
    const std::vector<uint32_t> want = b->getPixels();
    const ByteArray png = interlacedPng(want, 13, 11, alpha);
    std::string error;
    const auto d = BitmapData::decode(png.data(), png.length(), DecodeOptions{}, &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->transparent(), alpha);
    EXPECT_EQ(d->getPixels(), want) << (alpha ? "RGBA" : "RGB");
  }
}

TEST(Codecs, MaskSavesAsGreyPng) {
  BitmapData mask(3, 1, true, 0, pfAlpha);
  mask.setPixel32(1, 0, 0x80000000);
  auto d = BitmapData::loadFromBytes(mask.encode("png"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->transparent());
  // The mask's alpha becomes the grey level: 0x80 comes back as opaque 0x808080, and the untouched
  // pixels as black.
  EXPECT_EQ(d->getPixels(), (std::vector<uint32_t>{0xFF000000, 0xFF808080, 0xFF000000}));
}

TEST(Codecs, OnlyExactPngTextSelectsPng) {
  auto b = pattern(8, 8);
  for (const char* f : {"PNG", "jpg", "", "png "}) {
    ByteArray data = b->encode(f);
    // FF D8 is the JPEG start-of-image marker, so each of these format texts falls through to
    // JPEG.
    EXPECT_EQ(data[0], 0xFF) << f;
    EXPECT_EQ(data[1], 0xD8) << f;
  }
}

TEST(Codecs, JpegRoundTripFollowsQuality) {
  auto b = pattern(64, 48);
  ByteArray low = b->encode("jpg", 0.2), high = b->encode("jpg", 0.95);
  EXPECT_LT(low.length(), high.length());
  auto dl = BitmapData::loadFromBytes(low), dh = BitmapData::loadFromBytes(high);
  ASSERT_TRUE(dl && dh);
  EXPECT_EQ(dh->width(), 64);
  EXPECT_EQ(dh->height(), 48);
  EXPECT_FALSE(dh->transparent());
  EXPECT_LT(meanError(*b, *dh), 4.0);
  // The absolute bound alone could pass with quality ignored; this ties a higher quality to a
  // smaller error.
  EXPECT_LT(meanError(*b, *dh), meanError(*b, *dl));
  // Default quality is 0.9, between the two.
  size_t def = b->encode("jpg").length();
  EXPECT_GT(def, low.length());
  EXPECT_LT(def, high.length());
  // A grey bitmap writes a one-channel JPEG.
  auto grey = BitmapData::createGrey(16, 16);
  auto dg = BitmapData::loadFromBytes(grey->encode("jpg"));
  ASSERT_TRUE(dg);
  EXPECT_EQ(dg->getPixel32(3, 3), 0xFF000000u);
}

TEST(Codecs, ScaledJpegDecode) {
  auto b = pattern(64, 48);
  ByteArray jpg = b->encode("jpg", 0.9);
  // Both sides divide evenly by each of these, down to 8 x 6 at 8, so the expected sizes involve
  // no rounding.
  for (int denom : {1, 2, 4, 8}) {
    DecodeOptions o;
    o.scaleDenominator = denom;
    int width = 0, height = 0;
    o.imageWidth = &width;
    o.imageHeight = &height;
    auto d = BitmapData::decode(jpg.data(), jpg.length(), o);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width(), 64 / denom);
    EXPECT_EQ(d->height(), 48 / denom);
    EXPECT_EQ(width, 64) << "the image's own size";
    EXPECT_EQ(height, 48);
  }
  // The header alone: the size, no pixels; a PNG gives neither.
  for (const char* format : {"jpg", "png"}) {
    ByteArray bytes = format == std::string("jpg") ? jpg : b->encode(format);
    DecodeOptions header;
    header.sizeOnly = true;
    int width = 0, height = 0;
    header.imageWidth = &width;
    header.imageHeight = &height;
    // A size-only decode returns no bitmap even when it succeeds, so a caller has to look at the
    // width and height. For the PNG they keep the zeros set above.
    EXPECT_FALSE(BitmapData::decode(bytes.data(), bytes.length(), header)) << format;
    EXPECT_EQ(width, format == std::string("jpg") ? 64 : 0) << format;
    EXPECT_EQ(height, format == std::string("jpg") ? 48 : 0) << format;
  }
  DecodeOptions bad;
  // The denominators accepted above are powers of two; 3 is refused and not rounded to a
  // neighbour.
  bad.scaleDenominator = 3;
  EXPECT_FALSE(BitmapData::decode(jpg.data(), jpg.length(), bad));
}

TEST(Codecs, DamagedOrTruncatedDataAnswersNone) {
  auto b = pattern(32, 32);
  for (const char* format : {"png", "jpg"}) {
    ByteArray good = b->encode(format);
    // (A PNG cut only inside its closing chunk still holds the whole image.)
    for (size_t keep : {size_t(0), size_t(3), size_t(20), good.length() / 2, good.length() - 16}) {
      // Keeps the first bytes only. PNG's closing chunk is 12 bytes long, so dropping 16 also cuts
      // the checksum of the chunk before it.
      ByteArray cut(good.data(), keep);
      std::string error;
      EXPECT_FALSE(BitmapData::loadFromBytes(cut, nullptr, &error)) << format << " " << keep << "/" << good.length();
      EXPECT_FALSE(error.empty());
    }
    // Flipped bytes in the middle: decoders must not crash; PNG's checksums catch it.
    for (int seed = 0; seed < 20; ++seed) {
      ByteArray bad = good;
      std::srand(seed);
      // The first 20 bytes stay intact, so the data is still recognised as its format and the
      // damage reaches the decoder proper.
      for (int k = 0; k < 8; ++k) bad[20 + std::rand() % (bad.length() - 20)] ^= 0x5A;
      auto d = BitmapData::loadFromBytes(bad);
      // JPEG has no checksums, so damaged data may still decode to some picture; only the absence
      // of a crash counts there.
      if (std::string(format) == "png") {
        EXPECT_FALSE(d);
      }
    }
  }
  EXPECT_FALSE(BitmapData::loadFromBytes(ByteArray::fromString("GIF89a....")));
  EXPECT_FALSE(BitmapData::load("/nonexistent/file.jpg"));
}

TEST(Codecs, HugeDimensionsRefusedBeforeAllocation) {
  // A JPEG whose frame header claims 60000 x 60000.
  ByteArray jpg = pattern(16, 16)->encode("jpg");
  // Looks for the baseline frame header, FF C0. After the marker come two length bytes and one
  // precision byte, so the height sits at i + 5 and the width at i + 7, both high byte first; EA
  // 60 is 60000. The loop bound keeps i + 8 inside the data.
  for (size_t i = 2; i + 9 < jpg.length(); ++i) {
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = 0xEA, jpg[i + 6] = 0x60, jpg[i + 7] = 0xEA, jpg[i + 8] = 0x60;
      break;
    }
  }
  std::string error;
  EXPECT_FALSE(BitmapData::loadFromBytes(jpg, nullptr, &error));
  EXPECT_NE(error.find("Image too large: 60000 x 60000"), std::string::npos) << error;

  // A PNG claiming 20000 x 20000 (checksum mended so only the size is wrong).
  ByteArray png = pattern(16, 16)->encode("png");
  // Skips the 8-byte signature and the 4-byte chunk length. From here the type takes bytes 0 to 3,
  // the width 4 to 7 and the height 8 to 11; 4E 20 is 20000.
  uint8_t* ihdr = png.data() + 12;  // "IHDR" then width and height
  ihdr[4] = 0, ihdr[5] = 0, ihdr[6] = 0x4E, ihdr[7] = 0x20;
  ihdr[8] = 0, ihdr[9] = 0, ihdr[10] = 0x4E, ihdr[11] = 0x20;
  // A PNG checksum covers the chunk type and its data but not the length: 4 + 13 = 17 bytes. It is
  // stored right after them, high byte first.
  uint32_t crc = crc32(0, ihdr, 17);
  ihdr[17] = crc >> 24, ihdr[18] = crc >> 16, ihdr[19] = crc >> 8, ihdr[20] = crc;
  error.clear();
  EXPECT_FALSE(BitmapData::loadFromBytes(png, nullptr, &error));
  EXPECT_NE(error.find("Image too large: 20000 x 20000"), std::string::npos) << error;
}

TEST(Codecs, CommentMarkerReachesCallback) {
  std::string text = "p,q,2,0,0,0,0,10.5,20,100,5,900,80,7,880";
  // The closing zero byte belongs to the payload, and the comparison below expects it to reach the
  // callback too.
  std::string payload = text + '\0';
  ByteArray jpg = withSegment(pattern(16, 16)->encode("jpg"), 0xFE, payload);
  std::vector<std::pair<int, std::string>> seen;
  auto d = BitmapData::loadFromBytes(jpg, [&](int code, const ByteArray& bytes) {
    seen.emplace_back(code, bytes.toString());
  });
  ASSERT_TRUE(d);
  bool found = false;
  // The callback may also see other markers of the file, so the comment is searched for and not
  // expected at a fixed place.
  for (auto& [code, bytes] : seen)
    if (code == 0xFE) {
      EXPECT_EQ(bytes, payload);
      found = true;
    }
  EXPECT_TRUE(found);
  // A throwing callback leaves nothing behind (checked under the sanitizers).
  EXPECT_THROW(BitmapData::loadFromBytes(jpg, [](int, const ByteArray&) { throw std::runtime_error("x"); }),
               std::runtime_error);
}

std::string exifOrientationSegment(int orientation) {
  // The explicit lengths are needed because the literals contain zero bytes, at the first of which
  // a plain string constructor would stop.
  std::string s("Exif\0\0", 6);
  s += std::string("II*\0\x08\0\0\0", 8);          // little-endian TIFF, IFD0 at 8
  s += std::string("\x01\0", 2);                   // one entry
  s += std::string("\x12\x01\x03\0\x01\0\0\0", 8);  // orientation, SHORT, count 1
  // The value field is four bytes wide. A little-endian SHORT uses the first two, so the
  // orientation goes in the first byte and zeros fill the rest.
  s += char(orientation);
  s += std::string("\0\0\0", 3);
  s += std::string("\0\0\0\0", 4);  // no next IFD
  return s;
}

TEST(Codecs, ExifOrientation) {
  auto b = pattern(32, 16);
  ByteArray jpg = withSegment(b->encode("jpg", 0.95), 0xE1, exifOrientationSegment(6));
  bool saved = BitmapData::respectExifOrientation;
  BitmapData::respectExifOrientation = false;
  auto asStored = BitmapData::loadFromBytes(jpg);
  BitmapData::respectExifOrientation = true;
  auto turned = BitmapData::loadFromBytes(jpg);
  // Restored before the ASSERT below, which leaves the test on failure and would otherwise carry
  // the changed setting into later tests.
  BitmapData::respectExifOrientation = saved;
  ASSERT_TRUE(asStored && turned);
  EXPECT_EQ(asStored->width(), 32);
  EXPECT_EQ(asStored->height(), 16);
  // Orientation 6: turned a quarter clockwise for display.
  EXPECT_EQ(turned->width(), 16);
  EXPECT_EQ(turned->height(), 32);
  // A stored pixel (x, y) moves to (15 - y, x): (0, 0) goes to the top right and (31, 15) to the
  // bottom left. Both bitmaps come from the same JPEG bytes, so the colours match exactly.
  EXPECT_EQ(turned->getPixel32(15, 0), asStored->getPixel32(0, 0));
  EXPECT_EQ(turned->getPixel32(0, 31), asStored->getPixel32(31, 15));
}

TEST(Codecs, SaveWritesTheFile) {
  auto b = pattern(8, 8);
  std::string path = testing::TempDir() + "nme_save_test.png";
  b->save(path, "png");
  auto d = BitmapData::load(path);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->getPixels(), b->getPixels());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace nme
