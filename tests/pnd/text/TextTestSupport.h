// Shared by the text-reading tests: marks and cores made by hand.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "pnd/TextDet.h"
#include "pnd/geom/Core.h"
#include "pnd/cores/CoresTestSupport.h"

namespace texttest {

inline pnd::TextDet mark(pnd::TextType type, const std::string& text, double position,
                         std::vector<std::string> alternates = {}) {
  pnd::TextDet m;
  m.type = type;
  m.text = text;
  m.depth = text.empty() ? -1.0 : std::stod(text);
  m.core = position;
  if (!alternates.empty()) m.alternate = std::make_shared<std::vector<std::string>>(std::move(alternates));
  return m;
}

// n cores lying side by side, each `length` long and 20 high, in one row.
inline std::vector<pnd::Core> coreRow(int n, double length = 100) {
  std::vector<pnd::Core> cores;
  for (int i = 0; i < n; ++i) {
    const double x0 = i * length, x1 = x0 + length;
    cores.emplace_back(pnd::Polygon{nme::Point::make(x0, 100), nme::Point::make(x1, 100),
                                    nme::Point::make(x1, 120), nme::Point::make(x0, 120)});
  }
  return cores;
}

// A 1x1 convolution of `input` added to the model: output o is the sum over
// inputs i of weights[o][i] times input channel i, plus bias.
inline std::shared_ptr<tessel::Conv2D> conv1x1(tessel::Model& m, tessel::Layer* input, const std::string& name,
                                               const std::vector<std::array<float, 3>>& weights, float bias) {
  tessel::RecordDefinition d;
  hostrt::setField(d.record(), "name", hostrt::makeString(name));
  hostrt::setField(d.record(), "padding", hostrt::makeString("same"));
  auto conv = std::make_shared<tessel::Conv2D>(&m, d, input);
  const int out = static_cast<int>(weights.size());
  std::vector<float> k;
  for (const auto& w : weights) k.insert(k.end(), w.begin(), w.end());
  const tessel::Tensor kernel = tensortest::f32(k, {out, 1, 1, 3});
  const tessel::Tensor offsets = tensortest::f32(std::vector<float>(static_cast<size_t>(out), bias), {out});
  conv->setWeights({kernel, offsets});
  kernel.release();
  offsets.release();
  m.addLayer(conv);
  return conv;
}

}  // namespace texttest
