// Shared by the core-finding tests: quads, hand-made core maps, and a
// "distance network" built through the model API whose output channels are
// chosen input channels (a 1x1 convolution), so a test draws the map it
// wants the network to give into the input.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <functional>
#include <memory>
#include <vector>

#include "pnd/NNCores.h"
#include "pnd/geom/Polygon.h"
#include "platform/nme/Sys.h"
#include "pnd/nn/NNTestSupport.h"
#include "tessel/host/Connected.h"
#include "tessel/host/Conv2D.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Model.h"

namespace corestest {

using tessel::Tensor;

// The corners of the box, top-left first, clockwise on the screen.
inline pnd::Polygon quad(double x0, double y0, double x1, double y1) {
  return {nme::Point::make(x0, y0), nme::Point::make(x1, y0), nme::Point::make(x1, y1), nme::Point::make(x0, y1)};
}

inline void bindAll() {
  static bool done = [] {
    nntest::bindModelClasses();
    tessel::Connected::initClass(tensortest::libraryLoader());
    return true;
  }();
  (void)done;
}

// A Float32 [h, w, channels] tensor whose element (x, y, c) is f(x, y, c).
inline Tensor drawn(int w, int h, int channels, const std::function<float(int x, int y, int c)>& f) {
  std::vector<float> v(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) v[(static_cast<size_t>(y) * w + x) * channels + c] = f(x, y, c);
  return tensortest::f32(std::move(v), {h, w, channels});
}

// A one-channel map: 1 inside the given boxes (x0, y0, x1, y1 inclusive), 0
// elsewhere.
struct Box {
  int x0, y0, x1, y1;
};
inline float inBoxes(const std::vector<Box>& boxes, int x, int y) {
  for (const Box& b : boxes)
    if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) return 1.0f;
  return 0.0f;
}

// A model [h, w, 3] -> [h, w, picks.size()]: output channel k is input
// channel picks[k]; input size w x h (or none).
// Every output is offset by `bias`.
inline std::shared_ptr<tessel::Model> pickModel(std::vector<int> picks, std::optional<int> w, std::optional<int> h,
                                                float bias = 0) {
  auto m = std::make_shared<tessel::Model>();
  tessel::RecordDefinition d;
  hostrt::setField(d.record(), "name", hostrt::makeString("pick"));
  hostrt::setField(d.record(), "padding", hostrt::makeString("same"));
  auto conv = std::make_shared<tessel::Conv2D>(m.get(), d, m->makeInputLayer());
  const int out = static_cast<int>(picks.size());
  std::vector<float> k(static_cast<size_t>(out) * 3, 0.0f);
  for (int o = 0; o < out; ++o) k[static_cast<size_t>(o) * 3 + picks[o]] = 1.0f;
  const Tensor kernel = tensortest::f32(k, {out, 1, 1, 3});
  const Tensor offsets = tensortest::f32(std::vector<float>(static_cast<size_t>(out), bias), {out});
  conv->setWeights({kernel, offsets});
  kernel.release();
  offsets.release();
  m->addLayer(conv);
  m->width = w;
  m->height = h;
  return m;
}

// Repeatable random numbers for the refinement (until the source is reset).
inline void seedRandom(uint64_t seed) {
  auto state = std::make_shared<uint64_t>(seed);
  nme::Random::setSource([state] {
    *state = *state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(*state >> 11) / 9007199254740992.0;
  });
}

// The core finder's statics as at start-up, and the default random source.
inline void resetCoreFinder() {
  pnd::NNCores::srcTensor.release();
  pnd::NNCores::srcTensor = {};
  pnd::NNCores::distanceModel.reset();
  pnd::NNCores::coreChannel = -1;
  nme::Random::setSource(nullptr);
}

// Library tests that leave the core finder as they found it.
class CoresTest : public tensortest::LibraryTest {
 protected:
  void SetUp() override {
    bindAll();
    tensortest::LibraryTest::SetUp();
  }
  void TearDown() override {
    resetCoreFinder();
    tensortest::LibraryTest::TearDown();
  }
  static void seedRandom(uint64_t seed) { corestest::seedRandom(seed); }
};

}  // namespace corestest
