// What a zoom and a pan of the labelling view cost on a 4000 by 3000 photo
// in a 1920 by 1080 view, frame included, against the bare image frame
// drawn the same way (the floor); then the same with 5,000 and 20,000 points
// of three categories, a processing circle and 50 text points.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/pnd/view/ViewStage.h"
#include "platform/nme/Bitmap.h"

namespace {

using viewbench::kH;
using viewbench::kW;
using viewbench::photo;
using viewbench::ViewStage;

// The frame after a full redraw of the labels, at the fit.
void BM_ViewLabelsRebuildFrame(benchmark::State& state) {
  ViewStage s(int(state.range(0)));
  for (auto _ : state) {
    s.view->rebuild();
    s.host.step();
  }
}
BENCHMARK(BM_ViewLabelsRebuildFrame)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A wheel notch over the labelled photo, its frame included.
void BM_ViewLabelsWheelNotchFrame(benchmark::State& state) {
  ViewStage s(int(state.range(0)));
  int delta = 1;
  for (auto _ : state) {
    s.host.wheel(kW / 2, kH / 2, delta);
    s.host.step();
    delta = -delta;
  }
}
BENCHMARK(BM_ViewLabelsWheelNotchFrame)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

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

// The pointer on the labelled photo: a drag move that pans (one frame per
// move), and a click that adds a point in digitising mode (the closeness scan,
// the point layer's redraw and the frame); the point is taken back, off the
// clock, so the count stays.
struct CategoryShell : benchsupport::SilentShell {
  pnd::LabelInfoRef info = pnd::LabelInfo::make("a", pnd::LabelType::LabelPoint, 0xff0000, 0);
  std::shared_ptr<pnd::LabelInfo> getLabeInfo() override { return info; }
};

void BM_ViewDragPanFrame(benchmark::State& state) {
  ViewStage s(int(state.range(0)));
  s.host.mouse("mouseDown", kW / 2, kH / 2);
  double x = kW / 2 + 20;
  for (auto _ : state) {
    s.host.mouse("mouseMove", x, kH / 2);
    s.host.step();
    x = x > kW / 2 + 20 ? kW / 2 + 20 : kW / 2 + 23;
  }
  s.host.mouse("mouseUp", x, kH / 2);
}
BENCHMARK(BM_ViewDragPanFrame)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ViewClickAddPointFrame(benchmark::State& state) {
  nme::HeadlessHost host{kW, kH, 1};
  nme::Lib::create([] {});
  CategoryShell shell;
  auto view = pnd::View::create(shell, ViewStage::categories());
  nme::Lib::current()->addChild(view);
  view->setSize(kW, kH);
  auto project = std::make_shared<pnd::Project>(nullptr, photo());
  ViewStage::label(*project->data, int(state.range(0)));
  view->setProject(project);
  view->setMode("digitize");
  host.step();
  uint32_t r = 99;
  for (auto _ : state) {
    r = r * 1664525u + 1013904223u;
    const double x = 100 + (r >> 8) % 1700, y = 100 + (r >> 4) % 880;
    host.mouse("mouseDown", x, y);
    host.mouse("mouseUp", x, y);
    host.step();
    state.PauseTiming();
    if (project->ado->stepCount() > 0) project->ado->undo();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ViewClickAddPointFrame)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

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
