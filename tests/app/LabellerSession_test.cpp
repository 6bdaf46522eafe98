// A labeller's session through the window: the wheel, drags, clicks, the
// Space eraser, undo, redo, window resizes and a save and re-open, each
// compared with what the user should see and with a model of the cells
// kept beside the session.

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

using nme::Keyboard;
using Cells = std::vector<std::pair<double, double>>;

constexpr uint32_t kCellFill = 0x00FFFF;  // the "Brood Cell" marker

class LabellerSessionTest : public WindowTest {
 protected:
  pnd::View& view() { return *app->view; }
  Cells cells() const {
    Cells out;
    if (const auto& points = app->project->data->points)
      for (const auto& p : *points) out.emplace_back(p->x, p->y);
    return out;
  }
  uint32_t pixel(const nme::Point& at) const {
    return host->pixels()->getPixel32(int(std::floor(at.x)), int(std::floor(at.y))) & 0xFFFFFF;
  }
  // The intensity-weighted centre of the red pixels within 40 stage pixels
  // of `near` in the last frame.
  std::optional<nme::Point> redCentre(const nme::Point& near) const {
    const auto frame = host->pixels();
    double sx = 0, sy = 0, sw = 0;
    for (int y = int(near.y) - 40; y <= int(near.y) + 40; ++y)
      for (int x = int(near.x) - 40; x <= int(near.x) + 40; ++x) {
        if (x < 0 || y < 0 || x >= frame->width() || y >= frame->height()) continue;
        const uint32_t c = frame->getPixel32(x, y);
        const double r = (c >> 16) & 0xFF;
        if (r > 20 && ((c >> 8) & 0xFF) < 10 && (c & 0xFF) < 10) {
          sx += r * (x + 0.5);
          sy += r * (y + 0.5);
          sw += r;
        }
      }
    if (sw == 0) return std::nullopt;
    return nme::Point(sx / sw, sy / sw);
  }
};

// Every wheel notch scales by 1.25 or 0.8 about the pointer, never below
// half the fitted zoom, and the photograph's own pixels are drawn where the
// transform says at every step, also after a pan by a fraction of a pixel
// and without smoothing.
TEST_F(LabellerSessionTest, TheWheelZoomsAboutThePointerAndThePhotographFollows) {
  showPhotos({{.name = "red", .cells = {{600, 350}}}, {.name = "zz"}});
  ASSERT_TRUE(open(0));
  host->step();
  const nme::Point cell(600.5, 350.5);  // the red pixel's centre
  struct Case {
    const char* what;
    nme::Point grab;   // image point under the pointer
    bool redInSight;   // the red pixel stays in the view while zooming in
  };
  const Case cases[] = {
      {"near the red pixel", {590.3, 343.7}, true},
      {"at the photograph's corner", {0, 0}, false},
      {"in the margin below the photograph", {600, 760}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view().layout();
    host->step();
    const double home = view().scale0;
    const nme::Point pointer = view().trans->projectToGlobal(c.grab);
    double expected = home;
    for (int notch = 0; notch < 40; ++notch) {
      const bool in = notch < 12;
      const nme::Point under = view().trans->globalToProject(pointer);
      host->wheel(pointer.x, pointer.y, in ? 1 : -1);
      host->step();
      expected = std::max(expected * (in ? 1.25 : 0.8), 0.5 * home);
      EXPECT_DOUBLE_EQ(view().trans->scale, expected) << "notch " << notch;
      const nme::Point now = view().trans->projectToGlobal(under);
      EXPECT_NEAR(now.x, pointer.x, 1e-9) << "notch " << notch;
      EXPECT_NEAR(now.y, pointer.y, 1e-9) << "notch " << notch;
      const nme::Point shown = view().trans->projectToGlobal(cell);
      if (c.redInSight && in && notch >= 8) {
        const auto centre = redCentre(shown);
        ASSERT_TRUE(centre) << "notch " << notch;
        EXPECT_NEAR(centre->x, shown.x, 0.25) << "notch " << notch;
        EXPECT_NEAR(centre->y, shown.y, 0.25) << "notch " << notch;
      }
    }
    EXPECT_DOUBLE_EQ(view().trans->scale, 0.5 * home);
  }
  // Zoomed in, panned by fractions of a pixel, with and without smoothing:
  // the red pixel covers the stage pixels of its image square.
  const nme::Point pointer = view().trans->projectToGlobal(nme::Point(590.3, 343.7));
  for (int notch = 0; notch < 12; ++notch) host->wheel(pointer.x, pointer.y, 1);
  drag(pointer, {pointer.x + 27.5, pointer.y + 17.25});
  for (bool smooth : {true, false}) {
    SCOPED_TRACE(smooth ? "smoothed" : "not smoothed");
    view().setSmooth(smooth);
    host->step();
    const nme::Point shown = view().trans->projectToGlobal(cell);
    const auto centre = redCentre(shown);
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->x, shown.x, 0.6);
    EXPECT_NEAR(centre->y, shown.y, 0.6);
  }
}

// Strips, towers, a single pixel: the photograph is fitted whole and
// centred, a click at its middle stores its middle and shows a cell there,
// and zooming out stops at half the fit.
TEST_F(LabellerSessionTest, ExtremePhotographShapesFitAndTakeCells) {
  struct Case {
    int width, height;
  };
  const Case cases[] = {{8000, 40}, {40, 5000}, {1, 1}, {3, 2}, {1201, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    showPhotos({{.name = "shape", .width = c.width, .height = c.height, .green = nme::Rectangle(0, 0, c.width, c.height)},
                {.name = "zz"}});
    ASSERT_TRUE(open(0));
    host->step();
    pnd::View& v = view();
    const double fit = std::min(double(v.viewWidth) / c.width, double(v.viewHeight) / c.height);
    EXPECT_DOUBLE_EQ(v.scale0, fit);
    EXPECT_NEAR(v.trans->x0, (v.viewWidth - c.width * fit) / 2, 1e-9);
    EXPECT_NEAR(v.trans->y0, (v.viewHeight - c.height * fit) / 2, 1e-9);
    clickTool("Create label");
    const nme::Point middle = onImage(c.width / 2.0, c.height / 2.0);
    click(middle);
    ASSERT_EQ(cells().size(), 1u);
    EXPECT_NEAR(cells()[0].first, c.width / 2.0, 1e-9 * c.width);
    EXPECT_NEAR(cells()[0].second, c.height / 2.0, 1e-9 * c.height);
    EXPECT_EQ(pixel(middle), kCellFill);
    for (int notch = 0; notch < 5; ++notch) host->wheel(middle.x, middle.y, -1);
    EXPECT_DOUBLE_EQ(v.trans->scale, 0.5 * fit);
    ASSERT_TRUE(app->project->save());
  }
}

// A seeded session of clicks, Space strokes, wheel notches, pans, window
// resizes, undo and redo, checked after every action against a model of
// the cells and of the undo history kept here: the cells, the count field,
// a cell marker at every cell in sight; then a save and a re-open give the
// same cells.  At the display's scale 1 and 2 (the marker, the eraser and
// the drag threshold are screen sizes).
TEST_F(LabellerSessionTest, ASessionMatchesItsModelThroughUndoAndReopen) {
  for (double displayScale : {1.0, 2.0}) {
    SCOPED_TRACE(displayScale);
    start(displayScale);
    useFixtureNetworks();
    host->resize(int(800 * displayScale), int(600 * displayScale));
    openThree();
    clickTool("Create label");
    pnd::View& v = view();
    std::mt19937 rng(7);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    std::vector<Cells> done{cells()}, undone;
    auto record = [&] {
      if (cells() != done.back()) {
        done.push_back(cells());
        undone.clear();
      }
    };
    const double top = 70 * displayScale, edge = 25 * displayScale;  // clear of the tool bar and the borders
    for (int step = 0; step < 160; ++step) {
      SCOPED_TRACE(step);
      const nme::Point origin = v.localToGlobal(nme::Point(0, 0));
      ASSERT_GT(v.viewWidth, 2 * edge);
      const nme::Point at(uniform(origin.x + edge, origin.x + v.viewWidth - edge),
                          uniform(origin.y + top, origin.y + v.viewHeight - edge));
      const double scale = v.trans->scale;
      switch (int(uniform(0, 9))) {
        case 0:
        case 1:
        case 2: {  // a click: a cell unless one lies within half a marker
          const nme::Point image = v.trans->globalToProject(at);
          const double r = 0.5 * v.markerSize / scale;
          Cells expected = cells();
          if (std::none_of(expected.begin(), expected.end(), [&](const auto& c) {
                return std::pow(c.first - image.x, 2) + std::pow(c.second - image.y, 2) < r * r;
              }))
            expected.emplace_back(image.x, image.y);
          click(at);
          ASSERT_EQ(cells(), expected);
          record();
          break;
        }
        case 3: {  // a Space stroke: every cell strictly within a marker of a move or the release
          const double r = v.markerSize / scale;
          Cells expected = cells();
          auto erase = [&](const nme::Point& stage) {
            const nme::Point c = v.trans->globalToProject(stage);
            std::erase_if(expected, [&](const auto& p) {
              return std::pow(p.first - c.x, 2) + std::pow(p.second - c.y, 2) < r * r;
            });
          };
          const double endX = std::clamp(at.x + uniform(-80, 80) * displayScale, origin.x + edge,
                                         origin.x + v.viewWidth - edge);
          host->key(Keyboard::SPACE, true);
          host->key(Keyboard::SPACE, true, {}, true);  // auto-repeat
          host->mouse("mouseDown", at.x, at.y);
          for (int i = 1; i <= 5; ++i) {
            const nme::Point m(at.x + (endX - at.x) * i / 5, at.y);
            host->mouse("mouseMove", m.x, m.y);
            erase(m);
          }
          host->mouse("mouseUp", endX, at.y);
          erase({endX, at.y});
          host->key(Keyboard::SPACE, false);
          host->step();
          ASSERT_EQ(cells(), expected);
          EXPECT_EQ(v.mouseMode.kind, pnd::MouseMode::mmDigitize);
          EXPECT_FALSE(app->project->ado->hasBegun());
          record();
          break;
        }
        case 4: host->wheel(at.x, at.y, uniform(0, 1) < 0.5 ? 1 : -1); break;
        case 5: {  // a pan, well past the drag threshold: no cell
          const Cells before = cells();
          const double dx = (3 * v.markerSize + uniform(0, 40)) * (uniform(0, 1) < 0.5 ? -1 : 1);
          const nme::Point held = v.trans->globalToProject(at), to(at.x + dx, at.y + uniform(-40, 40));
          drag(at, to);
          ASSERT_EQ(cells(), before);
          const nme::Point now = v.trans->projectToGlobal(held);
          EXPECT_NEAR(now.x, to.x, 1e-6);
          EXPECT_NEAR(now.y, to.y, 1e-6);
          break;
        }
        case 6:
          if (done.size() > 1) {
            app->onUndo();
            host->step();
            undone.push_back(done.back());
            done.pop_back();
            ASSERT_EQ(cells(), done.back());
          }
          break;
        case 7:
          if (!undone.empty()) {
            app->onRedo();
            host->step();
            done.push_back(undone.back());
            undone.pop_back();
            ASSERT_EQ(cells(), done.back());
          }
          break;
        default:
          host->resize(int(uniform(650, 1100) * displayScale), int(uniform(450, 800) * displayScale));
          break;
      }
      host->step();
      ASSERT_TRUE(app->countField);
      EXPECT_EQ(app->countField->text, std::to_string(cells().size()));
      const nme::Point o = v.localToGlobal(nme::Point(0, 0));
      for (const auto& [x, y] : cells()) {
        const nme::Point s = v.trans->projectToGlobal(nme::Point(x, y));
        if (s.x < o.x + edge || s.y < o.y + top || s.x > o.x + v.viewWidth - edge || s.y > o.y + v.viewHeight - edge)
          continue;
        bool marker = false;
        for (int dy = -2; dy <= 2 && !marker; ++dy)
          for (int dx = -2; dx <= 2 && !marker; ++dx) marker = pixel({s.x + dx, s.y + dy}) == kCellFill;
        EXPECT_TRUE(marker) << "no cell marker at (" << x << ", " << y << "), stage (" << s.x << ", " << s.y << ")";
      }
    }
    ASSERT_TRUE(app->project->save());
    const Cells saved = cells();
    ASSERT_TRUE(open(1));
    ASSERT_TRUE(open(0));
    EXPECT_EQ(cells(), saved);
  }
}

}  // namespace
}  // namespace apptest
