// The processing area, the working images cut from the photograph and the
// 180-degree turn written back to the image file.

#include <cmath>
#include <random>

#include "ProjectFixture.h"
#include "platform/io/ReplaceFile.h"
#include "platform/nme/ByteArray.h"
#include "platform/nme/Number.h"
#include "pnd/ProcessImage.h"

namespace projecttest {
namespace {

using nme::BitmapData;
using nme::BitmapDataRef;
using nme::Rectangle;
namespace pi = pnd::processimage;

// A missing rectangle becomes the text "null", so a case that wrongly gets no area fails as a
// readable mismatch instead of dereferencing a null pointer.
std::string rectText(const nme::RectangleRef& r) {
  if (!r) return "null";
  return nme::formatNumber(r->x) + "," + nme::formatNumber(r->y) + "," + nme::formatNumber(r->width) + "," +
         nme::formatNumber(r->height);
}

// The length is passed explicitly, so zero bytes inside an image file stay in the string and two
// files can be compared byte for byte.
std::string fileBytes(const std::string& file) {
  auto b = nme::ByteArray::readFile(file);
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}

TEST_F(ProjectTest, ProcessAreaFromTheRectangleOrAroundTheCircle) {
  struct Case {
    double cx, cy, r;
    bool swap;
    const char* area;
  };
  // The area is 12 radii wide and 6 high, centred on the circle; `swap` exchanges the two. Radius
  // 10 at (100,100) gives 120x60 from (40,70). An area crossing an edge is shifted, not cut: at
  // (20,100) the left side would be -40 and becomes 0, and at (990,995) the corner is pulled back
  // to 1000-120=880 and 1000-60=940.
  const Case cases[] = {
      {100, 100, 10, false, "40,70,120,60"},   {100, 100, 10, true, "70,40,60,120"},
      {20, 100, 10, false, "0,70,120,60"},     {990, 995, 10, false, "880,940,120,60"},
      {500, 500, 100, false, "0,200,1200,600"},  // wider than the image: starts at 0, overhangs
      {100, 100, 10, false, "40,70,120,60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    auto data = Data::make();
    // The circle is given by the two ends of a horizontal diameter, so its centre is their
    // midpoint and its radius half their distance.
    data->set_mainCircle(std::make_shared<Circle>(c.cx - c.r, c.cy, c.cx + c.r, c.cy));
    auto project = open(data);
    EXPECT_EQ(rectText(project->getProcessArea(1000, 1000, c.swap)), c.area);
  }
  auto data = Data::make();
  auto project = open(data);
  // With neither a rectangle nor a circle there is nothing to derive an area from.
  EXPECT_EQ(project->getProcessArea(1000, 1000), nullptr);
  // With both set, the rectangle wins and is returned as it is, even though the call below asks
  // for a swap. Because the caller gets the shared object, moving the returned area moves the
  // stored rectangle too.
  project->data->set_mainCircle(std::make_shared<Circle>(0, 0, 10, 0));
  project->data->set_mainRect(std::make_shared<Rectangle>(1, 2, 3, 4));
  auto area = project->getProcessArea(1000, 1000, true);
  ASSERT_EQ(area, project->data->get_mainRect());  // the stored object itself
  area->x = 50;
  EXPECT_EQ(project->get_processRect()->x, 50);
}

TEST(ProcessImagePlan, PathsAndSizes) {
  struct Case {
    const char* label;
    int imageW, imageH;
    std::optional<Rectangle> rect;
    int width;
    std::optional<int> height;
    int outH;
    // Source pixels per output pixel, measured across the width.
    double sx;
    bool smoothed;
    int taps;  // smoothed: kernel taps; halving: halving steps
  };
  // In these rows smoothing goes with a reduction above 2 and an output no higher than wide; the
  // others halve the bitmap. Kernel taps are 2*int(1.51*sx)+1: for 2000 to 640, sx is 3.125, the
  // radius int(4.72)=4, and the taps 9. Halving 4000 for an output of 640 goes to 2000 and then
  // 1000, two steps, while 1280 is exactly twice 640 and needs none. A height not given follows
  // the proportions: 100*100/999 is just over 10 and becomes 12.
  const Case cases[] = {
      {"wide reduction", 2000, 1000, std::nullopt, 640, std::nullopt, 320, 3.125, true, 9},
      {"higher than wide", 2000, 1000, std::nullopt, 640, 800, 800, 3.125, false, 1},
      {"exactly two", 1280, 960, std::nullopt, 640, std::nullopt, 480, 2, false, 0},
      {"large photograph", 4000, 3000, std::nullopt, 640, std::nullopt, 480, 6.25, true, 19},
      {"halved twice", 4000, 3000, Rectangle(0, 0, 1000, 3000), 640, std::nullopt, 1920, 1.5625, false, 2},
      {"height rounded up to 4", 1000, 1000, Rectangle(0, 0, 999, 100), 100, std::nullopt, 12, 9.99, true, 31},
      // A phone's 200-megapixel photograph: its 800 MB are read in place.
      {"200 megapixels", 16320, 12240, std::nullopt, 640, std::nullopt, 480, 25.5, true, 77},
      {"200 megapixels, a frame inside", 16320, 12240, Rectangle(2000, 1500, 12800, 6400), 1024, 512, 512, 12.5,
       true, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A null rectangle stands for the whole image.
    auto p = pi::plan(c.imageW, c.imageH, c.rect ? &*c.rect : nullptr, c.width, c.height);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->outW, c.width);
    EXPECT_EQ(p->outH, c.outH);
    EXPECT_DOUBLE_EQ(p->sx, c.sx);
    EXPECT_EQ(p->smoothed, c.smoothed);
    // `taps` is compared with a different field on each path, since a smoothed plan is described
    // by its radius and a halving one by its number of steps.
    EXPECT_EQ(c.smoothed ? 2 * p->radius + 1 : p->halvings, c.taps);
  }
}

TEST(ProcessImagePlan, UnusableRequestsGiveNothing) {
  const double inf = INFINITY;
  struct Case {
    const char* label;
    Rectangle rect;
    int width;
    std::optional<int> height;
  };
  // Two groups: sizes that are not positive, finite and within reach, and requests whose numbers
  // are valid but whose cost is not. A 1 by 1e8 rectangle drawn 640 wide would be 6.4e10 rows
  // high, and 1e9 reduced to 640 would need a kernel millions of taps long.
  const Case cases[] = {
      {"zero width", Rectangle(0, 0, 0, 10), 640, std::nullopt},
      {"negative height", Rectangle(0, 0, 10, -5), 640, std::nullopt},
      {"not a number", Rectangle(0, 0, NAN, 10), 640, std::nullopt},
      {"infinite", Rectangle(0, 0, 10, inf), 640, std::nullopt},
      {"infinite corner", Rectangle(-inf, 0, 10, 10), 640, std::nullopt},
      {"far corner", Rectangle(1e18, 0, 10, 10), 640, std::nullopt},
      {"width zero", Rectangle(0, 0, 10, 10), 0, std::nullopt},
      {"height zero", Rectangle(0, 0, 10, 10), 64, 0},
      {"thin and tall: beyond the cap", Rectangle(0, 0, 1, 1e8), 640, std::nullopt},
      {"huge output", Rectangle(0, 0, 100, 100), 100000, 100000},
      {"a reduction by millions", Rectangle(0, 0, 1e9, 1e8), 640, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The plan must refuse, and the drawing call must turn the same request into a null image
    // rather than throw or allocate.
    EXPECT_FALSE(pi::plan(1000, 1000, &c.rect, c.width, c.height));
    auto image = BitmapData::create(40, 40, false);
    EXPECT_EQ(Project::getProcessImageFrom(image, std::make_shared<Rectangle>(c.rect), c.width, c.height), nullptr);
  }
  EXPECT_EQ(Project::getProcessImageFrom(nullptr, nullptr), nullptr);
}

// The smoothed resampling written out plainly, tap by tap, every tap tested.
std::vector<uint32_t> oracle(const std::vector<uint32_t>& px, int w, int h, const Rectangle& rect, int outW,
                             int outH) {
  // The kernel is built from the horizontal ratio alone and used for both directions; `sy` only
  // places the output rows. The two can differ slightly because the output height is rounded up.
  const double sx = rect.width / outW, sy = rect.height / outH;
  // The cast truncates. A rectangle 130 wide drawn at 17 has sx 7.65, so the radius is
  // int(11.55)=11 and the kernel has 23 taps. With sigma at half of sx, that reaches about three
  // sigma to each side.
  const int radius = int(1.51 * sx);
  const double sigma = 0.5 * sx;
  std::vector<double> k;
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) k.push_back(std::exp(-0.5 * i * i / (sigma * sigma))), sum += k.back();
  // The weights are scaled to sum to 1, so an area of one colour keeps its brightness.
  for (double& v : k) v /= sum;
  // The intermediate image has one row per source row of the rectangle, plus `radius` rows above
  // and below for the vertical taps to reach into.
  const int rows = int(rect.height + 0.99) + 2 * radius;
  std::vector<uint32_t> out(size_t(outW) * outH, 0xFF000000u);
  for (int c = 0; c < 3; ++c) {
    std::vector<double> inter(size_t(rows) * outW, 0.0);
    for (int r = 0; r < rows; ++r) {
      // The cast truncates toward zero, not down. With rect.y -9.25 and radius 11, r=20 gives
      // -0.25 and r=21 gives 0.75, and both read source row 0. Using floor here would change the
      // result.
      const int srcY = int(rect.y + r - radius);
      // Rows outside the image stay zero, and the weights are not rescaled for them, so the output
      // darkens toward black where the rectangle leaves the image.
      if (srcY < 0 || srcY >= h) continue;
      for (int x = 0; x < outW; ++x) {
        const int srcX = int(rect.x + x * sx - radius);
        double s = 0;
        // Taps beyond the left or right edge add nothing, the same black surround as for the
        // missing rows.
        for (int t = 0; t < int(k.size()); ++t)
          if (srcX + t >= 0 && srcX + t < w) s += k[size_t(t)] * double((px[size_t(srcY) * w + srcX + t] >> (8 * c)) & 0xFF);
        inter[size_t(r) * outW + x] = s;
      }
    }
    for (int y = 0; y < outH; ++y)
      for (int x = 0; x < outW; ++x) {
        double s = 0;
        for (int t = 0; t < int(k.size()); ++t) {
          // Intermediate row r stands for source row rect.y + r - radius, so starting the taps at
          // y*sy without subtracting the radius already centres them on the output row.
          const int r = std::clamp(int(y * sy + t), 0, rows - 1);
          s += k[size_t(t)] * inter[size_t(r) * outW + x];
        }
        // The sum is truncated, not rounded: 254.9 is stored as 254. The comparison with the real
        // resampler is exact, so this matters.
        out[size_t(y) * outW + x] |= uint32_t(int(s)) << (8 * c);
      }
  }
  return out;
}

TEST(ProcessImageSmoothed, EqualsThePlainTranscription) {
  std::mt19937 rng(7);
  struct Case {
    int w, h;
    Rectangle rect;
    int width;
  };
  const Case cases[] = {
      {97, 61, Rectangle(0, 0, 97, 61), 20},          // the whole image
      {97, 61, Rectangle(-13.5, -9.25, 130, 85), 17},  // leaves the image on every side
      {120, 40, Rectangle(30.7, 5.3, 60.2, 20.1), 11},
      {64, 64, Rectangle(50, 50, 40, 30), 9},          // mostly outside
      {400, 300, Rectangle(-7.5, -11.2, 420, 330), 100},  // 80 rows: several bands of output rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rectText(std::make_shared<Rectangle>(c.rect)));
    std::vector<uint32_t> px(size_t(c.w) * c.h);
    // Random colours make a misplaced tap or a swapped channel show; the fixed seed makes a
    // failure repeatable.
    for (auto& v : px) v = 0xFF000000u | (rng() & 0xFFFFFF);
    auto image = BitmapData::create(c.w, c.h, false);
    image->setPixels(px);
    auto p = pi::plan(c.w, c.h, &c.rect, c.width, std::nullopt);
    ASSERT_TRUE(p);
    // Guards the comparison: on the halving path the result would not be this kernel's, and the
    // oracle would not apply.
    ASSERT_TRUE(p->smoothed);
    auto out = Project::getProcessImageFrom(image, std::make_shared<Rectangle>(c.rect), c.width);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), p->outW);
    EXPECT_EQ(out->height(), p->outH);
    EXPECT_EQ(out->getPixels(), oracle(px, c.w, c.h, c.rect, p->outW, p->outH));
  }
  // A grey photograph (one byte a pixel) reads as its ARGB values.
  auto grey = BitmapData::createGrey(97, 61);
  // Grey means three equal channels, so one byte multiplied by 0x010101 gives a colour that a
  // one-byte pixel can hold without loss.
  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 97; ++x) grey->setPixel32(x, y, 0xFF000000u | (uint32_t(rng() & 0xFF) * 0x010101u));
  const Rectangle rect(-13.5, -9.25, 130, 85);
  auto p = pi::plan(97, 61, &rect, 17, std::nullopt);
  ASSERT_TRUE(p && p->smoothed);
  auto out = Project::getProcessImageFrom(grey, std::make_shared<Rectangle>(rect), 17);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->getPixels(), oracle(grey->getPixels(), 97, 61, rect, p->outW, p->outH));
}

TEST(ProcessImageHalving, WindowAndDraw) {
  // Left half blue, right half red.
  auto image = BitmapData::create(1280, 960, false);
  std::vector<uint32_t> px(1280 * 960);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (i % 1280) < 640 ? 0xFF0000FFu : 0xFFFF0000u;
  image->setPixels(px);
  // 1280 to 640 is a ratio of exactly 2, which keeps this off the smoothed path.
  auto whole = Project::getProcessImageFrom(image, nullptr, 640);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width(), 640);
  EXPECT_EQ(whole->height(), 480);
  auto at = [](const BitmapDataRef& b, int x, int y) { return b->getPixels()[size_t(y) * b->width() + x]; };
  // The colour seam falls at x=320 in the output; both samples lie well away from it, so blending
  // there cannot affect them.
  EXPECT_EQ(at(whole, 100, 240), 0xFF0000FFu);
  EXPECT_EQ(at(whole, 540, 240), 0xFFFF0000u);
  // The right half alone, drawn higher than wide: red throughout.
  auto right = Project::getProcessImageFrom(image, std::make_shared<Rectangle>(640, 0, 640, 960), 100, 300);
  ASSERT_TRUE(right);
  EXPECT_EQ(at(right, 50, 150), 0xFFFF0000u);

  // A window narrower than 32 after rounding gives nothing.
  auto small = BitmapData::create(200, 200, false);
  // Window sides are rounded up to a multiple of 4: 28 stays 28 and is refused, while 29 becomes
  // 32 and passes.
  EXPECT_EQ(Project::getProcessImageFrom(small, std::make_shared<Rectangle>(0, 0, 28, 100), 128), nullptr);
  auto ok = Project::getProcessImageFrom(small, std::make_shared<Rectangle>(0, 0, 29, 100), 128);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->width(), 128);
  // The height comes from the unrounded rectangle: 100*128/29 is 441.4, rounded up to 444.
  EXPECT_EQ(ok->height(), 444);
  // The halving test looks at the whole bitmap: here it halves once first,
  // and the window of 29 becomes 14.
  EXPECT_EQ(Project::getProcessImageFrom(small, std::make_shared<Rectangle>(0, 0, 29, 100), 64), nullptr);
}

// A strip of a photograph a few pixels high (or wide), halved until one side
// is gone: its window is under 32 pixels, so there is no image, and no
// failure either.
TEST(ProcessImageHalving, AStripHalvedToNothingGivesNoImage) {
  struct Case {
    const char* label;
    int imageW, imageH;
    int width;
    std::optional<int> height;
  };
  // Each request is higher than wide, which selects halving. A side of 3 goes to 1 and then to 0,
  // and a side of 1 is gone after a single step.
  const Case cases[] = {
      {"one row, drawn higher than wide", 4000, 1, 100, 400},
      {"three rows", 2000, 3, 64, 128},
      {"one column", 1, 4000, 10, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto image = BitmapData::create(c.imageW, c.imageH, false);
    BitmapDataRef out;
    EXPECT_NO_THROW(out = Project::getProcessImageFrom(image, nullptr, c.width, c.height));
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ProjectTest, ProcessImageDefaultsToTheProcessingRectangle) {
  auto data = Data::make();
  auto project = open(data);
  // `open` creates the session without an image, so the test supplies one.
  project->image = BitmapData::create(400, 200, false);
  auto whole = project->getProcessImage(nullptr, 100);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->height(), 52);  // 50 rounded up to 4
  project->data->set_mainRect(std::make_shared<Rectangle>(0, 0, 300, 300));
  // The stored rectangle is now the default. It reaches below the 200-pixel image, yet the output
  // keeps its square shape.
  EXPECT_EQ(project->getProcessImage(nullptr, 100)->height(), 100);
  // A rectangle passed in takes precedence over the stored one: 100*100/400 is 25, rounded up to
  // 28.
  EXPECT_EQ(project->getProcessImage(std::make_shared<Rectangle>(0, 0, 400, 100), 100)->height(), 28);
}

TEST_F(ProjectTest, TurningTheImageSwapsPixelsEndForEnd) {
  struct Case {
    int w, h;
  };
  // Sizes with an odd pixel count have a middle pixel that must stay where it is; 4x2 has none.
  for (const Case& c : {Case{3, 1}, Case{3, 3}, Case{4, 2}, Case{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Without a source there is no file to write back, so the turn stays in memory and must print
    // nothing.
    Project project(nullptr, BitmapData::create(c.w, c.h, false));
    std::vector<uint32_t> px(size_t(c.w) * c.h);
    // Every pixel gets a different value, so any wrong exchange is visible.
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(i + 1);
    project.image->setPixels(px);
    ::testing::internal::CaptureStdout();
    project.rotate180();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // Pixels are stored row by row, so reversing the whole list reverses both the rows and the
    // order within each row, which is a half turn.
    std::vector<uint32_t> turned(px.rbegin(), px.rend());
    EXPECT_EQ(project.image->getPixels(), turned);
  }
}

class TurnOnDisk : public ProjectTest {
 protected:
  // A gradient photograph saved by the test under `name`, a label file beside it.
  ProjectRef openImage(const std::string& name, const std::string& format) {
    auto bitmap = BitmapData::create(48, 32, false);
    std::vector<uint32_t> px(48 * 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x) px[size_t(y) * 48 + x] = 0xFF000000u | uint32_t(x * 5) << 16 | uint32_t(y * 7) << 8 | 0x40;
    bitmap->setPixels(px);
    // These are the pixels before encoding. After a JPEG save the session's own image differs from
    // them slightly.
    original = px;
    bitmap->save(path(name), format, 0.95);
    auto data = sample();
    EXPECT_TRUE(data->save(path("frame.pndi")));
    source = SourceInfo::create({.imageName = path(name), .dataPath = path("frame.pndi"), .loadNow = true});
    // The image is loaded back from the file just written, so the session starts from what the
    // disk holds.
    auto project = std::make_shared<Project>(source, BitmapData::load(path(name)));
    labelFile = fileBytes(path("frame.pndi"));
    return project;
  }
  std::vector<uint32_t> original;
  // The label file's bytes before the turn, kept to show that turning the photograph does not
  // rewrite it.
  std::string labelFile;
};

TEST_F(TurnOnDisk, TheTurnedImageIsWrittenInItsOwnFormat) {
  struct Case {
    const char* name;
    const char* format;
    bool jpeg;
  };
  // Any name but a JPEG one gets PNG data, also one ending in "bmp" (the
  // photograph was read by its content, which is PNG or JPEG).
  for (const Case& c : {Case{"frame.png", "png", false}, Case{"frame.JPEG", "jpg", true}, Case{"f.jpg", "jpg", true},
                        Case{"frame.bmp", "png", false}, Case{"frame.bmp", "jpg", false},
                        Case{"frame", "png", false}}) {
    SCOPED_TRACE(c.name);
    auto project = openImage(c.name, c.format);
    const Snapshot labels(*project->data);
    // An unsaved edit makes the labels in memory differ from the file, so a turn that also saved
    // them would be noticed below.
    project->addPoint(nme::Point::make(1, 1));
    ::testing::internal::CaptureStdout();
    project->rotate180();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Saved " + path(c.name) + "\n");
    // The one step is the added point: the turn neither records a step of its own nor clears the
    // history.
    EXPECT_EQ(project->ado->stepCount(), 1u);
    const std::string bytes = fileBytes(path(c.name));
    // JPEG data starts with the bytes FF D8, so this checks the encoding actually written,
    // whatever the name says.
    EXPECT_EQ(bytes.substr(0, 2) == "\xFF\xD8", c.jpeg);
    auto back = BitmapData::load(path(c.name));
    ASSERT_TRUE(back);
    std::vector<uint32_t> turned(original.rbegin(), original.rend());
    const auto got = back->getPixels();
    ASSERT_EQ(got.size(), turned.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
      for (int s = 0; s < 24; s += 8)
        worst = std::max(worst, std::abs(int((got[i] >> s) & 0xFF) - int((turned[i] >> s) & 0xFF)));
    // Loss can enter when the test saves the photograph or when the turn is written, so JPEG on
    // either side allows a difference of 16 per channel. PNG throughout must match exactly.
    EXPECT_LE(worst, c.jpeg || std::string(c.format) == "jpg" ? 16 : 0);  // read from JPEG: within its loss
    EXPECT_EQ(fileBytes(path("frame.pndi")), labelFile);
  }
}

TEST_F(TurnOnDisk, AFailedWriteLeavesThePhotograph) {
  for (const char* name : {"frame.png", "frame.jpg", "frame.bmp"}) {
    SCOPED_TRACE(name);
    auto project = openImage(name, std::string(name).ends_with(".jpg") ? "jpg" : "png");
    const std::string before = fileBytes(path(name));
    // Taken before the turn and from the session, not from `original`, because JPEG loss would
    // make an exact comparison with the latter fail.
    const std::vector<uint32_t> loaded = project->image->getPixels();
    // The hook makes the step that replaces the file throw, imitating a full disk at the last
    // moment of the save.
    auto previous = corvane::io::testing::setReplaceHook(
        [](const std::string&, const std::string&) { throw std::runtime_error("disk full"); });
    traces.clear();
    ::testing::internal::CaptureStdout();
    project->rotate180();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // Restored before the first ASSERT, which returns from the test on failure and would otherwise
    // leave the throwing hook in place for later tests.
    corvane::io::testing::setReplaceHook(previous);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find("Could not save : disk full"), std::string::npos)
        << traces[0];
    EXPECT_EQ(fileBytes(path(name)), before);
    // The failed write does not undo the turn in memory: the session shows the turned image while
    // the file keeps the old one.
    EXPECT_EQ(project->image->getPixels(), std::vector<uint32_t>(loaded.rbegin(), loaded.rend()));
    EXPECT_EQ(fileBytes(path("frame.pndi")), labelFile);
  }
}

}  // namespace
}  // namespace projecttest
