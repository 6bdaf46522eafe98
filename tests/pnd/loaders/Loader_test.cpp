// The fitting algorithm of the image loaders on real JPEG files: full-image
// requests, the six fit modes with their matrices, the halvings kept in the
// cache, the full-image callback, and bad requests.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "LoaderFixture.h"
#include "platform/json/Json.h"

namespace loadertest {
namespace {

class LoaderFitTest : public LoaderTest {};

TEST_F(LoaderFitTest, FullImageRequestsRecordTheSize) {
  writePhoto("a.jpg", 64, 48);
  auto ds = dataset(false);
  auto s = source(ds, "a.jpg");
  auto& loader = loaderOf(ds);

  nme::Matrix m(3, 1, 1, 3, 9, 9);
  BitmapDataRef full = loader.loadImage(*s, 0, 0, ScaleMode::Crop, &m, nullptr);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width(), 64);
  EXPECT_EQ(full->height(), 48);
  EXPECT_EQ(s->srcWidth.load(), 64);
  EXPECT_EQ(s->srcHeight.load(), 48);
  EXPECT_EQ(m, nme::Matrix());  // the full image is the image

  // Once the size is known, asking for exactly that size is the full image.
  for (ScaleMode mode : {ScaleMode::Crop, ScaleMode::Centre, ScaleMode::TopLeft, ScaleMode::TopLeftGrey}) {
    BitmapDataRef same = loader.loadImage(*s, 64, 48, mode, nullptr, nullptr);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->getPixels(), full->getPixels()) << scaleModeName(mode);
  }
}

TEST_F(LoaderFitTest, CropThumbnailStashesEveryHalvingThatFitsAndItsResult) {
  writePhoto("big.jpg", 4000, 3000);
  auto ds = dataset();
  auto s = source(ds, "big.jpg");
  s->setImageSizeAsync(4000, 3000);
  auto& loader = loaderOf(ds);

  nme::Matrix m;
  BitmapDataRef out = loader.loadImage(*s, 200, 100, ScaleMode::Crop, &m, nullptr);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width(), 200);
  EXPECT_EQ(out->height(), 100);
  // 250 x 188 drawn at 0.8, centred: y offset -25.2, so output (0, 0) is
  // point (0, 31.5) of the 250 x 188 halving, whose pixels are 16 image
  // pixels wide, first centre at image 7.5.
  expectMatrix(m, 20, 20, -7.5, 16 * 31.5 - 7.5);
  expectShowsPhoto(*out, m, 4000, 3000, 4);

  struct Size {
    int w, h;
    bool kept;
  };
  for (const Size& z : std::vector<Size>{{2000, 1500, false}, {1000, 750, true}, {500, 375, true}, {250, 188, true},
                                         {200, 100, true}, {125, 94, false}}) {
    const std::string name = *loader.getCacheName(*s, z.w, z.h);
    EXPECT_EQ(fs::exists(name), z.kept) << z.w << " x " << z.h;
    if (!z.kept || !fs::exists(name)) continue;
    BitmapDataRef kept = BitmapData::load(name);
    ASSERT_TRUE(kept) << name;
    EXPECT_EQ(kept->width(), z.w);
    EXPECT_EQ(kept->height(), z.h);
  }
}

TEST_F(LoaderFitTest, FitModesSizesMatricesAndPixels) {
  writePhoto("big.jpg", 4000, 3000);
  writePhoto("small.jpg", 200, 100);
  writePhoto("wide.jpg", 600, 300);
  writePhoto("long.jpg", 800, 400);
  auto ds = dataset(false);
  auto& loader = loaderOf(ds);

  struct Case {
    const char* photo;
    int photoW, photoH;
    int w, h;
    ScaleMode mode;
    int outW, outH;
    double scale, tx, ty;            // the matrix: out pixels to image pixels
    std::optional<uint32_t> outside;  // the fill where no image is
  };
  const uint32_t black = 0xFF000000u, grey = 0xFF808080u;
  const std::vector<Case> cases{
      // 375 rows of image, rounded up to 376 (two halvings, then 0.5).
      {"big.jpg", 4000, 3000, 500, 0, ScaleMode::FitWidth, 500, 376, 8, -1.5, -1.5, black},
      // The rounding holds when the image has the fitted size already.
      {"small.jpg", 200, 100, 200, 0, ScaleMode::FitWidth, 200, 104, 1, 0, 0, black},
      // The frame locator's input: two halvings to 1000 x 750, then 0.512.
      {"big.jpg", 4000, 3000, 512, 384, ScaleMode::TopLeft, 512, 384, 7.8125, -1.5, -1.5, black},
      // 300 x 150 of image in the middle, black bands of 75 rows.
      {"wide.jpg", 600, 300, 300, 300, ScaleMode::Centre, 300, 300, 2, 0, -150, black},
      {"wide.jpg", 600, 300, 300, 300, ScaleMode::TopLeftGrey, 300, 300, 2, 0, 0, grey},
      // Covering 200 x 100 needs one halving, which is returned undrawn.
      {"long.jpg", 800, 400, 100, 100, ScaleMode::Oversize, 400, 200, 2, -0.5, -0.5, std::nullopt},
  };
  std::vector<BitmapDataRef> outs;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.photo) + " " + std::string(scaleModeName(c.mode)));
    auto s = source(ds, c.photo);
    s->setImageSizeAsync(c.photoW, c.photoH);
    nme::Matrix m;
    BitmapDataRef out = loader.loadImage(*s, c.w, c.h, c.mode, &m, nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), c.outW);
    EXPECT_EQ(out->height(), c.outH);
    expectMatrix(m, c.scale, c.scale, c.tx, c.ty);
    expectShowsPhoto(*out, m, c.photoW, c.photoH, 4, c.outside);
    outs.push_back(out);
  }
  // The edges of the image, row by row.
  auto rowIs = [](const BitmapDataRef& b, int y, uint32_t colour) {
    for (int x = 0; x < b->width(); x += 29)
      if (b->getPixel32(x, y) != colour) return false;
    return true;
  };
  auto rowIsNot = [](const BitmapDataRef& b, int y, uint32_t colour) {
    for (int x = 0; x < b->width(); x += 29)
      if (b->getPixel32(x, y) == colour) return false;
    return true;
  };
  EXPECT_TRUE(rowIs(outs[0], 375, black));  // FitWidth's last row
  EXPECT_TRUE(rowIsNot(outs[0], 374, black));
  EXPECT_TRUE(rowIs(outs[1], 100, black));
  EXPECT_TRUE(rowIs(outs[3], 74, black));  // Centre's bands
  EXPECT_TRUE(rowIsNot(outs[3], 75, black));
  EXPECT_TRUE(rowIsNot(outs[3], 224, black));
  EXPECT_TRUE(rowIs(outs[3], 225, black));
  EXPECT_TRUE(rowIsNot(outs[4], 149, grey));  // TopLeftGrey's
  EXPECT_TRUE(rowIs(outs[4], 150, grey));
}

// A photograph turned upright (or replaced by another of other proportions)
// after its size was recorded in its label file or the catalog: the frame
// locator's picture, the view's fitted pictures and the thumbnail show the
// whole of it at its own proportions, and the matrix maps to its pixels.
// Fitted by the recorded size, the picture was drawn as a landscape: the
// frame locator saw only its top, and FitWidth made it as high as before.
TEST_F(LoaderFitTest, APhotographTurnedSinceItsSizeWasRecordedIsFittedAtItsOwnSize) {
  writePhoto("turned.png", 1200, 1600, "png");
  struct Case {
    int w, h;
    ScaleMode mode;
    int outW, outH;
    std::optional<uint32_t> outside;
  } cases[] = {
      {512, 384, ScaleMode::TopLeft, 512, 384, 0xFF000000u},  // 288 x 384 of picture
      {300, 300, ScaleMode::Centre, 300, 300, 0xFF000000u},
      {104, 80, ScaleMode::Crop, 104, 80, std::nullopt},
      {500, 0, ScaleMode::FitWidth, 500, 672, 0xFF000000u},  // 667 rows, rounded up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(scaleModeName(c.mode)));
    auto ds = dataset();
    auto s = pnd::SourceInfo::create({.dataset = ds,
                                      .parent = ds->root,
                                      .imageName = "turned.png",
                                      .entry = corvane::json::parse(R"({"srcWidth": 1600, "srcHeight": 1200})")});
    ds->addSource(s);
    nme::Matrix m;
    BitmapDataRef out = loaderOf(ds).loadImage(*s, c.w, c.h, c.mode, &m, nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(s->srcWidth.load(), 1200);
    EXPECT_EQ(s->srcHeight.load(), 1600);
    EXPECT_EQ(out->width(), c.outW);
    EXPECT_EQ(out->height(), c.outH);
    expectShowsPhoto(*out, m, 1200, 1600, 6, c.outside, 3);
    // The picture's far corner is drawn: the whole photograph is seen.
    double ix = 0, iy = 0;
    nme::Matrix back = m;
    back.invert().apply(1200, 1600, ix, iy);
    if (c.mode != ScaleMode::Crop) {
      EXPECT_LE(ix, c.outW + 0.5);
      EXPECT_LE(iy, c.outH + 0.5);
    }
  }
}

TEST_F(LoaderFitTest, TheCallersFullImageIsUsedAndNeverDisposed) {
  auto ds = dataset(false);
  auto s = source(ds, "not-on-disk.jpg");
  auto& loader = loaderOf(ds);
  BitmapDataRef held = positionPhoto(800, 400);
  int calls = 0;
  auto callback = [&] {
    ++calls;
    return held;
  };

  struct Case {
    int w, h;
    ScaleMode mode;
    int outW, outH;
  };
  for (bool sizeKnown : {false, true}) {
    for (const Case& c : std::vector<Case>{{0, 0, ScaleMode::Crop, 800, 400},
                                           {800, 400, ScaleMode::TopLeft, 800, 400},
                                           {104, 80, ScaleMode::Crop, 104, 80},
                                           {300, 300, ScaleMode::Centre, 300, 300},
                                           {512, 384, ScaleMode::TopLeft, 512, 384},
                                           {100, 100, ScaleMode::Oversize, 400, 200},
                                           {200, 0, ScaleMode::FitWidth, 200, 104},
                                           {300, 300, ScaleMode::TopLeftGrey, 300, 300}}) {
      s->srcWidth = sizeKnown ? 800 : 0;
      s->srcHeight = sizeKnown ? 400 : 0;
      calls = 0;
      nme::Matrix m;
      BitmapDataRef out = loader.loadImage(*s, c.w, c.h, c.mode, &m, callback);
      ASSERT_TRUE(out) << scaleModeName(c.mode);
      EXPECT_EQ(out->width(), c.outW) << scaleModeName(c.mode) << " " << c.w;
      EXPECT_EQ(out->height(), c.outH) << scaleModeName(c.mode) << " " << c.w;
      EXPECT_FALSE(held->isDisposed()) << scaleModeName(c.mode) << " " << c.w;
      EXPECT_LE(calls, 1);
      if (out != held) expectShowsPhoto(*out, m, 800, 400, 4);
      EXPECT_EQ(s->srcWidth.load(), 800);
    }
  }
}

// A reduced copy of a source of known size (the photograph decoded at 1/2,
// 1/4 or 1/8 by the kit) stands in for the file: the outputs keep their
// sizes, their matrices map to the image's own pixels, nothing is decoded
// and the copy is never disposed.
TEST_F(LoaderFitTest, AReducedCopyFromTheCallerIsFittedFromLikeAKeptCopy) {
  countDecodes();
  auto ds = dataset(false);
  writePhoto("p.jpg", 800, 400);
  auto s = source(ds, "p.jpg");
  struct Case {
    int w, h;
    ScaleMode mode;
    int outW, outH;
  };
  for (int denominator : {2, 4, 8}) {
    nme::DecodeOptions options;
    options.scaleDenominator = denominator;
    const nme::ByteArray& bytes = photoBytes(800, 400, "jpg");
    BitmapDataRef reduced = BitmapData::decode(bytes.data(), bytes.length(), options);
    ASSERT_TRUE(reduced);
    ASSERT_EQ(reduced->width(), 800 / denominator);
    for (const Case& c : std::vector<Case>{{104, 80, ScaleMode::Crop, 104, 80},
                                           {64, 64, ScaleMode::Centre, 64, 64},
                                           {96, 48, ScaleMode::TopLeft, 96, 48},
                                           {50, 50, ScaleMode::Oversize, 100, 50},
                                           {80, 0, ScaleMode::FitWidth, 80, 40}}) {
      SCOPED_TRACE(std::to_string(denominator) + " " + std::string(scaleModeName(c.mode)));
      s->srcWidth = 800;
      s->srcHeight = 400;
      nme::Matrix m;
      BitmapDataRef out = loaderOf(ds).loadImage(*s, c.w, c.h, c.mode, &m, [&] { return reduced; });
      ASSERT_TRUE(out);
      if (c.mode == ScaleMode::Oversize) {
        // Covers the size, as halved copies do: less than twice it.
        EXPECT_GE(out->width(), c.outW);
        EXPECT_LT(out->width(), 2 * c.outW + 1);
        EXPECT_EQ(out->width() * 400, out->height() * 800);
      } else {
        EXPECT_EQ(out->width(), c.outW);
        EXPECT_EQ(out->height(), c.outH);
      }
      EXPECT_FALSE(reduced->isDisposed());
      expectShowsPhoto(*out, m, 800, 400, 6);
      EXPECT_EQ(s->srcWidth.load(), 800) << "the source keeps its own size";
    }
  }
  EXPECT_TRUE(counting->decoded.empty());
}

// The kit's scaled decode of a photograph whose sides 1/d does not divide
// (801 x 403): pixel i of the copy still covers image pixels d i to d i + d,
// so the matrix scales by d itself, not by 801 / ceil(801 / d).  A white
// area beyond column 784 and row 384 (block edges, so the copy is sharp)
// starts where the matrix says it does.
TEST_F(LoaderFitTest, AScaledDecodeOfOddSidesMapsByItsOwnFactor) {
  auto ds = dataset(false);
  writePhoto("odd.jpg", 801, 403);
  auto s = source(ds, "odd.jpg");
  auto photo = BitmapData::create(801, 403, false, 0xFF000000u);
  photo->fillRect(nme::Rectangle(784, 0, 17, 403), 0xFFFFFFFFu);
  photo->fillRect(nme::Rectangle(0, 384, 801, 19), 0xFFFFFFFFu);
  const nme::ByteArray bytes = photo->encode("jpg", 0.95);
  for (int denominator : {2, 4, 8}) {
    SCOPED_TRACE(denominator);
    nme::DecodeOptions options;
    options.scaleDenominator = denominator;
    BitmapDataRef reduced = BitmapData::decode(bytes.data(), bytes.length(), options);
    ASSERT_TRUE(reduced);
    ASSERT_EQ(reduced->width(), (801 + denominator - 1) / denominator);
    ASSERT_EQ(reduced->height(), (403 + denominator - 1) / denominator);
    s->srcWidth = 801;
    s->srcHeight = 403;
    nme::Matrix m;
    BitmapDataRef out = loaderOf(ds).loadImage(*s, reduced->width(), reduced->height(), ScaleMode::Oversize, &m,
                                               [&] { return reduced; });
    ASSERT_EQ(out, reduced);
    EXPECT_EQ(m.a, denominator);
    EXPECT_EQ(m.d, denominator);
    // The first white column of the top row and row of the left column.
    int column = 0, row = 0;
    while (column < out->width() && (out->getPixel32(column, 0) & 0xFF) < 128) ++column;
    while (row < out->height() && (out->getPixel32(0, row) & 0xFF) < 128) ++row;
    EXPECT_NEAR(m.a * column + m.tx, 784, 0.01);
    EXPECT_NEAR(m.d * row + m.ty, 384, 0.01);
  }
}

TEST_F(LoaderFitTest, ARepeatedRequestDecodesOneCachedFile) {
  writePhoto("big.jpg", 4000, 3000);
  auto& loaderRef = countDecodes();
  auto ds = dataset();
  auto s = source(ds, "big.jpg");

  ASSERT_TRUE(s->loadImage(200, 100, ScaleMode::Crop));
  EXPECT_EQ(loaderRef->decoded, (std::vector<std::string>{path("big.jpg")}));
  EXPECT_EQ(s->srcWidth.load(), 4000);  // learnt on the way

  loaderRef->decoded.clear();
  BitmapDataRef again = s->loadImage(200, 100, ScaleMode::Crop);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width(), 200);
  EXPECT_EQ(loaderRef->decoded, (std::vector<std::string>{*loaderRef->getCacheName(*s, 200, 100)}));

  // A nearby size starts from the kept halving, not the photograph.
  loaderRef->decoded.clear();
  ASSERT_TRUE(s->loadImage(240, 180, ScaleMode::Crop));
  EXPECT_EQ(loaderRef->decoded, (std::vector<std::string>{*loaderRef->getCacheName(*s, 250, 188)}));
}

TEST_F(LoaderFitTest, CacheNamesAndNoCacheFolder) {
  auto ds = dataset();
  auto s = source(ds, "img/a.jpg");
  const std::string name = *loaderOf(ds).getCacheName(*s, 104, 80);
  EXPECT_EQ(name, loaderOf(ds).localCache().value() + "/e0/b308c8d84d84f0649bc8558a52474f.jpg");
  EXPECT_EQ(name.substr(0, folder().size()), folder());

  writePhoto("img/a.jpg", 640, 480);
  auto bare = dataset(false);
  auto t = source(bare, "img/a.jpg");
  EXPECT_EQ(loaderOf(bare).getCacheName(*t, 104, 80), std::nullopt);
  ASSERT_TRUE(t->loadImage(104, 80, ScaleMode::Crop));
  ASSERT_TRUE(t->loadImage(160, 120, ScaleMode::TopLeft));
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder()))
    if (e.is_regular_file()) files.push_back(e.path().lexically_relative(folder()).string());
  // The one made by the first dataset is its empty cache folder, no file.
  EXPECT_EQ(files, (std::vector<std::string>{"img/a.jpg"}));
}

TEST_F(LoaderFitTest, TheBaseLoaderOnlyDecodesTheFile) {
  writePhoto("a.jpg", 64, 48);
  auto ds = dataset();
  auto s = source(ds, "a.jpg");
  pnd::RemoteHandler base;
  BitmapDataRef full = base.loadImage(*s, 0, 0, ScaleMode::Crop, nullptr, nullptr);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width(), 64);
  EXPECT_EQ(base.tryLoadThumb(*s, 52, 40), nullptr);

  auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message([&] { base.tryLoad(*s, 52, 40); }), "tryLoad - not implmented");
  EXPECT_EQ(message([&] { base.stashImage(*s, *full); }), "stashImage - not implmented");
  EXPECT_EQ(message([&] { base.loadImage(*s, 52, 40, ScaleMode::Crop, nullptr, nullptr); }), "tryLoad - not implmented");
}

// A photograph is read by what the file holds: an upper-case or long
// extension, or one naming the other format, changes nothing; an empty file
// gives nothing and records no size.
TEST_F(LoaderFitTest, FilesAreReadByTheirContentNotTheirNames) {
  struct Case {
    const char* name;
    const char* format;
  } cases[] = {{"UPPER.JPG", "jpg"}, {"long.jpeg", "jpg"}, {"Mixed.Png", "png"},
               {"png-inside.jpg", "png"}, {"jpg-inside.png", "jpg"}};
  for (const Case& c : cases) writePhoto(c.name, 64, 48, c.format);
  const std::string empty = path("empty.jpg");
  nme::ByteArray().writeFile(empty);
  auto ds = dataset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = source(ds, c.name);
    BitmapDataRef full = s->loadImage(0, 0, ScaleMode::Crop);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), 64);
    EXPECT_EQ(s->srcHeight.load(), 48);
    const uint32_t corner = full->getPixel32(63, 47);
    EXPECT_NEAR(int(corner >> 16 & 0xFF), redAt(63, 64), 6);
    EXPECT_NEAR(int(corner >> 8 & 0xFF), greenAt(47, 48), 6);
  }
  auto s = source(ds, "empty.jpg");
  EXPECT_EQ(s->loadImage(0, 0, ScaleMode::Crop), nullptr);
  EXPECT_EQ(s->loadImage(104, 80, ScaleMode::Crop), nullptr);
  EXPECT_EQ(s->srcWidth.load(), 0);
  EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST_F(LoaderFitTest, MissingDamagedAndThinImages) {
  writePhoto("thin.png", 400, 1, "png");
  const std::string damaged = writePhoto("cut.jpg", 640, 480);
  fs::resize_file(damaged, fs::file_size(damaged) / 2);
  const std::vector<char> before = readBytes(damaged);
  auto ds = dataset();
  auto& loader = loaderOf(ds);

  // No file, a file cut short: nothing, and nothing kept or changed.
  for (const char* name : {"gone.jpg", "cut.jpg"}) {
    auto s = source(ds, name);
    EXPECT_EQ(s->loadImage(104, 80, ScaleMode::Crop), nullptr) << name;
    EXPECT_EQ(s->loadImage(0, 0, ScaleMode::Crop), nullptr) << name;
    EXPECT_EQ(s->srcWidth.load(), 0) << name;
  }
  EXPECT_EQ(readBytes(damaged), before);
  EXPECT_TRUE(fs::is_empty(ds->getCacheDir()));

  // A side that fits to nothing keeps one pixel and the halving ends.
  auto thin = source(ds, "thin.png");
  thin->setImageSizeAsync(400, 1);
  BitmapDataRef out = loader.loadImage(*thin, 100, 100, ScaleMode::TopLeft, nullptr, nullptr);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width(), 100);
  EXPECT_EQ(out->height(), 100);

  // ... and the whole image shows in it: a column 1 x 400, red above and
  // blue below, fills the output's height one pixel wide, not its first
  // 100 rows cut off at the kept pixel's scale.
  auto column = BitmapData::create(1, 400, false, 0);
  for (int y = 0; y < 400; ++y) column->setPixel32(0, y, y < 200 ? 0xFFFF0000u : 0xFF0000FFu);
  column->encode("png").writeFile(path("column.png"));
  auto tall = source(ds, "column.png");
  tall->setImageSizeAsync(1, 400);
  for (ScaleMode mode : {ScaleMode::TopLeft, ScaleMode::TopLeftGrey}) {
    SCOPED_TRACE(pnd::scaleModeName(mode));
    nme::Matrix toImage;
    BitmapDataRef fitted = loader.loadImage(*tall, 100, 100, mode, &toImage, nullptr);
    ASSERT_TRUE(fitted);
    EXPECT_NEAR(toImage.d, 4, 1e-9);
    const uint32_t low = fitted->getPixel32(0, 75);
    EXPECT_GT(low & 0xFF, low >> 16 & 0xFF) << std::hex << low;
    const uint32_t high = fitted->getPixel32(0, 25);
    EXPECT_GT(high >> 16 & 0xFF, high & 0xFF) << std::hex << high;
  }

  // An output with a side below 1 is refused before any work.
  auto message = [&](int w, int h, ScaleMode mode) -> std::string {
    try {
      loader.loadImage(*thin, w, h, mode, nullptr, nullptr);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message(500, 0, ScaleMode::Crop), "loadImage - bad size 500 x 0");
  EXPECT_EQ(message(0, 300, ScaleMode::Centre), "loadImage - bad size 0 x 300");
  EXPECT_EQ(message(-4, 300, ScaleMode::FitWidth), "loadImage - bad size -4 x 300");
  // Oversize derives the missing side.
  EXPECT_TRUE(loader.loadImage(*thin, 0, 1, ScaleMode::Oversize, nullptr, nullptr));
}

// A photograph beyond the decoder's size limit (lowered here; 2^28 pixels in
// the program) gives no image to any request, full or thumbnail, and the
// decoder's reason is traced with the path: the open, the thumbnail and the
// detection paths all reach the file through here and report nothing else.
TEST_F(LoaderFitTest, APhotographBeyondTheDecodeLimitIsRefusedWithItsReason) {
  struct LimitFor {
    int64_t before = nme::BitmapData::maxDecodePixels.exchange(64 * 48 - 1);
    ~LimitFor() { nme::BitmapData::maxDecodePixels = before; }
  } limit;
  const std::string big = writePhoto("big.jpg", 64, 48);
  writePhoto("small.jpg", 48, 48);
  auto ds = dataset(false);
  auto s = source(ds, "big.jpg");
  EXPECT_EQ(s->loadImage(0, 0, ScaleMode::Oversize), nullptr);
  EXPECT_EQ(s->loadImage(52, 40, ScaleMode::Crop), nullptr);
  EXPECT_EQ(s->srcWidth.load(), 0);
  const std::string reason = "Could not read image " + big + ": Image too large: 64 x 48 (limit 3071 pixels)";
  EXPECT_EQ(messagesWith("Could not read image"), std::vector<std::string>(2, reason));
  // Below the limit: read, and nothing traced.
  EXPECT_TRUE(source(ds, "small.jpg")->loadImage(52, 40, ScaleMode::Crop));
  EXPECT_EQ(messagesWith("Could not read image").size(), 2u);
}

}  // namespace
}  // namespace loadertest
