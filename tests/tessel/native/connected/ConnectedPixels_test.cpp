// Connected-pixel labelling: the edge cases, a literal reference flood on
// random images, and one very large region.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/InProcessNative.h"
#include "tessel/native/connected/ConnectedPixels.h"

namespace tessel {
namespace {

Ref<Tensor> bytes(const Shape& shape, const std::vector<uint8_t>& values) {
  return new Tensor(TensorType::u8, shape, values.data());
}
// Each label starts as 0x7f7f7f7f, which is neither -1 nor an id these small images could reach,
// so a pixel the labelling forgets to write shows up in a comparison.
Ref<Tensor> newMap(int64_t h, int64_t w) {
  Ref<Tensor> m = new Tensor(TensorType::s32, {h, w});
  std::memset(m->cpuWrite(), 0x7f, static_cast<size_t>(m->byteSize()));
  return m;
}
std::vector<int32_t> labels(const Tensor& map) {
  const int32_t* p = map.cpuRead<int32_t>();
  return std::vector<int32_t>(p, p + map.elementCount());
}

TEST(ConnectedPixels, EmptyUniformAndCheckerboardImages) {
  testhost::connectInProcess();
  Ref<Tensor> map = newMap(3, 4);
  // The constraint allows every pixel, but a zero image has no seed, so no region forms and the
  // whole map must read -1.
  EXPECT_TRUE(createConnectedPixels(bytes({3, 4}, std::vector<uint8_t>(12, 0)), bytes({3, 4}, std::vector<uint8_t>(12, 1)),
                                    map, true)
                  .empty());
  EXPECT_EQ(labels(*map), std::vector<int32_t>(12, -1));

  // The one-image form groups equal values, and a trailing channel axis of 1 is accepted for the
  // image while the map stays two-dimensional.
  auto uniform = createConnectedPixelsSingle(bytes({3, 4, 1}, std::vector<uint8_t>(12, 9)), map);
  ASSERT_EQ(uniform.size(), 1u);
  EXPECT_EQ(uniform[0].count, 12);
  EXPECT_EQ(uniform[0].value, 9);
  EXPECT_EQ(regionAngle(uniform[0]), 0.0);
  const RegionExtents e = regionExtents(*map, 0, uniform[0], 0.0);
  // Extents run between pixel centres, not edges: 4 columns span 0 to 3, giving 3 with centre 1.5,
  // and 3 rows span 0 to 2, giving 2 with centre 1.
  EXPECT_EQ(e.major, 3);
  EXPECT_EQ(e.minor, 2);
  EXPECT_EQ(e.cx, 1.5);
  EXPECT_EQ(e.cy, 1);

  std::vector<uint8_t> board(12);
  // k / 4 is the row and k % 4 the column, so side neighbours always differ. Twelve regions for
  // twelve pixels shows that touching at a corner does not join and that zero pixels form regions
  // too in this form.
  for (int k = 0; k < 12; ++k) board[static_cast<size_t>(k)] = ((k / 4 + k % 4) % 2) ? 255 : 0;
  EXPECT_EQ(createConnectedPixelsSingle(bytes({3, 4}, board), map).size(), 12u);
}

TEST(ConnectedPixels, OnePixelRegion) {
  testhost::connectInProcess();
  Ref<Tensor> map = newMap(3, 3);
  // Element 5 of a 3 by 3 image is x = 2, y = 1. The seed is accepted although its constraint is
  // 0, as the constraint only governs which neighbours may join.
  auto regions = createConnectedPixels(bytes({3, 3}, {0, 0, 0, 0, 0, 7, 0, 0, 0}),
                                       bytes({3, 3}, std::vector<uint8_t>(9, 0)), map, true);  // seed's own constraint 0
  ASSERT_EQ(regions.size(), 1u);
  const PixelRegion& r = regions[0];
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.x0, 2);
  EXPECT_EQ(r.x1, 2);
  EXPECT_EQ(r.y0, 1);
  EXPECT_EQ(r.y1, 1);
  // With a single pixel the four corners must all be that pixel.
  for (const int32_t* c : {r.topLeft, r.topRight, r.bottomRight, r.bottomLeft}) EXPECT_EQ((std::vector<int32_t>{c[0], c[1]}), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(regionAngle(r), 0.0);
  const RegionExtents e = regionExtents(*map, 0, r, 0.0);
  EXPECT_EQ((std::vector<double>{e.major, e.minor, e.cx, e.cy}), (std::vector<double>{0, 0, 2, 1}));
}

TEST(ConnectedPixels, BandBetweenTwoBlobs) {
  testhost::connectInProcess();
  // The two set pixels touch only through the zero pixels between them, which the constraint
  // allows. The flood must therefore cross the band and make one region, whether or not the band
  // is counted.
  const std::vector<uint8_t> image{5, 0, 0, 5};
  const std::vector<uint8_t> constraint{1, 1, 1, 1};
  Ref<Tensor> map = newMap(1, 4);
  auto counted = createConnectedPixels(bytes({1, 4}, image), bytes({1, 4}, constraint), map, true);
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].count, 4);
  EXPECT_EQ(labels(*map), (std::vector<int32_t>{0, 0, 0, 0}));
  auto passed = createConnectedPixels(bytes({1, 4}, image), bytes({1, 4}, constraint), map, false);
  ASSERT_EQ(passed.size(), 1u);
  // Only the two ends count now. The band gets its own label, yet the far end still carries id 0,
  // so it was reached from the first seed and did not start a region itself.
  EXPECT_EQ(passed[0].count, 2);
  EXPECT_EQ(labels(*map), (std::vector<int32_t>{0, kPassThroughLabel, kPassThroughLabel, 0}));
}

TEST(ConnectedPixels, AngleThresholdIsNotBelowAtExactlyOneThousandth) {
  // The sums are set by hand because those of real pixels are whole numbers. The two values pin
  // the comparison as strictly below: 0.001 must still give an angle, 0.000999 must give exactly
  // 0.
  PixelRegion r(0, 0);
  r.count = 1;
  r.sxy = 0.001;
  r.sxx = 1;
  r.syy = 1;
  EXPECT_NE(regionAngle(r), 0.0);
  r.sxy = 0.000999;
  EXPECT_EQ(regionAngle(r), 0.0);
}

TEST(ConnectedPixels, FailuresComeBeforeTheMapIsTouched) {
  struct Case {
    const char* name;
    Shape image;
    TensorType imageType;
    Shape constraint;
    TensorType constraintType;
    Shape map;
    TensorType mapType;
    // Compared as a whole, so a case passes only if its own check is the one that fires first.
    std::string message;
  } cases[] = {
      {"one axis", {4}, TensorType::u8, {4}, TensorType::u8, {1, 4}, TensorType::s32, "Image has wrong number of components"},
      {"three channels", {2, 2, 3}, TensorType::u8, {2, 2, 3}, TensorType::u8, {2, 2}, TensorType::s32,
       "Only 1 dimensional images are supported"},
      {"float image", {2, 2}, TensorType::f32, {2, 2}, TensorType::u8, {2, 2}, TensorType::s32, "Only UInt8 images are supported"},
      {"int8 constraint", {2, 2}, TensorType::u8, {2, 2}, TensorType::s8, {2, 2}, TensorType::s32,
       "Only UInt8 images are supported"},
      {"constraint shape", {2, 2}, TensorType::u8, {2, 2, 1}, TensorType::u8, {2, 2}, TensorType::s32,
       "CreateConnectedPixels - shape mismatch"},
      {"map with a channel axis", {2, 2}, TensorType::u8, {2, 2}, TensorType::u8, {2, 2, 1}, TensorType::s32,
       "Invalid map configuration"},
      {"map size", {2, 2}, TensorType::u8, {2, 2}, TensorType::u8, {2, 3}, TensorType::s32, "Invalid map configuration"},
      {"map type", {2, 2}, TensorType::u8, {2, 2}, TensorType::u8, {2, 2}, TensorType::f32, "Invalid map configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<Tensor> image = new Tensor(c.imageType, c.image), constraint = new Tensor(c.constraintType, c.constraint);
    Ref<Tensor> map = new Tensor(c.mapType, c.map);
    // A known byte pattern makes any write to the map visible; it is compared as bytes below
    // because one case has a float map.
    std::memset(map->cpuWrite(), 0x33, static_cast<size_t>(map->byteSize()));
    EXPECT_EQ(testhost::failureOf([&] { createConnectedPixels(image, constraint, map, true); }), c.message);
    EXPECT_EQ(std::vector<uint8_t>(map->cpuRead<uint8_t>(), map->cpuRead<uint8_t>() + map->byteSize()),
              std::vector<uint8_t>(static_cast<size_t>(map->byteSize()), 0x33));
  }
}

// The labelling followed literally: the neighbour order (x - 1, y),
// (x, y + 1), (x + 1, y), (x, y - 1) and a last-in-first-out stack; every
// accepted pixel recorded in order, so corners and sums follow from it.
struct RefRegion {
  // The order is part of the result: the first pixel is the seed, from which the sums are
  // measured, and earlier pixels win ties for the corners.
  std::vector<std::pair<int, int>> pixels;
};
// The flood itself: `seed(at)` tests a fresh pixel; `accept(at, id)` decides
// a neighbour that is still -1, writing its label when it joins, and
// answers whether it joins the region (1), is passed through (0) or is
// refused (-1).
template <class Seed, class Accept>
std::vector<RefRegion> referenceFlood(int w, int h, std::vector<int>& map, Seed seed, Accept accept) {
  // -1 means not reached yet, and the whole flood turns on it: a pixel may seed or be tried only
  // while it holds -1.
  map.assign(static_cast<size_t>(w * h), -1);
  std::vector<RefRegion> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The seed test comes second so that it runs only on fresh pixels; referenceLabel's version
      // stores the region's value as it answers.
      if (map[static_cast<size_t>(y * w + x)] != -1 || !seed(static_cast<size_t>(y * w + x))) continue;
      // Ids follow the row-by-row order in which seeds are found, which is why whole maps can be
      // compared and not just the grouping.
      const int id = static_cast<int>(out.size());
      RefRegion r;
      map[static_cast<size_t>(y * w + x)] = id;
      r.pixels.push_back({x, y});
      std::vector<std::pair<int, int>> stack{{x, y}};
      while (!stack.empty()) {
        auto p = stack.back();
        stack.pop_back();
        // This order and the stack fix the sequence of pixels. On a uniform 2 by 2 image the seed
        // (0, 0) adds (0, 1) and then (1, 0); (1, 0) is popped first and adds (1, 1).
        for (auto d : {std::pair{-1, 0}, std::pair{0, 1}, std::pair{1, 0}, std::pair{0, -1}}) {
          const int nx = p.first + d.first, ny = p.second + d.second;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const size_t at = static_cast<size_t>(ny * w + nx);
          // Keeps a pixel from being added twice. It relies on accept having written a label other
          // than -1 for pixels that join or are passed through, without which the loop would not
          // end.
          if (map[at] != -1) continue;
          const int verdict = accept(at, id);
          // A refused pixel keeps its -1, so it can still be tried from another side or become a
          // seed later.
          if (verdict < 0) continue;
          // A passed-through pixel is left out of the region but still goes on the stack, so the
          // flood continues beyond it.
          if (verdict > 0) r.pixels.push_back({nx, ny});
          stack.push_back({nx, ny});
        }
      }
      out.push_back(r);
    }
  return out;
}

std::vector<RefRegion> referenceLabel(const std::vector<uint8_t>& img, int w, int h, std::vector<int>& map) {
  // Shared by the two functions below: the seed test sets it for the region being started, and the
  // neighbour test compares against it. As every fresh pixel may seed, no -1 remains in the
  // finished map.
  uint8_t value = 0;
  return referenceFlood(
      w, h, map,
      [&](size_t at) {
        value = img[at];
        return true;
      },
      [&](size_t at, int id) {
        if (img[at] != value) return -1;
        map[at] = id;
        return 1;
      });
}

TEST(ConnectedPixels, AgreesWithALiteralFloodOnRandomImages) {
  testhost::connectInProcess();
  // A fixed seed repeats the same random sequence on each run, so a failing trial can be run
  // again.
  std::mt19937 rng(3);
  for (int trial = 0; trial < 40; ++trial) {
    // The widths repeat every 9 trials and the heights every 8, so the 40 trials all have
    // different sizes, starting at 1 by 1 and including single rows and columns.
    const int w = 1 + trial % 9, h = 1 + (trial * 7) % 8;
    // Odd trials use two grey levels, which favours larger regions; even ones use four, which
    // breaks the image up.
    std::uniform_int_distribution<int> level(0, trial % 2 ? 1 : 3);
    std::vector<uint8_t> img(static_cast<size_t>(w * h));
    for (auto& b : img) b = static_cast<uint8_t>(level(rng));
    Ref<Tensor> map = newMap(h, w);
    auto regions = createConnectedPixelsSingle(bytes({h, w}, img), map);
    std::vector<int> refMap;
    auto expected = referenceLabel(img, w, h, refMap);
    ASSERT_EQ(regions.size(), expected.size());
    EXPECT_EQ(labels(*map), std::vector<int32_t>(refMap.begin(), refMap.end()));
    for (size_t i = 0; i < regions.size(); ++i) {
      const auto& px = expected[i].pixels;
      // The comparisons passed in are strict, so a tie keeps the earlier pixel: (0, 1) and (1, 0)
      // both sum to 1, and whichever was added first is the corner.
      auto first = [&](auto better) {  // the first pixel no later one beats
        auto best = px[0];
        for (auto p : px)
          if (better(p, best)) best = p;
        return std::vector<int32_t>{best.first, best.second};
      };
      const PixelRegion& r = regions[i];
      EXPECT_EQ(r.count, static_cast<int32_t>(px.size()));
      EXPECT_EQ((std::vector<int32_t>{r.topLeft[0], r.topLeft[1]}),
                first([](auto a, auto b) { return a.first + a.second < b.first + b.second; }));
      EXPECT_EQ((std::vector<int32_t>{r.bottomRight[0], r.bottomRight[1]}),
                first([](auto a, auto b) { return a.first + a.second > b.first + b.second; }));
      EXPECT_EQ((std::vector<int32_t>{r.topRight[0], r.topRight[1]}),
                first([](auto a, auto b) { return a.first - a.second > b.first - b.second; }));
      EXPECT_EQ((std::vector<int32_t>{r.bottomLeft[0], r.bottomLeft[1]}),
                first([](auto a, auto b) { return a.first - a.second < b.first - b.second; }));
      double sx = 0, sxy = 0;
      for (auto p : px) {
        // Offsets are taken from the seed and may be negative, since a region can extend to the
        // left of it. They are whole numbers, so comparing the doubles for equality is exact.
        const double dx = p.first - px[0].first, dy = p.second - px[0].second;
        sx += dx;
        sxy += dy * dx;
      }
      EXPECT_EQ(r.sx, sx);
      EXPECT_EQ(r.sxy, sxy);
    }
  }
}

// The two-image rule followed literally: seeds are the image's set pixels,
// the flood passes through the constraint's set pixels, and a pass-through
// pixel the image lacks is counted only when asked.
std::vector<RefRegion> referenceLabelTwoImage(const std::vector<uint8_t>& img, const std::vector<uint8_t>& allowed,
                                              int w, int h, bool countAll, std::vector<int>& map) {
  return referenceFlood(
      w, h, map, [&](size_t at) { return img[at] != 0; },
      [&](size_t at, int id) {
        // The constraint is asked before the image. A set pixel that it blocks stays at -1 and
        // starts a region of its own when the scan reaches it, because seeds are not held to the
        // constraint.
        if (allowed[at] == 0) return -1;
        if (countAll || img[at] != 0) {
          map[at] = id;
          return 1;
        }
        // The label carries no region id and is no longer -1, so the first region to cross this
        // pixel closes it to later ones.
        map[at] = kPassThroughLabel;
        return 0;
      });
}

// Every field of a region against its pixels in the order they were added
// (corners: the first pixel that no later one beats; sums from the seed).
void expectRegionOfPixels(const PixelRegion& r, const std::vector<std::pair<int, int>>& px, int value) {
  EXPECT_EQ(r.count, static_cast<int32_t>(px.size()));
  EXPECT_EQ(r.value, value);
  // Returns x and y of the winning pixel, the earliest one on a tie. The box below needs only one
  // coordinate of each winner, so ties do not matter there; for the corners they do.
  auto best = [&](auto better) {
    auto b = px[0];
    for (auto p : px)
      if (better(p, b)) b = p;
    return std::vector<int32_t>{b.first, b.second};
  };
  using P = std::pair<int, int>;
  // The box is inclusive: x1 and y1 are the last column and row that hold a pixel, not one past
  // them.
  EXPECT_EQ((std::vector<int32_t>{r.x0, r.y0, r.x1, r.y1}),
            (std::vector<int32_t>{best([](P a, P b) { return a.first < b.first; })[0],
                                  best([](P a, P b) { return a.second < b.second; })[1],
                                  best([](P a, P b) { return a.first > b.first; })[0],
                                  best([](P a, P b) { return a.second > b.second; })[1]}));
  EXPECT_EQ((std::vector<int32_t>{r.topLeft[0], r.topLeft[1]}),
            best([](P a, P b) { return a.first + a.second < b.first + b.second; }));
  EXPECT_EQ((std::vector<int32_t>{r.topRight[0], r.topRight[1]}),
            best([](P a, P b) { return a.first - a.second > b.first - b.second; }));
  EXPECT_EQ((std::vector<int32_t>{r.bottomRight[0], r.bottomRight[1]}),
            best([](P a, P b) { return a.first + a.second > b.first + b.second; }));
  EXPECT_EQ((std::vector<int32_t>{r.bottomLeft[0], r.bottomLeft[1]}),
            best([](P a, P b) { return a.first - a.second < b.first - b.second; }));
  double sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
  for (auto p : px) {
    const double dx = p.first - px[0].first, dy = p.second - px[0].second;
    sx += dx;
    sxx += dx * dx;
    sy += dy;
    syy += dy * dy;
    sxy += dy * dx;
  }
  // Besides the sums, this checks that the origin is the seed pixel, the point that all the
  // offsets were taken from.
  EXPECT_EQ((std::vector<double>{r.ox, r.oy, r.sx, r.sxx, r.sy, r.syy, r.sxy}),
            (std::vector<double>{static_cast<double>(px[0].first), static_cast<double>(px[0].second), sx, sxx, sy,
                                 syy, sxy}));
}

// A labelling (its regions and map) against the literal flood's.
void expectLabellingOfFlood(const std::vector<PixelRegion>& regions, const Tensor& map,
                            const std::vector<RefRegion>& expected, const std::vector<int>& refMap,
                            const std::vector<uint8_t>& img, int w) {
  // The loop below indexes both lists with the same i, so differing sizes must stop here. An
  // ASSERT in a helper returns from the helper only; the calling test goes on to its next step.
  ASSERT_EQ(regions.size(), expected.size());
  EXPECT_EQ(labels(map), std::vector<int32_t>(refMap.begin(), refMap.end()));
  for (size_t i = 0; i < regions.size(); ++i) {
    const auto& px = expected[i].pixels;
    // A region's value is the image's value at its seed, even where the two-image form joins
    // pixels of other values.
    expectRegionOfPixels(regions[i], px, img[static_cast<size_t>(px[0].second * w + px[0].first)]);
  }
}

// Masks like thresholded detections (sparse, blobby and dense) through the
// two-image form, filling one list that a larger labelling filled before:
// the list's old records must not leak into the new result.
TEST(ConnectedPixels, TwoImageFormIntoAReusedListAgreesWithALiteralFlood) {
  testhost::connectInProcess();
  std::mt19937 rng(17);
  // Lives across all trials on purpose, so each call meets records left by the one before.
  ConnectedPixelsLists lists;
  for (int trial = 0; trial < 60; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 30);
    // The two densities step through all 16 pairings in 16 trials; at 4 quarters every pixel is
    // set.
    const unsigned imageDensity = 1 + trial % 4, allowedDensity = 1 + (trial / 4) % 4;  // in quarters
    std::vector<uint8_t> img(static_cast<size_t>(w * h)), allowed(img.size());
    // Set pixels take values from 1 to 200, so the test also shows that any non-zero value counts
    // as set while the region still reports its seed's own.
    for (auto& b : img) b = rng() % 4 < imageDensity ? static_cast<uint8_t>(1 + rng() % 200) : 0;
    for (auto& b : allowed) b = rng() % 4 < allowedDensity ? 1 : 0;
    const bool countAll = trial % 2 == 0;
    {
      std::vector<uint8_t> ones(img.size(), 1);  // one pixel per region: the most records
      std::vector<uint8_t> board(img.size());
      for (size_t k = 0; k < board.size(); ++k) board[k] = ((k % static_cast<size_t>(w)) + k / w) % 2 ? 1 : 0;
      // Pixels whose x + y is even have constraint 0 and can never join a neighbour, so each
      // starts a region: a 4 by 4 image leaves at least 8 records in the lists before the call
      // under test.
      createConnectedPixels(bytes({h, w}, ones), bytes({h, w}, board), newMap(h, w), true, lists);
    }
    Ref<Tensor> map = newMap(h, w);
    createConnectedPixels(bytes({h, w}, img), bytes({h, w}, allowed), map, countAll, lists);
    std::vector<int> refMap;
    const auto expected = referenceLabelTwoImage(img, allowed, w, h, countAll, refMap);
    SCOPED_TRACE(trial);
    expectLabellingOfFlood(lists.regions, *map, expected, refMap, img, w);
    // The same input without a reused list; comparing the count is enough here, as the contents
    // were just checked against the flood.
    const auto fresh = createConnectedPixels(bytes({h, w}, img), bytes({h, w}, allowed), newMap(h, w), countAll);
    ASSERT_EQ(fresh.size(), lists.regions.size());
  }
}

// The one-image form into a reused list, on larger images than above.
TEST(ConnectedPixels, OneImageFormIntoAReusedListAgreesWithALiteralFlood) {
  testhost::connectInProcess();
  std::mt19937 rng(23);
  ConnectedPixelsLists lists;
  for (int trial = 0; trial < 20; ++trial) {
    // Widths run from 8 to 67 and heights from 8 to 47.
    const int w = 8 + static_cast<int>(rng() % 60), h = 8 + static_cast<int>(rng() % 40);
    std::vector<uint8_t> img(static_cast<size_t>(w * h));
    // Two to four grey levels, zero included, which in this form makes regions like the others.
    const unsigned levels = 2 + trial % 3;
    for (auto& b : img) b = static_cast<uint8_t>(rng() % levels);
    Ref<Tensor> map = newMap(h, w);
    createConnectedPixelsSingle(bytes({h, w}, img), map, lists);
    std::vector<int> refMap;
    const auto expected = referenceLabel(img, w, h, refMap);
    SCOPED_TRACE(trial);
    expectLabellingOfFlood(lists.regions, *map, expected, refMap, img, w);
  }
}

// Rows of several bitmap words, and thin regions across a large box (a
// frame around the image, a staircase): the labels of a flood are written
// after it, row by row through its box or, for a thin region, by a second
// flood; both must give the literal flood's map.
TEST(ConnectedPixels, WideImagesAndThinRegionsAgreeWithALiteralFlood) {
  testhost::connectInProcess();
  std::mt19937 rng(31);
  // Used by both forms in turn, so each one also meets records that the other left.
  ConnectedPixelsLists lists;
  for (int trial = 0; trial < 8; ++trial) {
    // Six trials use random noise; the last two draw the thin shapes.
    const bool thin = trial >= 6;
    const int w = thin ? 640 : 65 + static_cast<int>(rng() % 200), h = thin ? 600 : 3 + static_cast<int>(rng() % 30);
    std::vector<uint8_t> img(static_cast<size_t>(w * h)), allowed(img.size());
    for (auto& b : img) b = rng() % 3 == 0 ? static_cast<uint8_t>(1 + rng() % 3) : 0;
    for (auto& b : allowed) b = rng() % 4 != 0 ? 1 : 0;
    if (thin) {
      for (auto& b : img) b = rng() % 50 == 0 ? 2 : 0;
      // The frame has 2 * (640 + 600) - 4 = 2476 pixels, while its box covers all 384000 of the
      // image.
      for (int x = 0; x < w; ++x) img[static_cast<size_t>(x)] = img[static_cast<size_t>((h - 1) * w + x)] = 1;
      for (int y = 0; y < h; ++y) img[static_cast<size_t>(y * w)] = img[static_cast<size_t>(y * w + w - 1)] = 1;
      for (int y = 1; y < h / 4; ++y)
        for (int x = 2 * y; x <= 2 * y + 2; ++x) img[static_cast<size_t>((y + 10) * w + x + 10)] = 3;
      // With the constraint equal to the image there is nothing to pass through, so counting or
      // not counting such pixels gives the same regions.
      allowed = img;
    }
    SCOPED_TRACE(trial);
    {
      Ref<Tensor> map = newMap(h, w);
      createConnectedPixels(bytes({h, w}, img), bytes({h, w}, allowed), map, trial % 2 == 0, lists);
      std::vector<int> refMap;
      const auto expected = referenceLabelTwoImage(img, allowed, w, h, trial % 2 == 0, refMap);
      expectLabellingOfFlood(lists.regions, *map, expected, refMap, img, w);
    }
    {
      Ref<Tensor> map = newMap(h, w);
      // The same image without the constraint is split by value: frame, staircase and specks no
      // longer merge where they touch, and the zero background is labelled as well.
      createConnectedPixelsSingle(bytes({h, w}, img), map, lists);
      std::vector<int> refMap;
      const auto expected = referenceLabel(img, w, h, refMap);
      expectLabellingOfFlood(lists.regions, *map, expected, refMap, img, w);
    }
  }
}

TEST(ConnectedPixels, OneVeryLargeRegionNeedsNoRecursion) {
  testhost::connectInProcess();
  // 4096 * 4096 is 16777216 pixels in one region, so a call nested once per pixel would run out of
  // stack. The count still fits a 32-bit integer.
  const int64_t side = 4096;
  Ref<Tensor> image = new Tensor(TensorType::u8, {side, side});
  std::memset(image->cpuWrite(), 1, static_cast<size_t>(side * side));
  // Not filled beforehand, as this test looks at the region only and not at the labels.
  Ref<Tensor> map = new Tensor(TensorType::s32, {side, side});
  auto regions = createConnectedPixelsSingle(image, map);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].count, side * side);
}

}  // namespace
}  // namespace tessel
