// The fast smooth draw of 32-bit pixels against the plain per-pixel form,
// pixel for pixel: scales up and down, turns, shears, flips, offsets that
// leave the target part covered, clips, opaque and transparent sources
// (alpha 0 and partial alpha among them) over opaque and transparent
// targets holding colours already, and a bitmap drawn into itself.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/BitmapInternal.h"

namespace nme {
namespace {

// Compares two ways of drawing one bitmap onto another by giving both the same source, matrix,
// clip and starting target, then requiring equal pixel lists. The pixels come from a generator
// with a fixed seed, so a run repeats exactly, but each call advances that generator, so adding or
// moving a case changes the pixels of the cases after it. The last test turns to the target's
// change counter, which has to stand still when a draw alters nothing.
std::vector<uint32_t> randomPixels(std::mt19937& rng, int w, int h, bool partialAlpha) {
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (uint32_t& p : px) {
    p = static_cast<uint32_t>(rng());
    if (partialAlpha) {
      const uint32_t pick = rng() % 4;  // opaque, clear, or any alpha
      if (pick == 0) p |= 0xFF000000u;
      // A clear pixel keeps its random colour bits, so a form that lets colour through at alpha 0
      // shows up as a difference.
      if (pick == 1) p &= 0x00FFFFFFu;
    }
  }
  return px;
}

struct Case {
  const char* name;
  Matrix matrix;
  bool clip;
};

TEST(BitmapDrawForms, FastSmoothArgbDrawGivesThePlainFormsPixels) {
  const double turn = 0.37;
  // The matrix arguments are a, b, c, d, tx, ty, with x' = a*x + c*y + tx and y' = b*x + d*y + ty.
  // The quarter turn sends (x, y) to (50 - y, x), which puts the 53 x 41 source at x 9 to 50 and y
  // 0 to 53, inside the 67 x 59 target.
  const Case cases[] = {
      {"identity", Matrix(), false},
      {"down 0.256", Matrix(0.256, 0, 0, 0.256, 0, 0), false},
      {"down 0.5 offset", Matrix(0.5, 0, 0, 0.5, 3.25, -2.5), false},
      {"up 3.7 x 2.1", Matrix(3.7, 0, 0, 2.1, -5.5, 1.75), false},
      {"fit inside, centred", Matrix(0.61, 0, 0, 0.61, 4.3, 9.9), true},
      {"turned", Matrix(std::cos(turn), std::sin(turn), -std::sin(turn), std::cos(turn), 12, -3), false},
      {"sheared", Matrix(1.2, 0.3, -0.4, 0.9, 2, 5), true},
      {"flipped", Matrix(-0.8, 0, 0, -1.3, 60, 70), false},
      {"quarter turn", Matrix(0, 1, -1, 0, 50, 0), false},
      {"far outside", Matrix(1, 0, 0, 1, 500, 500), false},
  };
  std::mt19937 rng(7311);
  for (const bool sourceTransparent : {false, true})
    for (const bool targetTransparent : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (sourceTransparent ? ", transparent source" : ", opaque source") +
                     (targetTransparent ? ", transparent target" : ", opaque target"));
        BitmapData src(53, 41, sourceTransparent, 0);
        src.setPixels(randomPixels(rng, 53, 41, sourceTransparent));
        const std::vector<uint32_t> under = randomPixels(rng, 67, 59, targetTransparent);
        BitmapData plain(67, 59, targetTransparent, 0), fast(67, 59, targetTransparent, 0);
        plain.setPixels(under);
        fast.setPixels(under);
        // The left edge falls halfway through column 5 and the right edge at 45.5, so both forms
        // must treat part-covered columns alike.
        const Rectangle clip(5.5, 7, 40, 33);
        drawBitmap(plain, src, &c.matrix, c.clip ? &clip : nullptr, true, DrawRows::Plain);
        fast.draw(src, &c.matrix, nullptr, nullptr, c.clip ? &clip : nullptr, true);
        EXPECT_EQ(fast.getPixels(), plain.getPixels());
      }
}

TEST(BitmapDrawForms, ABitmapDrawnIntoItselfReadsItsPixelsBeforeTheDraw) {
  std::mt19937 rng(99);
  const std::vector<uint32_t> px = randomPixels(rng, 31, 23, true);
  BitmapData plain(31, 23, true, 0), fast(31, 23, true, 0);
  plain.setPixels(px);
  fast.setPixels(px);
  const Matrix m(0.7, 0.1, -0.2, 0.8, 4, 2);
  drawBitmap(plain, plain, &m, nullptr, true, DrawRows::Plain);
  fast.draw(fast, &m, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(fast.getPixels(), plain.getPixels());
}

TEST(BitmapDrawForms, ADrawThatCoversNothingLeavesTheTargetUnchanged) {
  BitmapData src(8, 8, false, 0xFF336699u), target(16, 16, false, 0xFF000000u);
  const uint64_t before = target.changeCount();
  const Matrix away(1, 0, 0, 1, 100, 100);
  target.draw(src, &away, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(target.changeCount(), before);
  const Matrix onto(1, 0, 0, 1, 4, 4);
  // This source overlaps the target but has alpha 0 throughout, so blending it changes no pixel
  // and the counter must not move.
  BitmapData clear(8, 8, true, 0x00336699u);
  target.draw(clear, &onto, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(target.changeCount(), before);
  EXPECT_EQ(target.getPixel32(5, 5), 0xFF000000u);
  // The opaque source under the same matrix covers pixels 4 to 11 each way, which shows that the
  // counter does react to a real change.
  target.draw(src, &onto, nullptr, nullptr, nullptr, true);
  EXPECT_GT(target.changeCount(), before);
  EXPECT_EQ(target.getPixel32(5, 5), 0xFF336699u);
}

}  // namespace
}  // namespace nme
