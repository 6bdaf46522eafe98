// Photographs written by another encoder (data/photos, made by
// make_photos.py there): each decodes to the pixels that encoder's own
// decoder gives, as the application reads them (orientation tags ignored);
// damaged ones, other sample precisions and sizes past the limit give none,
// with a reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/nme/BitmapData.h"

namespace nme {
namespace {

const std::string kPhotos = std::string(NME_TEST_DATA) + "/photos/";

// The application reads photographs as stored.
class PhotosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedOrientation = BitmapData::respectExifOrientation;
    BitmapData::respectExifOrientation = false;
  }
  void TearDown() override { BitmapData::respectExifOrientation = savedOrientation; }
  bool savedOrientation = true;
};

// The largest difference of one channel (alpha included) between the
// bitmap and the reference decode (8-bit RGBA, rows top to bottom).
int largestDifference(const BitmapData& b, const ByteArray& rgba) {
  int worst = 0;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      const uint32_t argb = b.getPixel32(x, y);
      const uint8_t* ref = rgba.data() + (size_t(y) * b.width() + x) * 4;
      const int ours[4] = {int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF), int(argb >> 24)};
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(ours[c] - int(ref[c])));
    }
  return worst;
}

TEST_F(PhotosTest, EveryVariantGivesTheReferencePixels) {
  struct Case {
    const char* name;
    int width, height;
    bool transparent;
    int tolerance;  // per channel
  } cases[] = {
      {"baseline-420.jpg", 21, 13, false, 2},
      {"baseline-422.jpg", 21, 13, false, 2},
      {"baseline-444.jpg", 21, 13, false, 2},
      {"progressive.jpg", 21, 13, false, 2},
      {"optimized.jpg", 21, 13, false, 2},
      {"grey.jpg", 21, 13, false, 2},
      {"cmyk.jpg", 21, 13, false, 2},
      {"exif-6.jpg", 21, 13, false, 2},         // turned by its tag for display; read as stored
      {"trailing-junk.jpg", 21, 13, false, 2},  // a second picture and junk after the end
      {"restarts.jpg", 37, 21, false, 0},       // a restart marker after every block
      {"padded.jpg", 21, 13, false, 2},         // stray bytes between segments
      {"rgb.png", 21, 13, false, 0},
      {"rgba.png", 21, 13, true, 0},
      {"grey.png", 21, 13, false, 0},
      {"grey-alpha.png", 21, 13, true, 0},
      {"palette.png", 21, 13, false, 0},
      {"palette-transparent.png", 21, 13, true, 0},
      {"one-bit.png", 21, 13, false, 0},
      {"rgb16.png", 21, 13, false, 1},
      {"rgba16.png", 21, 13, true, 1},
      {"grey16.png", 21, 13, false, 1},
      {"grey-alpha16.png", 21, 13, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const BitmapDataRef b = BitmapData::load(kPhotos + c.name, nullptr, &error);
    if (!b) {
      ADD_FAILURE() << error;
      continue;
    }
    EXPECT_EQ(b->width(), c.width);
    EXPECT_EQ(b->height(), c.height);
    EXPECT_EQ(b->transparent(), c.transparent);
    const ByteArray reference = ByteArray::readFile(kPhotos + c.name + ".rgba");
    if (b->width() != c.width || b->height() != c.height || reference.length() != size_t(c.width) * c.height * 4)
      continue;
    EXPECT_LE(largestDifference(*b, reference), c.tolerance);
  }
}

// The ink picture tagged "turned a quarter clockwise", read with the tag
// applied: each stored pixel lands turned, in colour.
TEST_F(PhotosTest, InkIsTurnedIntoColourWhenThePictureIsTurnedToo) {
  BitmapData::respectExifOrientation = true;
  ByteArray jpeg = ByteArray::readFile(kPhotos + "cmyk.jpg");
  const std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 32);
  const uint8_t head[] = {0xFF, 0xE1, 0, uint8_t(exif.size() + 2)};
  jpeg.bytes.insert(jpeg.bytes.begin() + 2, exif.begin(), exif.end());
  jpeg.bytes.insert(jpeg.bytes.begin() + 2, std::begin(head), std::end(head));
  std::string error;
  const BitmapDataRef turned = BitmapData::loadFromBytes(jpeg, nullptr, &error);
  ASSERT_TRUE(turned) << error;
  ASSERT_EQ(turned->width(), 13);
  ASSERT_EQ(turned->height(), 21);
  // Stored back upright (a quarter anticlockwise) it is the reference.
  auto upright = BitmapData::create(21, 13, false, 0);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 21; ++x) upright->setPixel32(x, y, turned->getPixel32(12 - y, x));
  EXPECT_LE(largestDifference(*upright, ByteArray::readFile(kPhotos + "cmyk.jpg.rgba")), 2);
}

// Files cut short or empty give no picture and say why, whoever wrote them.
TEST_F(PhotosTest, DamagedVariantsGiveNoPicture) {
  struct Case {
    const char* name;
    size_t cut;  // bytes taken off the end
  } cases[] = {{"baseline-420.jpg", 3},  {"baseline-420.jpg", 300}, {"progressive.jpg", 3},
               {"progressive.jpg", 200}, {"restarts.jpg", 20},      {"cmyk.jpg", 100},
               {"rgba16.png", 40},       {"palette.png", 30},       {"rgb.png", 114}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " less " + std::to_string(c.cut));
    ByteArray bytes = ByteArray::readFile(kPhotos + c.name);
    ASSERT_GE(bytes.length(), c.cut);
    bytes.bytes.resize(bytes.length() - c.cut);
    std::string error;
    EXPECT_FALSE(BitmapData::loadFromBytes(bytes, nullptr, &error));
    EXPECT_FALSE(error.empty());
  }
}

// The bytes of the file less its last two, the end marker.
ByteArray withoutEndMarker(const std::string& name) {
  ByteArray bytes = ByteArray::readFile(kPhotos + name);
  EXPECT_EQ(bytes[bytes.length() - 2], 0xFF);
  EXPECT_EQ(bytes[bytes.length() - 1], 0xD9);
  bytes.bytes.resize(bytes.length() - 2);
  return bytes;
}

bool samePixels(const BitmapData& a, const BitmapData& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.getPixel32(x, y) != b.getPixel32(x, y)) return false;
  return true;
}

// A changed file decodes at 1/scale to the untouched file's pixels.
void expectDecodesLike(const ByteArray& changed, const ByteArray& untouched, int scale) {
  DecodeOptions options;
  options.scaleDenominator = scale;
  const BitmapDataRef expected = BitmapData::decode(untouched.data(), untouched.length(), options);
  std::string error;
  const BitmapDataRef read = BitmapData::decode(changed.data(), changed.length(), options, &error);
  ASSERT_TRUE(expected);
  ASSERT_TRUE(read) << error;
  EXPECT_TRUE(samePixels(*read, *expected));
}

// A photograph whose data is whole but whose end marker is missing (a copy
// that lost its last bytes, some cameras' files) reads as if it had one,
// at every scale, like a PNG that lacks only its closing chunk.
TEST_F(PhotosTest, APhotographLackingOnlyItsEndMarkerReadsWhole) {
  for (const char* name : {"baseline-420.jpg", "baseline-422.jpg", "baseline-444.jpg", "progressive.jpg",
                           "optimized.jpg", "grey.jpg", "cmyk.jpg", "exif-6.jpg", "restarts.jpg"}) {
    for (int scale : {1, 2, 8}) {
      SCOPED_TRACE(std::string(name) + " at 1/" + std::to_string(scale));
      expectDecodesLike(withoutEndMarker(name), ByteArray::readFile(kPhotos + name), scale);
    }
  }
}

// Data cut short anywhere before the end marker gives no picture and says
// why: inside a segment, at a restart marker, and after a complete
// progressive scan, where the decoder itself sees no cut.
TEST_F(PhotosTest, DataCutAnywhereBeforeTheEndMarkerGivesNoPicture) {
  for (const char* name : {"baseline-420.jpg", "progressive.jpg", "restarts.jpg", "cmyk.jpg", "grey.jpg"}) {
    const ByteArray whole = ByteArray::readFile(kPhotos + name);
    int read = 0;
    for (size_t keep = 0; keep + 2 < whole.length(); ++keep) {
      const ByteArray cut(whole.data(), keep);
      std::string error;
      if (BitmapData::loadFromBytes(cut, nullptr, &error) && read++ < 3) ADD_FAILURE() << name << " cut to " << keep;
      if (error.empty() && read++ < 3) ADD_FAILURE() << name << " cut to " << keep << " gives no reason";
    }
  }
}

// Where the first scan header (0xFF 0xDA) of a JPEG begins.
size_t scanHeader(const ByteArray& jpeg) {
  size_t at = 2;
  while (at + 4 < jpeg.length() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)) ++at;
  return at;
}

// Some phones (several Samsung models among them) write the scan header of
// a sequential photograph with spectral and approximation bytes that only a
// progressive file may hold, most often all zero.  A sequential decode
// never reads them, so the picture is whole: it reads like the same file
// with the bytes as they should be, at every scale, as other viewers show
// it.  It was refused as damaged ("Invalid SOS parameters").
TEST_F(PhotosTest, PhonePhotographsWithOddScanHeaderBytesReadWhole) {
  struct Bytes {
    uint8_t ss, se, ahAl;
  } odd[] = {{0, 0, 0}, {0, 0x3F, 0x11}, {1, 0x3F, 0}, {0, 0x40, 0}};
  for (const char* name : {"baseline-420.jpg", "baseline-444.jpg", "grey.jpg", "cmyk.jpg", "exif-6.jpg",
                           "restarts.jpg"}) {
    const ByteArray photo = ByteArray::readFile(kPhotos + name);
    const size_t sos = scanHeader(photo);
    ASSERT_LT(sos + 4, photo.length()) << name;
    const size_t length = size_t(photo[sos + 2]) << 8 | photo[sos + 3];
    const size_t last = sos + 2 + length - 3;  // Ss, Se, Ah/Al end the header
    ASSERT_EQ(photo[last], 0);
    ASSERT_EQ(photo[last + 1], 63);
    for (const Bytes& b : odd) {
      ByteArray bytes = photo;
      bytes[last] = b.ss, bytes[last + 1] = b.se, bytes[last + 2] = b.ahAl;
      for (int scale : {1, 2, 8}) {
        SCOPED_TRACE(std::string(name) + " Ss " + std::to_string(b.ss) + " Se " + std::to_string(b.se) +
                     " Ah/Al " + std::to_string(b.ahAl) + " at 1/" + std::to_string(scale));
        expectDecodesLike(bytes, photo, scale);
      }
    }
  }
}

// Where the frame header (marker 0xFF, code) of a JPEG begins: its
// precision byte follows at +4, the height at +5, the width at +7.
size_t frameHeader(const ByteArray& jpeg, uint8_t code) {
  size_t at = 2;
  while (at + 9 < jpeg.length() && !(jpeg[at] == 0xFF && jpeg[at + 1] == code)) ++at;
  return at;
}

// A sample precision the reader does not take (12 bits, lossless 16) is
// refused with a reason, not misread.
TEST_F(PhotosTest, OtherSamplePrecisionsAreRefused) {
  const ByteArray photo = ByteArray::readFile(kPhotos + "baseline-420.jpg");
  const size_t frame = frameHeader(photo, 0xC0);
  ASSERT_LT(frame + 9, photo.length());
  for (uint8_t precision : {12, 16}) {
    ByteArray bytes = photo;
    bytes[frame + 4] = precision;
    std::string error;
    EXPECT_FALSE(BitmapData::loadFromBytes(bytes, nullptr, &error)) << int(precision);
    EXPECT_FALSE(error.empty()) << int(precision);
  }
}

// The sizes of today's phone sensors are read (here the data ends after
// the header, so the decode fails on that, not on the size); beyond 2^28
// pixels the size is refused before any pixel memory.
TEST_F(PhotosTest, PhoneSensorSizesAreWithinTheLimit) {
  struct Case {
    uint16_t width, height;
    bool tooLarge;
  } cases[] = {{12000, 9000, false}, {16320, 12240, false}, {16384, 16385, true}};
  const ByteArray photo = ByteArray::readFile(kPhotos + "progressive.jpg");
  const size_t frame = frameHeader(photo, 0xC2);
  ASSERT_LT(frame + 9, photo.length());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ByteArray bytes = photo;
    bytes[frame + 5] = uint8_t(c.height >> 8), bytes[frame + 6] = uint8_t(c.height);
    bytes[frame + 7] = uint8_t(c.width >> 8), bytes[frame + 8] = uint8_t(c.width);
    std::string error;
    EXPECT_FALSE(BitmapData::loadFromBytes(bytes, nullptr, &error));
    EXPECT_EQ(error.find("Image too large"), c.tooLarge ? 0 : std::string::npos) << error;
  }
}

}  // namespace
}  // namespace nme
