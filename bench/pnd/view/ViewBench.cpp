// What a zoom and a pan of the labelling view cost on a 4000 by 3000 photo
// in a 1920 by 1080 view, frame included, against the bare image frame
// drawn the same way (the floor).  The label layers are empty here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/support/SilentShell.h"
#include "bench/support/SyntheticPhoto.h"
#include "platform/nme/Bitmap.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "pnd/Project.h"
#include "pnd/View.h"

namespace {

constexpr int kW = 1920, kH = 1080;

nme::BitmapDataRef photo() {
  static nme::BitmapDataRef p = [] {
    const std::vector<uint8_t> rgb = benchsupport::syntheticPhoto(4000, 3000, 12345);
    auto b = nme::BitmapData::create(4000, 3000, false, 0);
    for (int y = 0; y < 3000; ++y) {
      uint32_t* row = b->argbRow(y);
      const uint8_t* in = rgb.data() + size_t(y) * 4000 * 3;
      for (int x = 0; x < 4000; ++x, in += 3) row[x] = 0xFF000000u | (in[0] << 16) | (in[1] << 8) | in[2];
    }
    return b;
  }();
  return p;
}

// A stage with the view fitted to the photo, its first frame drawn.
struct ViewStage {
  nme::HeadlessHost host{kW, kH, 1};
  benchsupport::SilentShell shell;
  std::shared_ptr<pnd::View> view;
  ViewStage() {
    nme::Lib::create([] {});
    view = pnd::View::create(shell, pnd::LabelInfoList{});
    nme::Lib::current()->addChild(view);
    view->setSize(kW, kH);
    view->setProject(std::make_shared<pnd::Project>(nullptr, photo()));
    host.step();
  }
};

// One notch in, one out, alternately: the handler, the full redraw and the
// frame each time.
void BM_ViewWheelNotchFrame(benchmark::State& state) {
  ViewStage s;
  int delta = 1;
  for (auto _ : state) {
    s.host.wheel(kW / 2, kH / 2, delta);
    s.host.step();
    delta = -delta;
  }
}
BENCHMARK(BM_ViewWheelNotchFrame)->Unit(benchmark::kMillisecond);

// What a pan costs: the layers move, one frame.
void BM_ViewPanFrame(benchmark::State& state) {
  ViewStage s;
  pnd::Transformer& t = *s.view->trans;
  double step = 3;
  for (auto _ : state) {
    t.setOffset(t.x0 + step, t.y0, t.y1 - t.y0);
    s.view->invalidate();
    s.host.step();
    step = -step;
  }
}
BENCHMARK(BM_ViewPanFrame)->Unit(benchmark::kMillisecond);

// The floor: the same photo as a bare bitmap at the fit scale, framed by the
// same host.
void BM_BarePhotoFrame(benchmark::State& state) {
  nme::HeadlessHost host(kW, kH, 1);
  nme::Lib::create([] {});
  auto bitmap = nme::Bitmap::create(photo(), nme::PixelSnapping::AUTO, true);
  const double fit = std::min(double(kW) / 4000, double(kH) / 3000);
  bitmap->scaleX = bitmap->scaleY = fit;
  bitmap->x = (kW - 4000 * fit) / 2;
  nme::Lib::current()->addChild(bitmap);
  host.step();
  for (auto _ : state) {
    host.stage()->invalidate();
    host.step();
  }
}
BENCHMARK(BM_BarePhotoFrame)->Unit(benchmark::kMillisecond);

}  // namespace
