// Frames of the labelling view on the cairo renderer, 1920x1080:
// (a) a point layer of markers as one fixed-size drawTiles, on the direct
//     tile path and on the general one, against the same markers drawn as
//     circles with cairo directly;
// (b) a 4000x3000 photograph with smoothing at fit scale and at 1.0, with
//     cairo's bilinear and "good" filters and from a cached half-size level.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/nme/Bitmap.h"
#include "platform/nme/Render.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Tilesheet.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Frame {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  ~Frame() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void clear() {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
  }
};

std::vector<double> markerPositions(int n) {
  std::vector<double> xy;
  uint32_t seed = 99;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    xy.push_back((seed >> 8) % 4000 * 0.45);
    seed = seed * 1664525u + 1013904223u;
    xy.push_back((seed >> 8) % 3000 * 0.35);
  }
  return xy;
}

const int kMarker = 10;

// The marker layer of the labelling view: three 12 by 12 markers as one
// fixed-size drawTiles of n tiles, at the fit scale of a 4000 by 3000 photo.
std::shared_ptr<nme::Sprite> markerLayer(int n) {
  auto bitmap = nme::BitmapData::create(3 * (kMarker + 3), kMarker + 2, true, 0);
  auto sheet = nme::Tilesheet::create(bitmap);
  auto scratch = nme::Shape::create();
  const uint32_t colours[3] = {0xff0000, 0x00c000, 0x4060ff};
  for (int k = 0; k < 3; ++k) {
    double x0 = (kMarker + 3) * k;
    scratch->graphics.clear();
    scratch->graphics.lineStyle(1, 0);
    scratch->graphics.beginFill(colours[k]);
    scratch->graphics.drawCircle(x0 + kMarker / 2.0 + 1, kMarker / 2.0 + 1, kMarker / 2.0);
    bitmap->draw(*scratch);
    sheet->addTileRect(nme::Rectangle(x0, 0, kMarker + 2, kMarker + 2),
                       nme::Point(kMarker / 2.0 + 1, kMarker / 2.0 + 1));
  }
  auto xy = markerPositions(n);
  std::vector<double> data;
  for (int i = 0; i < n; ++i) data.insert(data.end(), {xy[2 * i] / 0.45, xy[2 * i + 1] / 0.45, double(i % 3)});
  auto layer = nme::Sprite::create();
  layer->scaleX = layer->scaleY = 0.45;
  layer->graphics.drawTiles(sheet, data, true, nme::TILE_FIXED_SIZE);
  return layer;
}

// Onto the image frame: the direct tile path.
void BM_MarkersAsFixedSizeTiles(benchmark::State& state) {
  const int n = int(state.range(0));
  auto layer = markerLayer(n);
  Frame f;
  for (auto _ : state) {
    f.clear();
    nme::renderDisplayObject(f.cr, *layer, layer->localMatrix());
    cairo_surface_flush(f.surface);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MarkersAsFixedSizeTiles)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same through a window onto the frame (no image surface): the general
// path, one cairo pattern and fill per tile; the peer of the direct path.
void BM_MarkersAsFixedSizeTilesGeneralPath(benchmark::State& state) {
  const int n = int(state.range(0));
  auto layer = markerLayer(n);
  Frame f;
  cairo_surface_t* window = cairo_surface_create_for_rectangle(f.surface, 0, 0, kW, kH);
  cairo_t* cr = cairo_create(window);
  for (auto _ : state) {
    f.clear();
    nme::renderDisplayObject(cr, *layer, layer->localMatrix());
    cairo_surface_flush(f.surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(window);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MarkersAsFixedSizeTilesGeneralPath)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_MarkersAsCairoCircles(benchmark::State& state) {
  const int n = int(state.range(0));
  auto xy = markerPositions(n);
  const double colours[3][3] = {{1, 0, 0}, {0, 0.75, 0}, {0.25, 0.375, 1}};
  Frame f;
  for (auto _ : state) {
    f.clear();
    cairo_set_line_width(f.cr, 1);
    for (int i = 0; i < n; ++i) {
      cairo_new_path(f.cr);
      cairo_arc(f.cr, xy[2 * i], xy[2 * i + 1], kMarker / 2.0, 0, 2 * M_PI);
      const double* c = colours[i % 3];
      cairo_set_source_rgb(f.cr, c[0], c[1], c[2]);
      cairo_fill_preserve(f.cr);
      cairo_set_source_rgb(f.cr, 0, 0, 0);
      cairo_stroke(f.cr);
    }
    cairo_surface_flush(f.surface);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MarkersAsCairoCircles)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

nme::BitmapDataRef photo(int w, int h) {
  auto p = nme::BitmapData::create(w, h, false, 0);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = p->argbRow(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint32_t noise = (seed >> 24) & 31;
      uint32_t r = (x / 16 + noise) & 0xFF, g = (y / 12 + noise) & 0xFF, b = ((x ^ y) / 8 + noise) & 0xFF;
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  return p;
}

// The kit's bilinear Bitmap; range(0): 0 fit scale, 1 scale 1.0 (centred),
// 2 the half-size level at twice the fit scale.
void BM_PhotoFrameBilinear(benchmark::State& state) {
  const int mode = int(state.range(0));
  static auto full = photo(4000, 3000);
  static auto half = photo(2000, 1500);
  const double fit = std::min(double(kW) / 4000, double(kH) / 3000);
  auto bitmap = nme::Bitmap::create(mode == 2 ? half : full, nme::PixelSnapping::AUTO, true);
  bitmap->scaleX = bitmap->scaleY = mode == 0 ? fit : mode == 1 ? 1.0 : 2 * fit;
  if (mode == 1) bitmap->x = -1000, bitmap->y = -900;
  Frame f;
  nme::renderDisplayObject(f.cr, *bitmap, bitmap->localMatrix());  // fills the pixel cache
  for (auto _ : state) {
    f.clear();
    nme::renderDisplayObject(f.cr, *bitmap, bitmap->localMatrix());
    cairo_surface_flush(f.surface);
  }
}
BENCHMARK(BM_PhotoFrameBilinear)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Cairo's "good" filter on the same surface, directly.
void BM_PhotoFrameGoodFilter(benchmark::State& state) {
  const int mode = int(state.range(0));
  static auto full = photo(4000, 3000);
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4000, 3000);
  cairo_surface_flush(src);
  auto* data = cairo_image_surface_get_data(src);
  for (int y = 0; y < 3000; ++y)
    std::copy(full->argbRow(y), full->argbRow(y) + 4000,
              reinterpret_cast<uint32_t*>(data + y * cairo_image_surface_get_stride(src)));
  cairo_surface_mark_dirty(src);
  const double fit = std::min(double(kW) / 4000, double(kH) / 3000);
  const double scale = mode == 0 ? fit : 1.0;
  Frame f;
  for (auto _ : state) {
    f.clear();
    cairo_save(f.cr);
    if (mode == 1) cairo_translate(f.cr, -1000, -900);
    cairo_scale(f.cr, scale, scale);
    cairo_set_source_surface(f.cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(f.cr), CAIRO_FILTER_GOOD);
    cairo_paint(f.cr);
    cairo_restore(f.cr);
    cairo_surface_flush(f.surface);
  }
  cairo_surface_destroy(src);
}
BENCHMARK(BM_PhotoFrameGoodFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
