// Polygon labels of a source: one output channel into polygons, and the
// whole run on a photograph written to disk.
#include <gtest/gtest.h>

#include "CoresTestSupport.h"
#include "pnd/NNCores.h"
#include "pnd/geom/Envelope.h"
#include "pnd/loaders/LoaderFixture.h"

using pnd::Data;
using pnd::NNCores;
using pnd::Polygon;
using tessel::Tensor;

class CoreObjects : public loadertest::LoaderTest {
 protected:
  void SetUp() override {
    corestest::bindAll();
    LoaderTest::SetUp();
  }
  void TearDown() override {
    corestest::resetCoreFinder();
    LoaderTest::TearDown();
  }
};

namespace {

// The polygons of one type, in stored order.
std::vector<Polygon> objectsOfType(const Data& data, int type) {
  std::vector<Polygon> out;
  if (!data.polys) return out;
  for (size_t i = 0; i < data.polys->size(); ++i)
    if (data.polyTypes && i < data.polyTypes->size() && (*data.polyTypes)[i] == type) out.push_back(*(*data.polys)[i]);
  return out;
}

pnd::Envelope objectsBounds(const Polygon& p) {
  pnd::Envelope e;
  for (const nme::PointRef& q : p) e.add(q->x, q->y);
  return e;
}

// A 256 x 192 photograph of a tray for a 128 x 96 network: red marks the
// three rows of core, green a region, blue the tray.
const std::vector<corestest::Box> objectsBands = {{16, 16, 239, 47}, {16, 72, 239, 103}, {16, 128, 239, 159}};

void objectsTrayPhoto(const std::string& file) {
  auto photo = nme::BitmapData::create(256, 192, false, 0xFF000000);
  const corestest::Box region{40, 60, 119, 119}, tray{8, 8, 247, 175};
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      uint32_t argb = 0xFF000000;
      if (corestest::inBoxes(objectsBands, x, y)) argb |= 0xFF0000;
      if (corestest::inBoxes({region}, x, y)) argb |= 0x00FF00;
      if (corestest::inBoxes({tray}, x, y)) argb |= 0x0000FF;
      photo->setPixel32(x, y, argb);
    }
  photo->encode("png").writeFile(file);
}

}  // namespace

TEST_F(CoreObjects, ChannelRegionsBecomePolygonsInImagePixels) {
  // A region of 40 x 25 = 1000 pixels stays, one of 27 x 37 = 999 goes.
  const corestest::Box big{5, 5, 44, 29}, small{60, 5, 86, 41};
  const Tensor out = corestest::drawn(100, 50, 2, [&](int x, int y, int c) {
    return c == 1 ? corestest::inBoxes({big, small}, x, y) : 0.0f;
  });
  Data data;
  data.addPoly(corestest::quad(0, 0, 1, 1), 2);  // replaced
  data.addPoly(corestest::quad(0, 0, 1, 1), 5);  // another type stays
  const nme::Matrix toImage(2, 0, 0, 2, 10, 0);
  NNCores::findPolyObjects(data, out, 1, 2, toImage, 0.85, 0.5, 1000, nullptr);
  const std::vector<Polygon> cores = objectsOfType(data, 2);
  ASSERT_EQ(cores.size(), 1u);
  const pnd::Envelope e = objectsBounds(cores[0]);
  EXPECT_NEAR(e.xMin, 2 * 5 + 10, 1e-9);
  EXPECT_NEAR(e.yMin, 2 * 5, 1e-9);
  EXPECT_NEAR(e.width(), 80, 2.01);
  EXPECT_NEAR(e.height(), 50, 2.01);
  EXPECT_EQ(objectsOfType(data, 5).size(), 1u);

  // At a tilt each outline becomes the rectangle along and across it; at
  // tilt 0 the axis-parallel box.
  const std::vector<double> level = {0.0};
  NNCores::findPolyObjects(data, out, 1, 7, nme::Matrix(), 0.85, 0.5, 1000, &level);
  const std::vector<Polygon> trays = objectsOfType(data, 7);
  ASSERT_EQ(trays.size(), 1u);
  ASSERT_EQ(trays[0].size(), 4u);
  EXPECT_EQ(trays[0][0]->x, trays[0][3]->x);
  EXPECT_EQ(trays[0][0]->y, trays[0][1]->y);
  const std::vector<double> tilted = {0.1};
  NNCores::findPolyObjects(data, out, 1, 7, nme::Matrix(), 0.85, 0.5, 1000, &tilted);
  const Polygon t = objectsOfType(data, 7).at(0);
  EXPECT_NEAR(std::atan2(t[1]->y - t[0]->y, t[1]->x - t[0]->x), 0.1, 1e-9);

  // Nothing found: the type is left without polygons.
  NNCores::findPolyObjects(data, out, 0, 2, toImage, 0.85, 0.5, 1000, nullptr);
  EXPECT_TRUE(objectsOfType(data, 2).empty());
  out.release();
}

TEST_F(CoreObjects, ASourceGetsRowsCoresRegionsAndTray) {
  objectsTrayPhoto(path("tray.png"));
  const std::vector<corestest::Box>& bands = objectsBands;
  auto ds = dataset(false);
  auto src = source(ds, "tray.png");

  // The tensor holds (v - 128) / 255: the bias lifts full colour to ~1.
  NNCores::distanceModel = corestest::pickModel({0, 0, 1, 2}, 128, 96, 0.5f);
  NNCores::coreChannel = 0;
  corestest::seedRandom(21);
  auto data = std::make_shared<Data>();
  ASSERT_EQ(NNCores::runSourceData(src, data, true), data);

  const std::vector<Polygon> rows = objectsOfType(*data, NNCores::kRowType);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const pnd::Envelope e = objectsBounds(rows[i]);
    EXPECT_NEAR(e.yMin, bands[i].y0, 6) << i;
    EXPECT_NEAR(e.yMax, bands[i].y1 + 1, 6) << i;
    EXPECT_NEAR(e.xMin, bands[i].x0, 6) << i;
    EXPECT_NEAR(e.xMax, bands[i].x1 + 1, 6) << i;
  }
  const std::vector<Polygon> cores = objectsOfType(*data, NNCores::kCoreType);
  ASSERT_EQ(cores.size(), 3u);
  EXPECT_NEAR(objectsBounds(cores[0]).xMin, 16, 4);
  const std::vector<Polygon> regions = objectsOfType(*data, NNCores::kRegionType);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_NEAR(objectsBounds(regions[0]).xMin, 40, 4);
  EXPECT_NEAR(objectsBounds(regions[0]).yMax, 120, 4);
  const std::vector<Polygon> trays = objectsOfType(*data, NNCores::kTrayType);
  ASSERT_EQ(trays.size(), 1u);
  EXPECT_EQ(trays[0].size(), 4u);
  EXPECT_NEAR(objectsBounds(trays[0]).xMin, 8, 4);
  EXPECT_NEAR(objectsBounds(trays[0]).yMax, 176, 4);

  // Without force nothing that is there is replaced.
  const pnd::PolyList before = *data->polys;
  ASSERT_EQ(NNCores::runSourceData(src, data, false), data);
  EXPECT_EQ(*data->polys, before);
}

// A network whose one output channel is the core map: the rows come from
// the refined quads and the single cores from the same output, which the
// refinement must not have turned into its scores.
TEST_F(CoreObjects, AOneChannelNetworkGivesRowsAndCoresOfItsMap) {
  objectsTrayPhoto(path("tray.png"));
  auto ds = dataset(false);
  auto src = source(ds, "tray.png");
  NNCores::distanceModel = corestest::pickModel({0}, 128, 96, 0.5f);
  corestest::seedRandom(21);
  auto data = std::make_shared<Data>();
  data->addPoly(corestest::quad(0, 0, 1, 1), NNCores::kCoreType);  // replaced
  ASSERT_EQ(NNCores::runSourceData(src, data, true), data);
  EXPECT_EQ(objectsOfType(*data, NNCores::kRowType).size(), 3u);
  const std::vector<Polygon> cores = objectsOfType(*data, NNCores::kCoreType);
  ASSERT_EQ(cores.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const pnd::Envelope e = objectsBounds(cores[i]);
    EXPECT_NEAR(e.xMin, objectsBands[i].x0, 4) << i;
    EXPECT_NEAR(e.yMin, objectsBands[i].y0, 4) << i;
    EXPECT_NEAR(e.yMax, objectsBands[i].y1 + 1, 4) << i;
  }
  EXPECT_TRUE(objectsOfType(*data, NNCores::kRegionType).empty());
  EXPECT_TRUE(objectsOfType(*data, NNCores::kTrayType).empty());
}

TEST_F(CoreObjects, APhotographThatCannotBeLoadedChangesNothing) {
  NNCores::distanceModel = corestest::pickModel({0}, 32, 32);
  auto ds = dataset(false);
  auto src = source(ds, "missing.png");
  auto data = std::make_shared<Data>();
  data->addPoly(corestest::quad(0, 0, 1, 1), 1);
  EXPECT_FALSE(NNCores::runSourceData(src, data, true));
  EXPECT_EQ(data->polys->size(), 1u);
  EXPECT_EQ(messagesWith("Could not load tensor:").size(), 1u);
  EXPECT_EQ(messagesWith("Could not load tensor:" + src->getImagePath()).size(), 1u);
}

// A network the detection refuses (two output channels, no core channel
// chosen): the failure reaches the caller before any polygon is replaced,
// and no tensor is left behind (the fixture counts them).
TEST_F(CoreObjects, ARefusedNetworkFailsAndLeavesTheDataAsItWas) {
  objectsTrayPhoto(path("tray.png"));
  auto ds = dataset(false);
  auto src = source(ds, "tray.png");
  NNCores::distanceModel = corestest::pickModel({0, 1}, 128, 96, 0.5f);
  auto data = std::make_shared<Data>();
  data->addPoly(corestest::quad(0, 0, 1, 1), NNCores::kRowType);
  try {
    NNCores::runSourceData(src, data, true);
    ADD_FAILURE() << "a two-channel map was taken";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Only 1 dimensional images are supported");
  }
  EXPECT_EQ(objectsOfType(*data, NNCores::kRowType).size(), 1u);
}
