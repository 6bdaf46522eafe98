// The bridge between the kit's bitmaps and tensors.
#include "tessel/host/NmeTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TensorTestSupport.h"
#include "platform/nme/ByteArray.h"
#include "tessel/host/DataType.h"

namespace {

using namespace tensortest;
using nme::BitmapData;
using tessel::DataType;
using tessel::NmeTools;

// Converts small bitmaps to tensors and back, saves and loads them as image files, and checks the
// size arithmetic for fitting a bitmap into a box. Expected values follow from one 4x2 picture
// whose pixels all differ, so a wrong order of channels, rows or columns shows up in the numbers.
// The fixture gives each test a temporary folder and removes it afterwards; the fitting tests
// touch neither tensors nor files and do without the fixture.
class NmeToolsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The process id keeps test processes running side by side out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("nmetools_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    LibraryTest::TearDown();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// 4 x 2, pixel i = (red 10 + i, green 100 + i, blue 200 + i); the last pixel
// is 0, 0, 255 so the extremes show.
nme::BitmapDataRef fourByTwo() {
  auto b = BitmapData::create(4, 2, false, 0);
  for (int i = 0; i < 8; ++i) {
    // Column is i % 4 and row is i / 4, so pixel 5 sits at column 1, row 1 with the colour (15,
    // 105, 205).
    const uint32_t r = i == 7 ? 0 : 10 + i, g = i == 7 ? 0 : 100 + i, bl = i == 7 ? 255 : 200 + i;
    b->setPixel32(i % 4, i / 4, 0xFF000000u | r << 16 | g << 8 | bl);
  }
  return b;
}

TEST_F(NmeToolsTest, ToTensorShapesScalesAndOrders) {
  auto bitmap = fourByTwo();
  Tensor byDefault = NmeTools::toTensor(*bitmap);
  EXPECT_EQ(byDefault.toString(), "Tensor([2,4,3] x Float32)");
  std::vector<double> v = values(byDefault);
  // The tensor holds 32-bit floats, so the expected quotient is rounded to float before it is
  // compared as a double.
  EXPECT_DOUBLE_EQ(v[0], float(200 / 255.0));  // blue first
  EXPECT_DOUBLE_EQ(v[2], float(10 / 255.0));
  EXPECT_EQ(values(NmeTools::toTensor(*bitmap, NmeTools::TRANS_UNIT_SCALE, false))[0], float(10 / 255.0));

  v = values(NmeTools::toTensor(*bitmap, NmeTools::TRANS_UNSCALED, false));
  EXPECT_EQ((std::vector<double>(v.begin(), v.begin() + 3)), (std::vector<double>{10, 100, 200}));
  EXPECT_EQ((std::vector<double>(v.end() - 3, v.end())), (std::vector<double>{0, 0, 255}));

  v = values(NmeTools::toTensor(*bitmap, NmeTools::TRANS_128_MEAN | NmeTools::TRANS_UNIT_SCALE, false));
  // Index 21 is the red value of pixel 7 (7 * 3). The mean is taken off before the scaling: (0 -
  // 128) / 255 for red and (255 - 128) / 255 for blue at index 23.
  EXPECT_DOUBLE_EQ(v[21], float(-128 / 255.0));
  EXPECT_DOUBLE_EQ(v[23], float(127 / 255.0));

  // This form has one byte per pixel and no channel axis. Its values are all 255 although the
  // colours differ, so it cannot stand in for the RGB form.
  EXPECT_EQ(values(NmeTools::toTensorUInt8(*bitmap)), std::vector<double>(8, 255));
  EXPECT_EQ(NmeTools::toTensorUInt8(*bitmap).toString(), "Tensor([2,4] x UInt8)");
}

TEST_F(NmeToolsTest, Rgb8TensorsCarryTheColourBytesBothWays) {
  auto bitmap = fourByTwo();
  Tensor t = NmeTools::toTensorRgb8(*bitmap);
  EXPECT_EQ(t.toString(), "Tensor([2,4,3] x UInt8)");
  std::vector<double> v = values(t);
  EXPECT_EQ((std::vector<double>(v.begin(), v.begin() + 6)), (std::vector<double>{10, 100, 200, 11, 101, 201}));
  EXPECT_EQ((std::vector<double>(v.end() - 3, v.end())), (std::vector<double>{0, 0, 255}));  // row 1, column 3

  auto back = NmeTools::toBitmapData(t);
  EXPECT_FALSE(back->transparent());
  // The comparison covers all 32 bits, so the three-channel tensor must come back with full alpha
  // as well as the same colours.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back->getPixel32(i % 4, i / 4), bitmap->getPixel32(i % 4, i / 4)) << i;
  t.release();
}

TEST_F(NmeToolsTest, ToBitmapDataChecksAndConverts) {
  struct Bad {
    std::vector<int32_t> shape;
    int type;
    std::string message;
  };
  // A tensor of rank 1 has no channel axis and is reported as 0 channels. The last case has a
  // valid channel count and fails on its element type.
  for (const Bad& b : std::vector<Bad>{{{2, 3, 2}, DataType::Float32, "Could not convert 2 channels"},
                                       {{6}, DataType::Float32, "Could not convert 0 channels"},
                                       {{2, 3, 3}, DataType::Int32, "Not a float32/int8 image"}}) {
    Tensor t = Tensor::zeros(b.type, ints(b.shape));
    EXPECT_EQ(errorOf([&] { NmeTools::toBitmapData(t); }), b.message);
  }
  for (std::vector<int32_t> shape : {std::vector<int32_t>{1, 4}, std::vector<int32_t>{1, 4, 1}}) {
    // Values are clamped to 0..1 and the product is cut off, not rounded: 0.5 * 255 = 127.5 gives
    // 127, -0.2 gives 0 and 1.3 gives 255. Rank 2 is read as a single channel.
    Tensor grey = f32({1.0f, 0.5f, -0.2f, 1.3f}, shape);
    auto bitmap = NmeTools::toBitmapData(grey);
    EXPECT_EQ(bitmap->format(), nme::pfLuma);
    std::vector<uint32_t> greys;
    for (uint32_t p : bitmap->getPixels()) greys.push_back(p & 0xFF);
    EXPECT_EQ(greys, (std::vector<uint32_t>{255, 127, 0, 255}));
  }
  Tensor bytes = Tensor::create(ints({1, 2, 3, 4, 5, 6, 7, 8}), DataType::UInt8, ints({1, 2, 4}));
  auto rgba = NmeTools::toBitmapData(bytes);
  EXPECT_TRUE(rgba->transparent());
  // The second pixel is the bytes 5, 6, 7, 8 as red, green, blue, alpha; getPixel32 puts alpha in
  // the top byte.
  EXPECT_EQ(rgba->getPixel32(1, 0), 0x08050607u);

  // The default round trip exchanges red and blue: the import ignores the
  // swizzle.
  auto bitmap = fourByTwo();
  Tensor t = NmeTools::toTensor(*bitmap);
  auto back = NmeTools::toBitmapData(t);
  // Pixel 0 is (10, 100, 200). It is stored blue first as 200, 100, 10 and read back as if red
  // came first, giving 0xC8640A.
  EXPECT_EQ(back->getPixel32(0, 0) & 0xFFFFFF, (200u << 16 | 100u << 8 | 10u));
}

TEST_F(NmeToolsTest, SavingChecksFirstAndPicksTheFormatByExtension) {
  Tensor four = Tensor::zeros(DataType::UInt8, ints({2, 3, 4}));
  EXPECT_EQ(errorOf([&] { NmeTools::saveImageRgb24(four, path("a.png")); }), "Could not write 4 channels");
  Tensor floats3 = Tensor::zeros(DataType::Float32, ints({2, 3, 3}));
  EXPECT_EQ(errorOf([&] { NmeTools::saveImageRgb24(floats3, path("a.png")); }),
            "Not a UInt8 image:Tensor([2,3,3] x Float32)");
  // Both refusals come before the file is opened, so a failed save leaves no empty file behind.
  EXPECT_FALSE(std::filesystem::exists(path("a.png")));

  struct Name {
    const char* name;
    const char* format;
  };
  // Case is ignored, and a name without a usable extension falls back to png. In "v1.2/mask" the
  // dot belongs to the folder and must not be taken for an extension.
  for (const Name& n : std::vector<Name>{{"mask", "png"}, {"a.png", "png"}, {"x.PNG", "png"}, {"b.jpg", "jpg"},
                                         {"c.JPEG", "jpg"}, {"v1.2/mask", "png"}, {"x.", "png"}})
    EXPECT_EQ(NmeTools::formatFor(n.name), n.format) << n.name;

  // Eighteen values fill the 2 * 3 * 3 elements, each a byte of 90.
  Tensor rgb = Tensor::create(ints(std::vector<int32_t>(18, 90)), DataType::UInt8, ints({2, 3, 3}));
  NmeTools::saveImageRgb24(rgb, path("x.PNG"));
  NmeTools::saveImageF32(floats3, path("y.jpg"));
  const auto png = nme::ByteArray::readFile(path("x.PNG"));
  const auto jpg = nme::ByteArray::readFile(path("y.jpg"));
  // The signatures are read from the contents, since the file name alone would not prove the
  // encoding: PNG has 'P' as its second byte and JPEG starts with FF D8.
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ(jpg[0], 0xFF);
  EXPECT_EQ(jpg[1], 0xD8);
}

TEST_F(NmeToolsTest, LoadingGivesRgbOrderAndRefusesWhatItCannotRead) {
  fourByTwo()->save(path("pic.png"), "png");
  Tensor f = NmeTools::loadImageF32(path("pic.png"));
  EXPECT_EQ(f.toString(), "Tensor([2,4,3] x Float32)");
  std::vector<double> v = values(f);
  // Loading gives red first, unlike the default of toTensor, which gives blue first.
  EXPECT_EQ((std::vector<double>(v.begin(), v.begin() + 3)), (std::vector<double>{10, 100, 200}));
  Tensor u = NmeTools::loadImageUInt8(path("pic.png"));
  EXPECT_EQ(u.toString(), "Tensor([2,4,3] x UInt8)");
  EXPECT_EQ(values(u)[2], 200);
  EXPECT_EQ(NmeTools::loadImageUInt8(path("pic.png"), nme::pfRGBA).toString(), "Tensor([2,4,4] x UInt8)");
  EXPECT_EQ(errorOf([&] { NmeTools::loadImageUInt8(path("pic.png"), nme::pfUInt16); }),
            "loadImageUInt8 - unsupported pixel format 7");

  nme::ByteArray::fromString("not an image").writeFile(path("bad.png"));
  // The counter may be missing from the bound library, so the leak check is made only when it is
  // there. A load that fails must leave no tensor alive.
  const int live = tdLiveTensorCount.bound() ? tdLiveTensorCount() : 0;
  EXPECT_EQ(errorOf([&] { NmeTools::loadImageF32(path("bad.png")); }), "Could not load image " + path("bad.png"));
  if (tdLiveTensorCount.bound()) {
    EXPECT_EQ(tdLiveTensorCount(), live);
  }
}

TEST(NmeToolsFit, SizesAndTheWayTheyAreMade) {
  struct Case {
    int bw, bh, w, h, mask;
    int width, height;
    bool draw;
  };
  // The tighter side sets the scale and the other is cut down: 500 * 400 / 700 gives 285. A mask
  // of 7 rounds up to a multiple of 8, so 285 becomes 288 and 350 becomes 352. In these rows draw
  // is false where both sides shrink at least twofold: 700x800 to 350x400 is exactly twofold,
  // while a width of 352 falls just short and turns it on.
  for (const Case& c : std::vector<Case>{{1000, 500, 400, 400, 0, 400, 200, false},
                                         {700, 500, 400, 400, 0, 400, 285, true},
                                         {700, 500, 400, 400, 7, 400, 288, true},
                                         {300, 300, 200, 100, 0, 100, 100, false},
                                         {700, 800, 400, 400, 0, 350, 400, false},
                                         {700, 800, 400, 400, 7, 352, 400, true},
                                         {400, 400, 300, 300, 0, 300, 300, true}}) {
    const NmeTools::Fit fit = NmeTools::fitSize(c.bw, c.bh, c.w, c.h, c.mask);
    EXPECT_EQ(fit.width, c.width) << c.bw << "x" << c.bh << " mask " << c.mask;
    EXPECT_EQ(fit.height, c.height) << c.bw << "x" << c.bh << " mask " << c.mask;
    EXPECT_EQ(fit.draw, c.draw) << c.bw << "x" << c.bh << " mask " << c.mask;
  }
}

TEST(NmeToolsFit, DrawsSmallReductionsAndLeavesTheSourceAlone) {
  // The reduction is 1.75, below twofold, so this takes the drawing path; the height is 50 * 40 /
  // 70, cut to 28. With a single colour the middle pixel must come out unchanged whatever
  // smoothing is used.
  auto source = BitmapData::create(70, 50, false, 0xFF336699);
  auto fitted = NmeTools::fitBitmap(*source, 40, 40);
  EXPECT_EQ(fitted->width(), 40);
  EXPECT_EQ(fitted->height(), 28);
  EXPECT_EQ(fitted->getPixel32(20, 14), 0xFF336699u);
  EXPECT_EQ(source->width(), 70);
  // The source stays usable after fitting, so the caller still has to dispose of it.
  EXPECT_FALSE(source->isDisposed());
}

}  // namespace
