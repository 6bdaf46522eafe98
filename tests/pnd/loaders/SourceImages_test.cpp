// The pictures a source makes of its image: halvings and their transforms,
// the image as a network's tensor, a rectangle for a network, and the label
// masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "LoaderFixture.h"
#include "pnd/NNUtils.h"
#include "tessel/host/DataType.h"

namespace loadertest {
namespace {

using tessel::Tensor;
using tessel::Transform;

// Answers each request with an opaque bitmap of the asked size (or 320 x 200
// for the full image), recording it; its matrix can be spoiled.
struct RecordingLoader : pnd::ImageLoader {
  std::vector<std::string> requests;
  // When unset, the loader gives a default matrix. A test sets it to see how a caller copes with a
  // matrix it cannot use.
  std::optional<nme::Matrix> matrixToGive;
  // Keeps a reference past the call, so a test can still ask whether the caller disposed of the
  // bitmap it was given.
  BitmapDataRef last;
  BitmapDataRef loadImage(pnd::SourceInfo&, int w, int h, ScaleMode mode, nme::Matrix* m,
                          const std::function<BitmapDataRef()>&) override {
    requests.push_back(std::to_string(w) + "x" + std::to_string(h) + " " + std::string(scaleModeName(mode)));
    if (m) *m = matrixToGive.value_or(nme::Matrix());
    return last = BitmapData::create(w > 0 ? w : 320, h > 0 ? h : 200, false, 0xFF336699);
  }
};

class SourceImagesTest : public LoaderTest {
 protected:
  // Call this before making the dataset that is to use the loader, as the tests here do. The
  // factory belongs to the class, not to one dataset, and its lambda shares ownership of the
  // loader, so each call of it hands out the same recorder.
  std::shared_ptr<RecordingLoader> record() {
    auto loader = std::make_shared<RecordingLoader>();
    pnd::Dataset::imageLoaderFactory = [loader](const std::string&, const std::optional<std::string>&,
                                                const pnd::DownloaderRef&) { return loader; };
    return loader;
  }
};

TEST_F(SourceImagesTest, HalvingCountsAndTransforms) {
  struct Case {
    double scale, factor;
    int levels;
  };
  // The count is the whole part of log2(scale x factor), and 0 below 2: 7.99 still gives 2 while 8
  // gives 3, and scale 1 with factor 4 gives 2. Infinity and NaN have no usable logarithm and must
  // give 0 too.
  for (const Case& c : std::vector<Case>{{1.9, 1, 0}, {2, 1, 1}, {7.99, 1, 2}, {8, 1, 3}, {0.5, 1, 0}, {1, 4, 2},
                                         {INFINITY, 1, 0}, {NAN, 1, 0}}) {
    Transform t;
    t.m00 = c.scale;
    EXPECT_EQ(pnd::SourceInfo::getDownScales(t, c.factor), c.levels) << c.scale << " x " << c.factor;
  }
  // The row (1.8, 2.4) has length 3, hence one halving; m00 alone, at 1.8, would give none.
  Transform rotated;  // the scale is the first row's length
  rotated.m00 = 3 * 0.6;
  rotated.m01 = 3 * 0.8;
  EXPECT_EQ(pnd::SourceInfo::getDownScales(rotated, 1), 1);

  // No halving is expressed as null rather than as an identity, so callers must be ready for a
  // null transform.
  EXPECT_EQ(pnd::SourceInfo::getDownTransform(0), nullptr);
  EXPECT_EQ(pnd::SourceInfo::getDownMatrix(0), nullptr);
  // The offset is (1 - scale) / 2, which leaves the point 0.5 where it is at each level. Level 2
  // equals level 1 applied twice: 0.5 x 0.25 + 0.25 = 0.375.
  struct Level {
    int levels;
    double scale, offset;
  };
  for (const Level& l : std::vector<Level>{{1, 0.5, 0.25}, {2, 0.25, 0.375}, {3, 0.125, 0.4375}}) {
    for (const tessel::TransformRef& t : {pnd::SourceInfo::getDownTransform(l.levels), pnd::SourceInfo::getDownMatrix(l.levels)}) {
      ASSERT_TRUE(t);
      EXPECT_EQ(t->toString(), Transform::full(l.scale, 0, 0, l.scale, l.offset, l.offset)->toString()) << l.levels;
    }
  }
}

TEST_F(SourceImagesTest, DownscaledSizesRoundUp) {
  auto loader = record();
  auto ds = dataset(false);
  auto s = source(ds, "a.jpg");
  EXPECT_EQ(s->getDownscaled(2), nullptr);
  EXPECT_EQ(messagesWith("Missing size?").size(), 1u);
  // Two halvings of 4001 x 3001 are 1000.25 x 750.25, so the request must be for 1001 x 751. Level
  // 0 asks for the full size by its numbers.
  s->setImageSizeAsync(4001, 3001);
  BitmapDataRef two = s->getDownscaled(2);
  ASSERT_TRUE(two);
  ASSERT_TRUE(s->getDownscaled(0));
  EXPECT_EQ(loader->requests, (std::vector<std::string>{"1001x751 TopLeft", "4001x3001 TopLeft"}));
}

// The library's sampling of a UInt8 image at tensor pixel (k, r) through the
// transform (linear, zero outside), as (v - 128) / 255.
float sampled(const BitmapData& image, const Transform& t, int k, int r, int channel) {
  auto f = [](double v) { return double(float(v)); };  // the library keeps the transform in floats
  const double x = f(t.m00) * (k + 0.5) + f(t.m01) * (r + 0.5) + f(t.tx) + 0.5;
  const double y = f(t.m10) * (k + 0.5) + f(t.m11) * (r + 0.5) + f(t.ty) + 0.5;
  const int xi = int(std::floor(x)), yi = int(std::floor(y));
  // Outside the image the result is 0, the value of a channel at 128. Black inside the image gives
  // about -0.502 instead, so the two can be told apart.
  if (xi < 0 || yi < 0 || xi >= image.width() || yi >= image.height()) return 0;
  auto at = [&](int px, int py) {
    // Only the base pixel is tested against the bounds. Its right and lower neighbours may fall
    // one past the last column or row, and there the edge pixel is repeated.
    px = std::min(px, image.width() - 1);
    py = std::min(py, image.height() - 1);
    // Channels 0, 1 and 2 are red, green and blue: the shifts are 16, 8 and 0.
    return double(image.getPixel32(px, py) >> (16 - 8 * channel) & 255);
  };
  const double fx = x - xi, fy = y - yi;
  const double top = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * fx;
  const double bottom = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * fx;
  // The blend is cut to a whole colour level before scaling, as for an 8-bit image; 0.50196 is 128
  // / 255.
  return float(std::trunc(top + (bottom - top) * fy) / 255.0 - 0.501960813999176);
}

TEST_F(SourceImagesTest, TheImageAsANetworkTensorSamplesTheHalvedImage) {
  writePhoto("big.jpg", 4000, 3000);
  auto& loader = countDecodes();
  auto ds = dataset(false);
  auto s = source(ds, "big.jpg");

  nme::Matrix m;
  Tensor t = s->loadTensor(1024, 512, ScaleMode::Crop, &m);
  ASSERT_TRUE(t);
  pnd::OwnedTensor owned(t);
  EXPECT_EQ(t.toString(), "Tensor([512,1024,3] x Float32)");
  EXPECT_EQ(s->srcWidth.load(), 4000);  // learnt first
  // scale max(3.90625, 5.859375); the image centred: 1000 pixels of tensor
  // on each side.
  expectMatrix(m, 5.859375, 5.859375, -1000, 0);
  // Two halvings: the loader was asked for 1000 x 750.
  EXPECT_NE(std::find(loader->asked.begin(), loader->asked.end(), "1000x750"), loader->asked.end());

  BitmapDataRef halved = s->getDownscaled(2);
  ASSERT_TRUE(halved);
  // Despite the name, this takes a tensor pixel to an image pixel, as the returned matrix does.
  // The halving then follows, so the product ends at halved pixels: scale 5.859375 / 4 =
  // 1.46484375, offset -1000 / 4 + 0.375 = -249.625. Swapping the factors would give another
  // offset.
  Transform toTensorPixels;
  toTensorPixels.m00 = toTensorPixels.m11 = m.a;
  toTensorPixels.tx = m.tx;
  toTensorPixels.ty = m.ty;
  const Transform tt = *toTensorPixels.multiply(*pnd::SourceInfo::getDownTransform(2));
  const std::vector<double> v = tensortest::values(t);
  int bad = 0, inside = 0;
  for (int r = 0; r < 512; r += 13)
    for (int k = 0; k < 1024; k += 11)
      for (int c = 0; c < 3; ++c) {
        // Values lie row by row, then column by column, with the three channels of a pixel
        // together.
        const double got = v[(size_t(r) * 1024 + size_t(k)) * 3 + size_t(c)];
        const float want = sampled(*halved, tt, k, r, c);
        // Counts the expected values that are not 0. Without it the comparison could pass on a
        // tensor that lies wholly beside the image.
        inside += want != 0;
        // Allows just over one colour level of rounding. The counter moves only on a mismatch, so
        // at most five are reported.
        if (std::abs(got - want) > 1.01 / 255 && bad++ < 5)
          ADD_FAILURE() << "tensor (" << k << ", " << r << ") channel " << c << ": " << got << ", expected " << want;
      }
  EXPECT_GT(inside, 1000);
  // Left and right of the image the tensor is 0.
  EXPECT_EQ(v[(size_t(256) * 1024 + 10) * 3], 0);
  EXPECT_EQ(v[(size_t(256) * 1024 + 1020) * 3], 0);

  // Into a given tensor; without making one only the matrix is set.
  Tensor given = Tensor::zeros(tessel::DataType::Float32, tessel::intList({256, 256, 3}));
  pnd::OwnedTensor ownedGiven(given);
  EXPECT_EQ(s->loadTensor(256, 256, ScaleMode::Crop, nullptr, true, given), given);
  EXPECT_NE(tensortest::values(given)[(size_t(128) * 256 + 64) * 3], 0);
  // The scale is max(4000 / 200, 3000 / 100) = 30. The 200 columns then span 6000 image pixels,
  // 1000 too many on each side.
  nme::Matrix only;
  EXPECT_FALSE(s->loadTensor(200, 100, ScaleMode::Crop, &only, false));
  expectMatrix(only, 30, 30, -1000, 0);
}

TEST_F(SourceImagesTest, TensorsOfMissingImagesAreNone) {
  auto ds = dataset(false);
  auto missing = source(ds, "gone.jpg");
  EXPECT_FALSE(missing->loadTensor(64, 64, ScaleMode::Crop, nullptr));
  EXPECT_EQ(messagesWith("Missing image "), (std::vector<std::string>{"Missing image null"}));

  // A size on record, but no file: no halving to sample.
  missing->setImageSizeAsync(4000, 3000);
  EXPECT_FALSE(missing->loadTensor(64, 64, ScaleMode::Crop, nullptr));
  EXPECT_EQ(messagesWith("No downscale for "), (std::vector<std::string>{"No downscale for 4000 x 3000"}));
  // A zero size is the caller's mistake and throws, whereas an image that cannot be had gives an
  // empty tensor.
  EXPECT_THROW(missing->loadTensor(0, 64, ScaleMode::Crop, nullptr), std::invalid_argument);
}

TEST_F(SourceImagesTest, ARectangleForANetwork) {
  writePhoto("rect.png", 800, 600, "png");
  writePhoto("big.jpg", 4000, 3000);
  auto ds = dataset(false);
  const uint32_t grey = 0xFF808080u;

  struct Point {
    double x, y, ix, iy;  // an output point and the image point it maps to
  };
  struct Case {
    const char* photo;
    int photoW, photoH;
    nme::Rectangle rect;
    int w, h;
    ScaleMode mode;
    bool transpose;
    int outW, outH;
    std::vector<Point> maps;
    // The colour expected where the output reaches past the photograph; unset in the cases whose
    // whole output lies inside it.
    std::optional<uint32_t> outside;
  };
  const nme::Rectangle rect(100, 50, 512, 301);
  // In the first case the six spare rows are split, three above the rectangle, or 1.5 image pixels
  // at scale 2: 50 - 1.5 = 48.5. In the last, 2048 pixels go into 256, so one output pixel is 8
  // image pixels; 1204 / 8 = 150.5 rows become 152, and the middle row 76 meets the rectangle's
  // middle, 600 + 602 = 1202. Both heights are multiples of 8.
  const std::vector<Case> cases{
      // s = 2, 602 rows rounded up to 608, the rectangle centred in them.
      {"rect.png", 800, 600, rect, 1024, 512, ScaleMode::FitWidth, false, 1024, 608,
       {{0, 0, 100, 48.5}, {1024, 608, 612, 352.5}}, std::nullopt},
      // The rectangle's corner at the output's.
      {"rect.png", 800, 600, rect, 512, 512, ScaleMode::TopLeft, false, 512, 512,
       {{0, 0, 100, 50}, {512, 301, 612, 351}}, std::nullopt},
      {"rect.png", 800, 600, nme::Rectangle(600, 450, 200, 150), 512, 512, ScaleMode::TopLeft, false, 512, 512,
       {{0, 0, 600, 450}, {512, 384, 800, 600}}, grey},
      // Transposed: 1024 wide and 512 high, a step along the output's x is a
      // step along the image's y.
      {"rect.png", 800, 600, rect, 512, 1024, ScaleMode::Centre, true, 1024, 512,
       {{512, 256, 356, 200.5}, {513, 256, 356, 201.5}}, grey},
      // The loader hands over a halving of a large photograph; the matrix
      // still ends at image pixels.
      {"big.jpg", 4000, 3000, nme::Rectangle(1000, 600, 2048, 1204), 256, 512, ScaleMode::FitWidth, false, 256, 152,
       {{0, 76, 1000, 1202}, {256, 76, 3048, 1202}}, std::nullopt},
  };
  std::vector<BitmapDataRef> outs;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.photo) + " " + std::string(scaleModeName(c.mode)) + " " + c.rect.toString());
    auto s = source(ds, c.photo);
    // The size has to be on record first, since a rectangle of an image of unknown size gives
    // null.
    s->setImageSizeAsync(c.photoW, c.photoH);
    nme::Matrix m;
    BitmapDataRef out = s->loadImageRect(c.rect, c.w, c.h, c.mode, &m, nullptr, c.transpose);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), c.outW);
    EXPECT_EQ(out->height(), c.outH);
    for (const Point& p : c.maps) {
      double ix = 0, iy = 0;
      m.apply(p.x, p.y, ix, iy);
      EXPECT_NEAR(ix, p.ix, 1e-9) << "(" << p.x << ", " << p.y << ")";
      EXPECT_NEAR(iy, p.iy, 1e-9) << "(" << p.x << ", " << p.y << ")";
    }
    expectShowsPhoto(*out, m, c.photoW, c.photoH, 4, c.outside);
    outs.push_back(out);
  }
  ASSERT_EQ(outs.size(), cases.size());
  // The index follows the order of the cases above: the third starts at image row 450, so output
  // row 450 would be image row 900 of 600.
  EXPECT_EQ(outs[2]->getPixel32(256, 450), grey);  // below the image
}

TEST_F(SourceImagesTest, RectanglesThatGiveNothing) {
  auto ds = dataset(false);
  auto s = source(ds, "a.jpg");
  EXPECT_EQ(s->loadImageRect(nme::Rectangle(0, 0, 10, 10), 64, 64, ScaleMode::Crop, nullptr, nullptr), nullptr);
  EXPECT_EQ(messagesWith("Missing size?").size(), 1u);

  auto loader = record();
  auto recorded = dataset(false);
  auto r = source(recorded, "a.jpg");
  r->setImageSizeAsync(320, 200);
  // Zero width, zero height and a negative width all count as empty, and are turned down before
  // the loader is asked for anything.
  for (const nme::Rectangle& empty : {nme::Rectangle(5, 5, 0, 10), nme::Rectangle(5, 5, 10, 0), nme::Rectangle(5, 5, -3, 10)})
    EXPECT_EQ(r->loadImageRect(empty, 64, 64, ScaleMode::Crop, nullptr, nullptr), nullptr);
  EXPECT_TRUE(loader->requests.empty());

  // A loader matrix that flattens the image gives nothing, and its bitmap goes.
  loader->matrixToGive = nme::Matrix(0, 0, 0, 1, 0, 0);
  EXPECT_EQ(r->loadImageRect(nme::Rectangle(0, 0, 160, 100), 64, 64, ScaleMode::Crop, nullptr, nullptr), nullptr);
  ASSERT_TRUE(loader->last);
  EXPECT_TRUE(loader->last->isDisposed());
  // The rectangle is half the image each way, and the request matches the 64-pixel box enlarged to
  // suit: 64 x 320 / 160 and 64 x 200 / 100 are both 128.
  EXPECT_EQ(loader->requests, (std::vector<std::string>{"128x128 Oversize"}));
}

TEST_F(SourceImagesTest, TheCallersImageServesARectangleAndIsKept) {
  auto ds = dataset(false);
  auto s = source(ds, "open.jpg");  // no file: only the callback has it
  s->setImageSizeAsync(800, 600);
  BitmapDataRef held = positionPhoto(800, 600);
  nme::Matrix m;
  BitmapDataRef out = s->loadImageRect(nme::Rectangle(200, 100, 400, 300), 400, 300, ScaleMode::Crop, &m,
                                       [&] { return held; });
  ASSERT_TRUE(out);
  // The callback's bitmap still belongs to the caller and must outlive the call, unlike one the
  // loader made for it.
  EXPECT_FALSE(held->isDisposed());
  expectMatrix(m, 1, 1, 200, 100);
  expectShowsPhoto(*out, m, 800, 600, 2);
}

// --- masks ------------------------------------------------------------------------

pnd::Polygon polygon(std::vector<std::pair<double, double>> points) {
  pnd::Polygon p;
  for (auto [x, y] : points) p.push_back(std::make_shared<nme::Point>(x, y));
  return p;
}

class MaskTest : public SourceImagesTest {
 protected:
  void SetUp() override {
    SourceImagesTest::SetUp();
    ds = dataset(false);
    s = source(ds, "masked.jpg");
    // No photograph is written for this source: the masks need just the recorded size and the
    // attached data.
    s->setImageSizeAsync(100, 80);
    // The tests change this object after it is attached and expect the next mask to show the
    // change, so the source must share it, not copy it.
    data = pnd::Data::make();
    s->setData(data, true);
  }
  pnd::DatasetRef ds;
  pnd::SourceRef s;
  pnd::DataRef data;
};

TEST_F(MaskTest, RectanglesFillAnAlphaMaskEachWhole) {
  data->rects = std::make_shared<pnd::RectList>(pnd::RectList{std::make_shared<nme::Rectangle>(10, 10, 20, 20),
                                                               std::make_shared<nme::Rectangle>(20, 20, 20, 20)});
  BitmapDataRef mask = s->getRectImage(0, nullptr);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->format(), nme::pfAlpha);
  EXPECT_EQ(mask->width(), 100);
  EXPECT_EQ(mask->height(), 80);
  struct Probe {
    int x, y;
    uint32_t alpha;
  };
  // (25, 25) lies in both rectangles and must stay filled, where an even-odd fill would cut a
  // hole. (35, 12) and (12, 35) lie within their joint bounds but in neither.
  for (const Probe& p : std::vector<Probe>{{15, 15, 255}, {25, 25, 255}, {35, 35, 255}, {5, 5, 0}, {35, 12, 0}, {12, 35, 0}})
    EXPECT_EQ(mask->getPixel32(p.x, p.y) >> 24, p.alpha) << p.x << ", " << p.y;

  // Halved once: half the size, the rectangles mapped by the halving.
  BitmapDataRef half = s->getRectImage(1, pnd::SourceInfo::getDownTransform(1).get());
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width(), 50);
  EXPECT_EQ(half->height(), 40);
  EXPECT_EQ(half->getPixel32(12, 12) >> 24, 255u);
  EXPECT_EQ(half->getPixel32(20, 5) >> 24, 0u);

  // No rectangles: an empty mask; no size: none.
  data->rects.reset();
  // The pixel at (15, 15) was filled before, so this also shows that the mask follows the data as
  // it is now.
  BitmapDataRef empty = s->getRectImage(0, nullptr);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->getPixel32(15, 15), 0u);
  // A width of 0 stands for an unknown size, and both kinds of mask then give null.
  s->srcWidth = 0;
  EXPECT_EQ(s->getRectImage(0, nullptr), nullptr);
  EXPECT_EQ(s->getPolyImage(1, 0, 0, nullptr), nullptr);
}

TEST_F(MaskTest, PolygonMasksSolidAndGraded) {
  data->addPoly(polygon({{20, 20}, {60, 20}, {60, 60}, {20, 60}}), 1);
  data->addPoly(polygon({{70, 10}, {90, 10}, {90, 30}}), 2);  // another type: not drawn
  data->addPoly(polygon({}), 1);                               // no vertices: nothing

  BitmapDataRef solid = s->getPolyImage(1, 0, 0, nullptr);
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->format(), nme::pfAlpha);
  EXPECT_EQ(solid->getPixel32(40, 40) >> 24, 255u);
  EXPECT_EQ(solid->getPixel32(19, 40) >> 24, 0u);
  // (85, 15) is inside the triangle of type 2, which a mask of type 1 must leave out.
  EXPECT_EQ(solid->getPixel32(85, 15) >> 24, 0u);

  // Edge 2: five rings, 1 outside the outline to 255 inside.
  BitmapDataRef graded = s->getPolyImage(1, 2, 0, nullptr);
  ASSERT_TRUE(graded);
  EXPECT_EQ(graded->format(), nme::pfRGB);
  EXPECT_FALSE(graded->transparent());
  struct Ring {
    int x;
    uint32_t grey;
  };
  // The rings step evenly from 1 to 255: 1, 64.5, 128, 191.5, 255, rounded up to 65 and 192. The
  // middle one falls on the outermost pixels inside the outline, 20 on the left and 59 on the
  // right, so the two sides mirror each other. Starting at 1 keeps the outer ring distinct from
  // the 0 of the background.
  for (const Ring& r : std::vector<Ring>{{16, 0}, {17, 0}, {18, 1}, {19, 65}, {20, 128}, {21, 192}, {22, 255}, {40, 255},
                                         {57, 255}, {58, 192}, {59, 128}, {60, 65}, {61, 1}, {62, 0}})
    EXPECT_EQ(graded->getPixel32(r.x, 40), 0xFF000000u | r.grey * 0x010101u) << "x " << r.x;
  EXPECT_EQ(graded->getPixel32(40, 19), 0xFF000000u | 65u * 0x010101u);
  EXPECT_EQ(graded->getPixel32(85, 15), 0xFF000000u);

  // Halved with its transform.
  BitmapDataRef half = s->getPolyImage(1, 0, 1, pnd::SourceInfo::getDownTransform(1).get());
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width(), 50);
  EXPECT_EQ(half->getPixel32(20, 20) >> 24, 255u);
  EXPECT_EQ(half->getPixel32(5, 20) >> 24, 0u);
}

}  // namespace
}  // namespace loadertest
