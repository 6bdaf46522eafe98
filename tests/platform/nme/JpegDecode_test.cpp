// The JPEG decode's pixels against a plain decode of libjpeg's own (one row
// at a time, RGB), at every scale and in every EXIF orientation; and the
// fill of new bitmaps of every storage around the large-block size.

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
// After jpeglib.h, whose configuration says which messages exist.
#include <jerror.h>

#include "platform/nme/BitmapData.h"

namespace nme {
namespace {

// A w x h picture of noise on gradients: every pixel differs from its
// neighbours, so a misplaced pixel shows.
BitmapDataRef jpegDecodePicture(int w, int h) {
  auto b = BitmapData::create(w, h, false, 0);
  uint32_t seed = 77;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t n = seed >> 26;
      b->setPixel32(x, y, 0xFF000000u | ((x * 3 + n) & 0xFF) << 16 | ((y * 5 + n) & 0xFF) << 8 | ((x ^ y) & 0xFF));
    }
  return b;
}

// The plain decode: libjpeg's defaults, RGB rows read one at a time, packed
// as opaque ARGB values.
struct JpegDecodePlain {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
};

JpegDecodePlain jpegDecodePlain(const ByteArray& jpg, int denominator) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);  // the files here are whole: no error is met
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpg.data(), static_cast<unsigned long>(jpg.length()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = unsigned(denominator);
  jpeg_start_decompress(&cinfo);
  JpegDecodePlain out;
  out.width = int(cinfo.output_width);
  out.height = int(cinfo.output_height);
  std::vector<uint8_t> row(size_t(out.width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    for (int x = 0; x < out.width; ++x)
      out.argb.push_back(0xFF000000u | uint32_t(row[x * 3]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3 + 2]);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// Inserts an EXIF segment with the orientation tag after the start of image.
ByteArray jpegDecodeWithOrientation(const ByteArray& jpg, int orientation) {
  std::string s("Exif\0\0", 6);
  s += std::string("MM\0*\0\0\0\x08", 8);  // big-endian TIFF, IFD0 at 8
  s += std::string("\0\x01", 2);            // one entry
  s += std::string("\x01\x12\0\x03\0\0\0\x01", 8);  // orientation, SHORT, count 1
  s += std::string("\0", 1) + char(orientation) + std::string("\0\0", 2);
  s += std::string("\0\0\0\0", 4);  // no next IFD
  ByteArray out;
  out.bytes.assign(jpg.bytes.begin(), jpg.bytes.begin() + 2);
  const size_t len = s.size() + 2;
  out.bytes.insert(out.bytes.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len & 0xFF)});
  out.bytes.insert(out.bytes.end(), s.begin(), s.end());
  out.bytes.insert(out.bytes.end(), jpg.bytes.begin() + 2, jpg.bytes.end());
  return out;
}

// The stored pixel (sx, sy) shown at (x, y) of a w x h picture turned by
// the orientation, as photographs tag it.
struct JpegDecodeTurn {
  int orientation;
  bool swapsSides;
  void (*shown)(int x, int y, int w, int h, int& sx, int& sy);
};

const JpegDecodeTurn jpegDecodeTurns[] = {
    {1, false, [](int x, int y, int, int, int& sx, int& sy) { sx = x, sy = y; }},
    {2, false, [](int x, int y, int w, int, int& sx, int& sy) { sx = w - 1 - x, sy = y; }},
    {3, false, [](int x, int y, int w, int h, int& sx, int& sy) { sx = w - 1 - x, sy = h - 1 - y; }},
    {4, false, [](int x, int y, int, int h, int& sx, int& sy) { sx = x, sy = h - 1 - y; }},
    {5, true, [](int x, int y, int, int, int& sx, int& sy) { sx = y, sy = x; }},
    {6, true, [](int x, int y, int, int h, int& sx, int& sy) { sx = y, sy = h - 1 - x; }},
    {7, true, [](int x, int y, int w, int h, int& sx, int& sy) { sx = w - 1 - y, sy = h - 1 - x; }},
    {8, true, [](int x, int y, int w, int, int& sx, int& sy) { sx = w - 1 - y, sy = x; }},
};

// Each decoded pixel checked; the first few that differ reported.
void jpegDecodeExpectPixels(const BitmapData& got, const JpegDecodePlain& plain, const JpegDecodeTurn& turn,
                            const std::string& what) {
  const int w = plain.width, h = plain.height;
  ASSERT_EQ(got.width(), turn.swapsSides ? h : w) << what;
  ASSERT_EQ(got.height(), turn.swapsSides ? w : h) << what;
  int wrong = 0;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x) {
      int sx = 0, sy = 0;
      turn.shown(x, y, w, h, sx, sy);
      const uint32_t want = plain.argb[size_t(sy) * w + sx];
      if (got.getPixel32(x, y) != want && ++wrong <= 3)
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << got.getPixel32(x, y)
                      << ", the plain decode's " << want;
    }
  EXPECT_EQ(wrong, 0) << what;
}

TEST(JpegDecode, PixelsAreThePlainDecodesAtEveryScaleAndOrientation) {
  // Sides that are no multiple of a block, and more rows than a band of
  // turned rows at every scale.
  const ByteArray jpg = jpegDecodePicture(203, 157)->encode("jpg", 0.92);
  const bool saved = BitmapData::respectExifOrientation;
  BitmapData::respectExifOrientation = true;
  for (int denominator : {1, 2, 4, 8}) {
    const JpegDecodePlain plain = jpegDecodePlain(jpg, denominator);
    for (const JpegDecodeTurn& turn : jpegDecodeTurns) {
      const ByteArray tagged = jpegDecodeWithOrientation(jpg, turn.orientation);
      DecodeOptions o;
      o.scaleDenominator = denominator;
      std::string error;
      const BitmapDataRef got = BitmapData::decode(tagged.data(), tagged.length(), o, &error);
      const std::string what = "1/" + std::to_string(denominator) + " orientation " + std::to_string(turn.orientation);
      ASSERT_TRUE(got) << what << ": " << error;
      EXPECT_FALSE(got->transparent()) << what;
      jpegDecodeExpectPixels(*got, plain, turn, what);
    }
  }
  // Without the setting the tag is ignored.
  BitmapData::respectExifOrientation = false;
  const ByteArray tagged = jpegDecodeWithOrientation(jpg, 6);
  const BitmapDataRef asStored = BitmapData::decode(tagged.data(), tagged.length(), DecodeOptions{});
  BitmapData::respectExifOrientation = saved;
  ASSERT_TRUE(asStored);
  jpegDecodeExpectPixels(*asStored, jpegDecodePlain(jpg, 1), jpegDecodeTurns[0], "orientation ignored");
}

TEST(JpegDecode, TruncatedFileFailsInEveryOrientation) {
  const ByteArray jpg = jpegDecodePicture(120, 90)->encode("jpg", 0.9);
  const bool saved = BitmapData::respectExifOrientation;
  BitmapData::respectExifOrientation = true;
  for (int orientation : {1, 3, 6}) {
    ByteArray cut = jpegDecodeWithOrientation(jpg, orientation);
    cut.bytes.resize(cut.bytes.size() * 2 / 3);
    std::string error;
    EXPECT_FALSE(BitmapData::decode(cut.data(), cut.length(), DecodeOptions{}, &error)) << orientation;
    EXPECT_NE(error.find("JPEG"), std::string::npos) << orientation << ": " << error;
  }
  BitmapData::respectExifOrientation = saved;
}

// A picture written by libjpeg into memory: `configure` sets the coding
// after the defaults, `rowAt` gives each row's samples.
template <class Configure, class RowAt>
ByteArray libjpegWrite(int width, int height, int components, J_COLOR_SPACE inSpace, Configure configure,
                       RowAt rowAt) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  cinfo.in_color_space = inSpace;
  jpeg_set_defaults(&cinfo);
  configure(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = rowAt(int(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  ByteArray bytes(out, size);
  std::free(out);
  return bytes;
}

// The picture in a coding the kit's encoder does not write, by libjpeg.
enum class JpegDecodeCoding { Arithmetic, ArithmeticProgressive, ScanPerComponent, RgbUntransformed, Optimized };

ByteArray jpegDecodeEncoded(const BitmapData& b, JpegDecodeCoding coding) {
  jpeg_scan_info perComponent[3];
  std::vector<uint8_t> row(size_t(b.width()) * 3);
  return libjpegWrite(
      b.width(), b.height(), 3, JCS_RGB,
      [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 90, TRUE);
        switch (coding) {
          case JpegDecodeCoding::Arithmetic: cinfo.arith_code = TRUE; break;
          case JpegDecodeCoding::ArithmeticProgressive:
            cinfo.arith_code = TRUE;
            jpeg_simple_progression(&cinfo);
            break;
          case JpegDecodeCoding::ScanPerComponent:
            for (int i = 0; i < 3; ++i) perComponent[i] = {1, {i}, 0, 63, 0, 0};
            cinfo.scan_info = perComponent;
            cinfo.num_scans = 3;
            break;
          case JpegDecodeCoding::RgbUntransformed: jpeg_set_colorspace(&cinfo, JCS_RGB); break;
          case JpegDecodeCoding::Optimized: cinfo.optimize_coding = TRUE; break;
        }
      },
      [&](int y) {
        for (int x = 0; x < b.width(); ++x) {
          const uint32_t p = b.getPixel32(x, y);
          row[size_t(x) * 3] = uint8_t(p >> 16), row[size_t(x) * 3 + 1] = uint8_t(p >> 8), row[size_t(x) * 3 + 2] = uint8_t(p);
        }
        return row.data();
      });
}

// Codings in which data that runs out shows no sign of it to the decoder
// (arithmetic coding fills with nothing, a sequential picture in several
// scans leaves later components blank) give no picture when cut anywhere,
// the end marker alone included; a single interleaved scan lacking only its
// end marker reads whole.
TEST(JpegDecode, CodingsThatHideACutAreReadOnlyWhole) {
  const BitmapDataRef picture = jpegDecodePicture(40, 24);
  const struct {
    JpegDecodeCoding coding;
    const char* name;
    bool wholeWithoutEnd;
  } cases[] = {{JpegDecodeCoding::Arithmetic, "arithmetic", false},
               {JpegDecodeCoding::ArithmeticProgressive, "arithmetic progressive", false},
               {JpegDecodeCoding::ScanPerComponent, "a scan per component", false},
               {JpegDecodeCoding::RgbUntransformed, "untransformed RGB", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteArray whole = jpegDecodeEncoded(*picture, c.coding);
    std::string error;
    const BitmapDataRef read = BitmapData::decode(whole.data(), whole.length(), DecodeOptions{}, &error);
    ASSERT_TRUE(read) << error;
    jpegDecodeExpectPixels(*read, jpegDecodePlain(whole, 1), jpegDecodeTurns[0], c.name);
    int pictures = 0;
    for (size_t keep = 0; keep + 2 < whole.length(); ++keep)
      if (BitmapData::decode(whole.data(), keep, DecodeOptions{}) && pictures++ < 3)
        ADD_FAILURE() << "a picture from the first " << keep << " of " << whole.length() << " bytes";
    const BitmapDataRef withoutEnd = BitmapData::decode(whole.data(), whole.length() - 2, DecodeOptions{}, &error);
    EXPECT_EQ(withoutEnd != nullptr, c.wholeWithoutEnd) << error;
    if (withoutEnd) jpegDecodeExpectPixels(*withoutEnd, jpegDecodePlain(whole, 1), jpegDecodeTurns[0], c.name);
  }
}

// The warnings libjpeg's own decode gives for the data (none for whole
// data); an error ends the list.
std::vector<int> jpegDecodeWarnings(const ByteArray& jpg) {
  struct Recorder {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    std::vector<int> codes;
  } err;
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Recorder*>(c->err)->jump, 1); };
  err.pub.emit_message = [](j_common_ptr c, int level) {
    if (level == -1) reinterpret_cast<Recorder*>(c->err)->codes.push_back(c->err->msg_code);
  };
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump) == 0) {
    jpeg_mem_src(&cinfo, jpg.data(), static_cast<unsigned long>(jpg.length()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    std::vector<uint8_t> row(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW p = row.data();
      jpeg_read_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return err.codes;
}

// Arithmetic-coded data damaged inside (a byte changed, as a bad copy or a
// failing card leaves it) gives no picture when the decoder meets a code it
// cannot read, as damaged Huffman data does: the decoder would go on with
// the rest of the picture blank and hand it over as the photograph.
TEST(JpegDecode, DamagedArithmeticDataGivesNoPicture) {
  const BitmapDataRef picture = jpegDecodePicture(64, 48);
  for (JpegDecodeCoding coding : {JpegDecodeCoding::Arithmetic, JpegDecodeCoding::ArithmeticProgressive}) {
    const ByteArray whole = jpegDecodeEncoded(*picture, coding);
    size_t scan = 0;
    while (scan + 1 < whole.length() && !(whole[scan] == 0xFF && whole[scan + 1] == 0xDA)) ++scan;
    ASSERT_LT(scan + 1, whole.length());
    int badCodes = 0;
    for (size_t at = scan + 16; at + 2 < whole.length(); at += 7) {
      if (whole[at] == 0xFF || whole[at - 1] == 0xFF) continue;  // markers and stuffed bytes stay
      ByteArray damaged = whole;
      damaged.bytes[at] ^= damaged.bytes[at] == 0xAA ? 0x5A : 0x55;
      const std::vector<int> warnings = jpegDecodeWarnings(damaged);
      if (std::find(warnings.begin(), warnings.end(), int(JWRN_ARITH_BAD_CODE)) == warnings.end()) continue;
      ++badCodes;
      std::string error;
      EXPECT_FALSE(BitmapData::decode(damaged.data(), damaged.length(), DecodeOptions{}, &error))
          << "coding " << int(coding) << ", byte " << at << " of " << whole.length() << " changed";
      EXPECT_NE(error.find("arithmetic"), std::string::npos) << error;
    }
    EXPECT_GT(badCodes, 0) << "no damage the decoder reports, coding " << int(coding);
  }
}

// Inks written as a print workflow's editor stores them (inverted, with
// Adobe's marker), as CMYK and as YCCK: each reads as the colour left of
// white under its inks, (255 - c)(255 - k) / 255, from libjpeg's own decode
// of the inks.
TEST(JpegDecode, InkPhotographsInEitherColourSpaceReadAsTheirColours) {
  const int w = 37, h = 23;
  std::vector<uint8_t> stored(size_t(w) * h * 4);  // inverted inks: 255 is no ink
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &stored[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(255 - x * 6), p[1] = uint8_t(255 - y * 10), p[2] = uint8_t(55 + ((x / 4 + y / 4) % 2) * 200);
      p[3] = uint8_t(255 - (x + y) * 2);
    }
  for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(space == JCS_CMYK ? "CMYK" : "YCCK");
    const ByteArray jpg = libjpegWrite(
        w, h, 4, JCS_CMYK,
        [&](jpeg_compress_struct& cinfo) {
          jpeg_set_colorspace(&cinfo, space);  // writes Adobe's marker
          jpeg_set_quality(&cinfo, 95, TRUE);
        },
        [&](int y) { return &stored[size_t(y) * w * 4]; });

    // libjpeg's inks, as it decodes them.
    jpeg_error_mgr err;
    jpeg_decompress_struct dinfo;
    dinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, jpg.data(), static_cast<unsigned long>(jpg.length()));
    jpeg_read_header(&dinfo, TRUE);
    ASSERT_EQ(dinfo.jpeg_color_space, space);
    ASSERT_TRUE(dinfo.saw_Adobe_marker);
    dinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&dinfo);
    std::vector<uint8_t> inks(size_t(w) * h * 4);
    while (dinfo.output_scanline < dinfo.output_height) {
      JSAMPROW row = &inks[size_t(dinfo.output_scanline) * w * 4];
      jpeg_read_scanlines(&dinfo, &row, 1);
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);

    std::string error;
    const BitmapDataRef read = BitmapData::decode(jpg.data(), jpg.length(), DecodeOptions{}, &error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->width(), w);
    ASSERT_EQ(read->height(), h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &inks[(size_t(y) * w + x) * 4];
        uint32_t want = 0xFF000000u;
        for (int c = 0; c < 3; ++c) want |= uint32_t((p[c] * p[3] + 127) / 255) << (16 - 8 * c);
        if (read->getPixel32(x, y) != want && ++wrong <= 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << read->getPixel32(x, y) << ", not "
                        << want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// A photograph whose last part was never written: its file has the whole
// size but ends in zeros (a card pulled while the camera wrote, a crash
// after a copy had set the size), sometimes more zeros than the data they
// stand for.  With Huffman tables fitted to a smooth picture the zeros read
// as valid codes for the rest of the picture, flat bands where the
// photograph was; it gives no picture, as a file cut short does, and the
// same photograph lacking only its end marker still reads whole.
TEST(JpegDecode, APhotographEndingInZerosWhereItsDataWasGivesNoPicture) {
  const int w = 320, h = 240;
  const BitmapDataRef smooth = BitmapData::create(w, h, false, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      smooth->setPixel32(x, y, 0xFF000000u | uint32_t(x * 255 / (w - 1)) << 16 | uint32_t(y * 255 / (h - 1)) << 8 |
                                   uint32_t(x * y / 300));
  const ByteArray whole = jpegDecodeEncoded(*smooth, JpegDecodeCoding::Optimized);
  std::string error;
  ASSERT_TRUE(BitmapData::decode(whole.data(), whole.length() - 2, DecodeOptions{}, &error)) << error;
  // A writer's few stray bytes where the end marker was lost still read whole.
  ByteArray padded(whole.data(), whole.length() - 2);
  padded.bytes.resize(padded.bytes.size() + 4, 0);
  const BitmapDataRef read = BitmapData::decode(padded.data(), padded.length(), DecodeOptions{}, &error);
  ASSERT_TRUE(read) << error;
  jpegDecodeExpectPixels(*read, jpegDecodePlain(whole, 1), jpegDecodeTurns[0], "four stray bytes");
  const struct {
    int writtenPercent;  // of the data, before the zeros
    int zerosPercent;    // of the data's length
  } cases[] = {{50, 50}, {70, 30}, {90, 10}, {98, 2}, {70, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.writtenPercent) + "% written, then " + std::to_string(c.zerosPercent) + "% zeros");
    ByteArray damaged(whole.data(), whole.length() * size_t(c.writtenPercent) / 100);
    damaged.bytes.resize(damaged.bytes.size() + whole.length() * size_t(c.zerosPercent) / 100, 0);
    for (int scale : {1, 8}) {
      DecodeOptions options;
      options.scaleDenominator = scale;
      error.clear();
      EXPECT_FALSE(BitmapData::decode(damaged.data(), damaged.length(), options, &error)) << "at 1/" << scale;
      EXPECT_NE(error.find("JPEG"), std::string::npos) << error;
    }
  }
}

// New bitmaps hold their fill everywhere, small and past the size from which
// pixel blocks are taken in large pages.
TEST(JpegDecode, NewBitmapsHoldTheirFillAtEverySize) {
  struct Case {
    int w, h, format;
    bool transparent;
    uint32_t fill, want;
  };
  const Case cases[] = {
      {3, 2, pfBGRA, true, 0x12345678u, 0x12345678u},
      {2048, 1024, pfBGRA, false, 0x12345678u, 0xFF345678u},  // exactly the large-block size
      {2047, 1025, pfRGBA, true, 0x80FF0000u, 0x80FF0000u},
      {4096, 2049, pfAlpha, true, 0x7F000000u, 0x7F000000u},
      {4096, 2049, pfLuma, false, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    const BitmapDataRef b = BitmapData::create(c.w, c.h, c.transparent, c.fill, c.format);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) wrong += b->getPixel32(x, y) != c.want;
    EXPECT_EQ(wrong, 0) << c.w << " x " << c.h << " format " << c.format;
    b->dispose();
  }
}

}  // namespace
}  // namespace nme

namespace nme {
namespace {

// The picture as libjpeg writes it in a camera's or a webcam's coding.
enum class CameraCoding { Subsampled411, Subsampled440, ProgressiveRestarts, RowRestarts, NoHuffmanTables };

ByteArray cameraEncoded(const BitmapData& b, CameraCoding coding) {
  std::vector<uint8_t> row(size_t(b.width()) * 3);
  ByteArray jpg = libjpegWrite(
      b.width(), b.height(), 3, JCS_RGB,
      [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 90, TRUE);
        switch (coding) {
          case CameraCoding::Subsampled411:
            cinfo.comp_info[0].h_samp_factor = 4, cinfo.comp_info[0].v_samp_factor = 1;
            break;
          case CameraCoding::Subsampled440:
            cinfo.comp_info[0].h_samp_factor = 1, cinfo.comp_info[0].v_samp_factor = 2;
            break;
          case CameraCoding::ProgressiveRestarts:
            jpeg_simple_progression(&cinfo);
            cinfo.restart_interval = 1;
            break;
          case CameraCoding::RowRestarts: cinfo.restart_in_rows = 1; break;
          case CameraCoding::NoHuffmanTables: break;  // the standard tables, left out below
        }
      },
      [&](int y) {
        for (int x = 0; x < b.width(); ++x) {
          const uint32_t p = b.getPixel32(x, y);
          row[size_t(x) * 3] = uint8_t(p >> 16), row[size_t(x) * 3 + 1] = uint8_t(p >> 8), row[size_t(x) * 3 + 2] = uint8_t(p);
        }
        return row.data();
      });
  return jpg;
}

// The segments before the scan without their Huffman tables (0xFF 0xC4), as
// webcams' motion-JPEG frames come: the decoder takes the standard tables.
ByteArray withoutHuffmanTables(const ByteArray& jpg) {
  ByteArray out;
  out.bytes.assign(jpg.bytes.begin(), jpg.bytes.begin() + 2);
  size_t at = 2;
  while (at + 4 <= jpg.length() && jpg[at] == 0xFF && jpg[at + 1] != 0xDA) {
    const size_t length = size_t(jpg[at + 2]) << 8 | jpg[at + 3];
    if (jpg[at + 1] != 0xC4) out.bytes.insert(out.bytes.end(), jpg.bytes.begin() + at, jpg.bytes.begin() + at + 2 + length);
    at += 2 + length;
  }
  out.bytes.insert(out.bytes.end(), jpg.bytes.begin() + at, jpg.bytes.end());
  return out;
}

// Codings that cameras, phones, scanners and webcams write and the kit's
// encoder does not: each reads as libjpeg's plain decode of the same file
// (of the file with its tables, for the frame that leaves them out), at
// full size and halved.
TEST(JpegDecode, CameraCodingsReadAsThePlainDecode) {
  const BitmapDataRef picture = jpegDecodePicture(203, 157);
  const struct {
    CameraCoding coding;
    const char* what;
  } cases[] = {{CameraCoding::Subsampled411, "4:1:1"},
               {CameraCoding::Subsampled440, "4:4:0"},
               {CameraCoding::ProgressiveRestarts, "progressive, a restart after every block"},
               {CameraCoding::RowRestarts, "a restart after every row of blocks"},
               {CameraCoding::NoHuffmanTables, "no Huffman tables"}};
  for (const auto& c : cases) {
    const ByteArray written = cameraEncoded(*picture, c.coding);
    const ByteArray file = c.coding == CameraCoding::NoHuffmanTables ? withoutHuffmanTables(written) : written;
    if (c.coding == CameraCoding::NoHuffmanTables) {
      ASSERT_LT(file.length(), written.length());
    }
    for (int denominator : {1, 2}) {
      const std::string what = std::string(c.what) + " at 1/" + std::to_string(denominator);
      DecodeOptions o;
      o.scaleDenominator = denominator;
      std::string error;
      const BitmapDataRef got = BitmapData::decode(file.data(), file.length(), o, &error);
      ASSERT_TRUE(got) << what << ": " << error;
      jpegDecodeExpectPixels(*got, jpegDecodePlain(written, denominator), jpegDecodeTurns[0], what);
    }
  }
}

// A marker segment of that code and payload.
std::vector<uint8_t> jpegSegment(int code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> s = {0xFF, uint8_t(code), uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// A camera's metadata as large as a segment holds: an EXIF segment of
// almost 64 KB whose maker notes carry a whole JPEG thumbnail (its own
// start, tables and end markers inside), and a colour profile over three
// segments.  The picture reads as without them, and the marker callback
// gets each segment whole, in file order.
TEST(JpegDecode, MetadataAsLargeAsASegmentHoldsLeavesThePictureAlone) {
  const ByteArray jpg = jpegDecodePicture(96, 64)->encode("jpg", 0.9);
  const ByteArray thumbnail = jpegDecodePicture(16, 11)->encode("jpg", 0.8);
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  exif.insert(exif.end(), thumbnail.bytes.begin(), thumbnail.bytes.end());
  exif.resize(65533, 0xFF);  // 0xFF runs, as padding that looks like fill bytes
  std::vector<std::vector<uint8_t>> segments = {jpegSegment(0xE1, exif)};
  for (int i = 1; i <= 3; ++i) {
    std::vector<uint8_t> icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(i), 3};
    icc.resize(i < 3 ? 65533 : 1000, uint8_t(0xD8 + i));
    segments.push_back(jpegSegment(0xE2, icc));
  }
  ByteArray tagged;
  tagged.bytes.assign(jpg.bytes.begin(), jpg.bytes.begin() + 2);
  for (const auto& s : segments) tagged.bytes.insert(tagged.bytes.end(), s.begin(), s.end());
  tagged.bytes.insert(tagged.bytes.end(), jpg.bytes.begin() + 2, jpg.bytes.end());

  for (bool turnByTag : {false, true}) {
    SCOPED_TRACE(turnByTag ? "orientation tags read" : "orientation tags ignored");
    const bool saved = BitmapData::respectExifOrientation;
    BitmapData::respectExifOrientation = turnByTag;
    std::vector<std::pair<int, size_t>> met;  // code, payload size
    std::vector<uint8_t> exifMet;
    DecodeOptions o;
    o.onMarker = [&](int code, const ByteArray& payload) {
      if (code < 0xE1 || code > 0xE2) return;  // the encoder's own JFIF segment
      met.emplace_back(code, payload.length());
      if (code == 0xE1) exifMet = payload.bytes;
    };
    std::string error;
    const BitmapDataRef got = BitmapData::decode(tagged.data(), tagged.length(), o, &error);
    BitmapData::respectExifOrientation = saved;
    ASSERT_TRUE(got) << error;
    jpegDecodeExpectPixels(*got, jpegDecodePlain(jpg, 1), jpegDecodeTurns[0], "with metadata");
    EXPECT_EQ(met, (std::vector<std::pair<int, size_t>>{{0xE1, 65533}, {0xE2, 65533}, {0xE2, 65533}, {0xE2, 1000}}));
    EXPECT_EQ(exifMet, exif);
  }
}

}  // namespace
}  // namespace nme
