// A photograph with transparent parts (a PNG with alpha whose transparent
// pixels still hold colours, as editors leave them): every picture the
// loaders make of it shows those parts as over black, at every size, never
// the colours hidden under alpha 0.
#include "tests/pnd/loaders/LoaderFixture.h"
#include "pnd/NNUtils.h"

namespace loadertest {
namespace {

using TransparentPhotoTest = LoaderTest;

// The left half transparent over a hidden red, the right half opaque green.
std::string writeHalfTransparent(const std::string& path, int w, int h) {
  auto b = BitmapData::create(w, h, true, 0);
  b->fillRect(nme::Rectangle(0, 0, w / 2, h), 0x00FF0000u);
  b->fillRect(nme::Rectangle(w / 2, 0, w - w / 2, h), 0xFF20C020u);
  b->save(path, "png");
  return path;
}

void expectLeftBlackRightGreen(uint32_t left, uint32_t right) {
  EXPECT_EQ(left & 0xFFFFFFu, 0u) << std::hex << left;
  EXPECT_NEAR(int(right >> 16 & 0xFF), 0x20, 3) << std::hex << right;
  EXPECT_NEAR(int(right >> 8 & 0xFF), 0xC0, 3) << std::hex << right;
}

TEST_F(TransparentPhotoTest, TransparentPartsShowAsOverBlackAtEverySize) {
  struct Case {
    int w, h;  // of the photograph
    int tw, th;
    ScaleMode mode;
  } cases[] = {
      {1600, 1200, 104, 80, ScaleMode::Crop},     // halved four times: the thumbnail
      {150, 112, 104, 80, ScaleMode::Crop},       // drawn at once
      {2000, 1500, 512, 384, ScaleMode::TopLeft},  // the frame locator's picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.tw));
    const std::string name = "cut out " + std::to_string(c.w) + ".png";
    writeHalfTransparent(path(name), c.w, c.h);
    auto ds = dataset();
    auto s = source(ds, name);
    const BitmapDataRef b = s->loadImage(c.tw, c.th, c.mode);
    ASSERT_TRUE(b);
    const int y = b->height() / 2;
    const double drawn = c.mode == ScaleMode::Crop ? b->width() : double(c.w) * b->height() / c.h;
    expectLeftBlackRightGreen(b->getPixel32(int(drawn * 0.1), y), b->getPixel32(int(drawn * 0.9), y));
    // The kept halvings hold the same picture.
    for (const auto& entry : fs::recursive_directory_iterator(ds->getCacheDir())) {
      if (!entry.is_regular_file()) continue;
      const BitmapDataRef kept = BitmapData::load(entry.path().string());
      ASSERT_TRUE(kept) << entry.path();
      const int ky = kept->height() / 2;
      const double keptDrawn = std::min<double>(kept->width(), double(c.w) * kept->height() / c.h);
      expectLeftBlackRightGreen(kept->getPixel32(int(keptDrawn * 0.1), ky), kept->getPixel32(int(keptDrawn * 0.9), ky));
    }
  }
}

// The network's input of the whole photograph, taken from the photograph
// itself (no halving) and from a halving.
TEST_F(TransparentPhotoTest, NetworkInputsShowTransparentPartsAsOverBlack) {
  for (int w : {256, 1024}) {
    SCOPED_TRACE(w);
    const std::string name = "cut out " + std::to_string(w) + ".png";
    writeHalfTransparent(path(name), w, w / 2);
    auto ds = dataset(false);
    auto s = source(ds, name);
    tessel::Tensor t = s->loadTensor(256, 128, ScaleMode::Crop, nullptr);
    ASSERT_TRUE(t);
    pnd::OwnedTensor owned(t);
    const std::vector<double> v = tensortest::values(t);
    auto at = [&](int x, int y, int c) { return v[(size_t(y) * 256 + size_t(x)) * 3 + size_t(c)]; };
    // The left quarter: what black gives; the right quarter: green.
    EXPECT_DOUBLE_EQ(at(30, 64, 0), at(30, 64, 2));
    EXPECT_DOUBLE_EQ(at(30, 64, 0), at(30, 64, 1));
    EXPECT_GT(at(220, 64, 1), at(220, 64, 0) + 0.5);
  }
}

}  // namespace
}  // namespace loadertest
