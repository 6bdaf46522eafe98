// What a full redraw of the polygon layer costs with its frame: 1,000
// polygons of 20 vertices in three categories, a tenth of them selected, on a
// 4000 by 3000 photo in a 1920 by 1080 view; beside it the same photo and
// polygons filled and stroked with cairo directly (the peer), and both
// floors (the view without polygons, the photo painted by cairo).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/support/SilentShell.h"
#include "bench/support/SyntheticPhoto.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "pnd/Project.h"
#include "pnd/View.h"
#include "pnd/labels/Data.h"

namespace {

constexpr int kW = 1920, kH = 1080, kPhotoW = 4000, kPhotoH = 3000;
constexpr int kPolygons = 1000, kVertices = 20;

struct Category {
  uint32_t colour;
  double alpha;
  pnd::LabelType type;
};
const Category kCategories[] = {{0xff0000, 0.5, pnd::LabelType::LabelPoly},
                                {0x00c000, 0.3, pnd::LabelType::LabelQuad},
                                {0x4060ff, 0.4, pnd::LabelType::LabelPoly}};

const std::vector<uint8_t>& photoRgb() {
  static const std::vector<uint8_t> rgb = benchsupport::syntheticPhoto(kPhotoW, kPhotoH, 12345);
  return rgb;
}

// Wobbly rings of 20 vertices, radius 40 to 120, spread over the photo (a
// fixed sequence); type i % 3, every tenth selected.
struct PolySet {
  std::vector<std::vector<nme::Point>> polys;
  PolySet() {
    uint32_t r = 11;
    auto next = [&r](double limit) {
      r = r * 1664525u + 1013904223u;
      return limit * double(r >> 8) / double(1u << 24);
    };
    for (int i = 0; i < kPolygons; ++i) {
      const double cx = next(kPhotoW), cy = next(kPhotoH), radius = 40 + next(80);
      std::vector<nme::Point> ring;
      for (int k = 0; k < kVertices; ++k) {
        const double a = 2 * M_PI * k / kVertices, rr = radius * (0.8 + next(0.4));
        ring.emplace_back(cx + rr * std::cos(a), cy + rr * std::sin(a));
      }
      polys.push_back(std::move(ring));
    }
  }
  static int type(int i) { return i % 3; }
  static bool selected(int i) { return i % 10 == 0; }
};
const PolySet& polySet() {
  static const PolySet set;
  return set;
}

// The view fitted to the photo, with or without the polygons, its first
// frame drawn.
struct ViewStage {
  nme::HeadlessHost host{kW, kH, 1};
  benchsupport::SilentShell shell;
  std::shared_ptr<pnd::View> view;
  explicit ViewStage(bool withPolygons) {
    nme::Lib::create([] {});
    pnd::LabelInfoList labels;
    for (int c = 0; c < 3; ++c)
      labels.push_back(pnd::LabelInfo::make("c" + std::to_string(c), kCategories[c].type,
                                            int(kCategories[c].colour), c, kCategories[c].alpha));
    view = pnd::View::create(shell, labels);
    nme::Lib::current()->addChild(view);
    view->setSize(kW, kH);
    auto photo = nme::BitmapData::create(kPhotoW, kPhotoH, false, 0);
    const uint8_t* in = photoRgb().data();
    for (int y = 0; y < kPhotoH; ++y) {
      uint32_t* row = photo->argbRow(y);
      for (int x = 0; x < kPhotoW; ++x, in += 3) row[x] = 0xFF000000u | (in[0] << 16) | (in[1] << 8) | in[2];
    }
    auto project = std::make_shared<pnd::Project>(nullptr, photo);
    if (withPolygons) {
      auto polys = std::make_shared<pnd::PolyList>();
      auto types = std::make_shared<pnd::IntList>();
      for (size_t i = 0; i < polySet().polys.size(); ++i) {
        auto poly = std::make_shared<pnd::Polygon>();
        for (const nme::Point& p : polySet().polys[i]) poly->push_back(nme::Point::make(p.x, p.y));
        polys->push_back(poly);
        types->push_back(PolySet::type(int(i)));
      }
      project->data->polys = polys;
      project->data->polyTypes = types;
    }
    view->setProject(project);
    view->polySelection.resize(size_t(kPolygons));
    for (int i = 0; i < kPolygons; ++i) view->polySelection[size_t(i)] = withPolygons && PolySet::selected(i);
    host.step();
  }
};

void BM_ViewPolygonsRebuildFrame(benchmark::State& state) {
  ViewStage s(true);
  for (auto _ : state) {
    s.view->rebuildPolys();
    s.host.step();
  }
  state.counters["polygons"] = kPolygons;
}
BENCHMARK(BM_ViewPolygonsRebuildFrame)->Unit(benchmark::kMillisecond);

// The redraw alone (sprites and their recorded drawing), no frame.
void BM_ViewPolygonsRebuildOnly(benchmark::State& state) {
  ViewStage s(true);
  for (auto _ : state) s.view->rebuildPolys();
}
BENCHMARK(BM_ViewPolygonsRebuildOnly)->Unit(benchmark::kMillisecond);

// The floor: the same redraw and frame with no polygon to draw.
void BM_ViewNoPolygonsRebuildFrame(benchmark::State& state) {
  ViewStage s(false);
  for (auto _ : state) {
    s.view->rebuildPolys();
    s.host.step();
  }
}
BENCHMARK(BM_ViewNoPolygonsRebuildFrame)->Unit(benchmark::kMillisecond);

// --- the peer: cairo directly ----------------------------------------------------

struct CairoFrame {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_surface_t* photo = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPhotoW, kPhotoH);
  cairo_t* cr = cairo_create(target);
  const double fit = std::min(double(kW) / kPhotoW, double(kH) / kPhotoH);
  const double x0 = (kW - kPhotoW * fit) / 2, y0 = (kH - kPhotoH * fit) / 2;
  CairoFrame() {
    cairo_surface_flush(photo);
    unsigned char* data = cairo_image_surface_get_data(photo);
    const int stride = cairo_image_surface_get_stride(photo);
    const uint8_t* in = photoRgb().data();
    for (int y = 0; y < kPhotoH; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
      for (int x = 0; x < kPhotoW; ++x, in += 3) row[x] = (uint32_t(in[0]) << 16) | (in[1] << 8) | in[2];
    }
    cairo_surface_mark_dirty(photo);
  }
  ~CairoFrame() {
    cairo_destroy(cr);
    cairo_surface_destroy(photo);
    cairo_surface_destroy(target);
  }
  void paintPhoto() {
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_translate(cr, x0, y0);
    cairo_scale(cr, fit, fit);
    cairo_set_source_surface(cr, photo, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  void ring(const std::vector<nme::Point>& v) {
    cairo_new_path(cr);
    cairo_move_to(cr, x0 + v[0].x * fit, y0 + v[0].y * fit);
    for (size_t k = 1; k < v.size(); ++k) cairo_line_to(cr, x0 + v[k].x * fit, y0 + v[k].y * fit);
    cairo_close_path(cr);
  }
  static void rgb(cairo_t* cr, uint32_t c, double a) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, a);
  }
  // The view's look: category fill and outline (4.95 screen pixels, twice
  // that when selected), then over a selection a yellow line, a faint yellow
  // fill and a handle on every vertex; higher categories above, the
  // selection above all.
  void paintPolygons(bool handles = true) {
    const auto& polys = polySet().polys;
    std::vector<int> order;
    for (int t = 0; t < 3; ++t)
      for (int i = 0; i < kPolygons; ++i)
        if (PolySet::type(i) == t && !PolySet::selected(i)) order.push_back(i);
    for (int i = 0; i < kPolygons; ++i)
      if (PolySet::selected(i)) order.push_back(i);
    const double lw = 5 * 0.33 * 3;
    for (int i : order) {
      const Category& c = kCategories[PolySet::type(i)];
      const auto& v = polys[size_t(i)];
      const bool sel = PolySet::selected(i);
      ring(v);
      rgb(cr, c.colour, c.alpha * 0.7);
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, sel ? 2 * lw : lw);
      rgb(cr, c.colour, 1);
      cairo_stroke(cr);
      if (!sel) continue;
      ring(v);
      rgb(cr, 0xFFFF00, 0.2);
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, lw);
      rgb(cr, 0xFFFF00, 1);
      cairo_stroke(cr);
      cairo_set_line_width(cr, 1.25);
      if (!handles) continue;
      for (const nme::Point& p : v) {
        cairo_new_path(cr);
        cairo_arc(cr, x0 + p.x * fit, y0 + p.y * fit, 5, 0, 2 * M_PI);
        rgb(cr, 0xFFFF00, 1);
        cairo_fill_preserve(cr);
        rgb(cr, 0x000000, 1);
        cairo_stroke(cr);
      }
    }
  }
};

// Arg 0 leaves out the selection's 2,000 vertex handles: what they cost.
void BM_CairoPolygonsFrame(benchmark::State& state) {
  CairoFrame f;
  for (auto _ : state) {
    f.paintPhoto();
    f.paintPolygons(state.range(0) != 0);
    cairo_surface_flush(f.target);
  }
}
BENCHMARK(BM_CairoPolygonsFrame)->ArgName("handles")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CairoPhotoFrame(benchmark::State& state) {
  CairoFrame f;
  for (auto _ : state) {
    f.paintPhoto();
    cairo_surface_flush(f.target);
  }
}
BENCHMARK(BM_CairoPhotoFrame)->Unit(benchmark::kMillisecond);

}  // namespace
