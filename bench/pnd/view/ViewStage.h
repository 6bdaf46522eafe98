#pragma once
// The labelling view's benchmark stage: a 1920 by 1080 headless host with the
// view fitted to a 4000 by 3000 synthetic photo, optionally labelled with
// points of three categories spread over the photo, a processing circle
// leaving some outside, and 50 text points.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/support/SilentShell.h"
#include "bench/support/SyntheticPhoto.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "pnd/Project.h"
#include "pnd/View.h"
#include "pnd/geom/Circle.h"
#include "pnd/geom/TextPoint.h"
#include "pnd/labels/Data.h"

namespace viewbench {

constexpr int kW = 1920, kH = 1080;

inline nme::BitmapDataRef photo() {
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

// A stage with the view fitted to the photo, its first frame drawn.  With
// refresh, the session's steps redraw the view as the shell's do (the
// selection cleared, every layer redrawn).
struct ViewStage {
  nme::HeadlessHost host{kW, kH, 1};
  benchsupport::SilentShell shell;
  std::shared_ptr<pnd::View> view;
  pnd::ProjectRef project;
  explicit ViewStage(int points = 0, bool refresh = false) {
    nme::Lib::create([] {});
    view = pnd::View::create(shell, categories());
    nme::Lib::current()->addChild(view);
    view->setSize(kW, kH);
    pnd::Project::UpdateCallback update;
    if (refresh)
      update = [weak = std::weak_ptr<pnd::View>(view)](bool clear) {
        auto v = weak.lock();
        if (!v) return;
        if (clear) v->clearSelection(false);
        v->rebuild();
        v->invalidate();
      };
    project = std::make_shared<pnd::Project>(nullptr, photo(), update);
    if (points > 0) label(*project->data, points);
    view->setProject(project);
    host.step();
  }
  static pnd::LabelInfoList categories() {
    using pnd::LabelInfo, pnd::LabelType, pnd::LabelShape;
    return {LabelInfo::make("a", LabelType::LabelPoint, 0xff0000, 0, 1.0, std::nullopt, LabelShape::CircleLabel),
            LabelInfo::make("b", LabelType::LabelPoint, 0x00c000, 1, 1.0, std::nullopt, LabelShape::SmallCircleLabel),
            LabelInfo::make("c", LabelType::LabelPoint, 0x4060ff, 2, 1.0, std::nullopt, LabelShape::SquareLabel)};
  }
  // Points spread over the photo (a fixed sequence), a processing circle
  // leaving some outside, 50 text points.
  static void label(pnd::Data& data, int count) {
    auto points = std::make_shared<pnd::PointList>();
    auto types = std::make_shared<pnd::IntList>();
    uint32_t r = 7;
    auto next = [&r](int limit) {
      r = r * 1664525u + 1013904223u;
      return double((r >> 8) % uint32_t(limit));
    };
    for (int i = 0; i < count; ++i) {
      points->push_back(nme::Point::make(next(4000), next(3000)));
      types->push_back(i % 3);
    }
    data.points = points;
    data.pointTypes = types;
    data.set_mainCircle(std::make_shared<pnd::Circle>(500, 1500, 3500, 1500));
    auto texts = std::make_shared<pnd::TextPointList>();
    for (int i = 0; i < 50; ++i) texts->push_back(pnd::TextPoint::make(next(4000), next(3000), "cell", i % 3));
    data.textPoints = texts;
  }
};

}  // namespace viewbench
