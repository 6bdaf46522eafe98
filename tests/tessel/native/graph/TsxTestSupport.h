// Model files for the reader and loader tests: the committed fixtures
// (written by tools/tsxfixtures/make_fixtures.py) and loading helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TsxBytes.h"
#include "tessel/native/graph/TsxModel.h"

namespace graphtest {

using testsupport::TsxBytes;

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> fixture(const std::string& name) {
  return readBytes(std::string(TSX_TEST_DATA) + "/" + name);
}

// A fixture file of Float32 values in the machine's order (a network's
// input or its expected output); a last partial value is ignored.
inline std::vector<float> floatFixture(const std::string& name) {
  const std::vector<uint8_t> bytes = fixture(name);
  std::vector<float> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

inline std::vector<uint8_t> asset(const std::string& name) {
  return readBytes(std::string(CORVANE_ASSETS) + "/" + name);
}

// A new model loaded from bytes (the load's failures propagate).
inline tessel::Ref<tessel::TsxModel> loadModel(const std::vector<uint8_t>& bytes, double aspect = 0.0) {
  tessel::Ref<tessel::TsxModel> model(tessel::TsxModel::create(nullptr, nullptr));
  model->load(bytes.data(), bytes.size(), nullptr, 0, aspect, 0);
  return model;
}

}  // namespace graphtest
