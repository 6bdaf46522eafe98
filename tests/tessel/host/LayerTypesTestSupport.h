// Shared by the tests of the host layer types: definition records written as
// JSON, a random Float32 image with its values, and a fixture that gives
// back the tensors a test makes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "platform/json/Json.h"

namespace layertest {

using hostrt::Dyn;
using tessel::Tensor;

// A definition record from JSON text, e.g. def(R"({"op": 2})").
inline tessel::RecordDefinition def(const std::string& json = "{}") {
  return tessel::RecordDefinition(corvane::json::parse(json));
}

// An H x W x C image in row-major [y][x][c] order.
struct Image {
  int h = 0, w = 0, c = 0;
  std::vector<float> v;
  float at(int y, int x, int k) const { return v[static_cast<size_t>((y * w + x) * c + k)]; }
};

// Values in [-4, 4) from a fixed seed, including negatives and repeats.
inline Image randomImage(int h, int w, int c, uint32_t seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-32, 31);
  Image im{h, w, c, {}};
  im.v.resize(static_cast<size_t>(h * w * c));
  for (float& x : im.v) x = static_cast<float>(d(gen)) / 8.0f;
  return im;
}

inline std::vector<float> floatsOf(const Tensor& t) {
  const std::vector<double> d = tensortest::values(t);
  return std::vector<float>(d.begin(), d.end());
}

class LayerTypeTest : public modeltest::ModelTest {
 protected:
  Tensor tensorOf(const Image& im) { return keep(tensortest::f32(im.v, {im.h, im.w, im.c})); }
};

// The number after the last "_" of a default name.
inline int counterOf(const std::string& name) { return std::stoi(name.substr(name.rfind('_') + 1)); }

}  // namespace layertest
