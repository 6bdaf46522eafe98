#pragma once
// Helpers of the renderer tests: pixel counts, edge anti-aliasing off within
// a scope, golden images.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Render.h"

namespace nme::testing {

class AntialiasOff {
 public:
  AntialiasOff() : was_(edgeAntialiasing()) { setEdgeAntialiasing(false); }
  ~AntialiasOff() { setEdgeAntialiasing(was_); }

 private:
  bool was_;
};

inline uint32_t alphaOf(uint32_t argb) { return argb >> 24; }

// Rows of column x whose alpha is at least `minAlpha`.
inline int coveredRows(const BitmapData& b, int x, uint32_t minAlpha = 128) {
  int n = 0;
  for (int y = 0; y < b.height(); ++y) n += alphaOf(b.getPixel32(x, y)) >= minAlpha;
  return n;
}

// Compares the bitmap with data/golden/<name>.png: every channel within
// `tolerance`.  With CORVANE_UPDATE_GOLDENS set, writes the file instead
// (then look at it before committing).
// The golden folder is the kit's unless one is given.
inline void expectMatchesGoldenIn(const std::string& folder, const BitmapData& actual, const std::string& name,
                                  int tolerance = 3) {
  const std::string path = folder + "/" + name + ".png";
  if (std::getenv("CORVANE_UPDATE_GOLDENS")) {
    actual.save(path, "png");
    return;
  }
  std::string error;
  BitmapDataRef expected = BitmapData::load(path, nullptr, &error);
  ASSERT_TRUE(expected) << name << ": " << error;
  ASSERT_EQ(expected->width(), actual.width()) << name;
  ASSERT_EQ(expected->height(), actual.height()) << name;
  int worst = 0, wx = 0, wy = 0;
  for (int y = 0; y < actual.height(); ++y)
    for (int x = 0; x < actual.width(); ++x) {
      uint32_t a = actual.getPixel32(x, y), e = expected->getPixel32(x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        int d = std::abs(int((a >> shift) & 0xFF) - int((e >> shift) & 0xFF));
        if (d > worst) worst = d, wx = x, wy = y;
      }
    }
  EXPECT_LE(worst, tolerance) << name << ": largest channel difference at (" << wx << ", " << wy << ")";
}

#ifdef NME_TEST_DATA
inline void expectMatchesGolden(const BitmapData& actual, const std::string& name, int tolerance = 3) {
  expectMatchesGoldenIn(std::string(NME_TEST_DATA) + "/golden", actual, name, tolerance);
}
#endif

}  // namespace nme::testing
