// Shared by the point-detection and network tests: the model classes bound
// to the built library, the small networks of tests/pnd/nn/data, and
// bitmaps with single bright pixels.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "pnd/NNPoints.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/TensorTestSupport.h"
#include "tessel/host/TqxModel.h"

namespace nntest {

inline void bindModelClasses() {
  static bool done = [] {
    tensortest::bindLibrary();
    tessel::initModelClasses(tensortest::libraryLoader());
    return true;
  }();
  (void)done;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A model of tests/pnd/nn/data, run on the processor.
inline std::unique_ptr<tessel::TqxModel> loadModel(const std::string& dataFolder, const std::string& name) {
  return std::make_unique<tessel::TqxModel>(nullptr, hostrt::makeBytes(readFile(dataFolder + "/" + name)));
}

// A black opaque bitmap with the given pixels set to full red.
struct RedPixel {
  int x, y;
};
inline nme::BitmapDataRef blackWith(int w, int h, const std::vector<RedPixel>& pixels) {
  auto b = nme::BitmapData::create(w, h, false, 0xFF000000);
  for (const RedPixel& p : pixels) b->setPixel32(p.x, p.y, 0xFFFF0000);
  return b;
}

// Library tests that also give back the point detector's cached filter
// (its buffer is a tensor) before the live-tensor count is checked.
class NNTest : public tensortest::LibraryTest {
 protected:
  void SetUp() override {
    bindModelClasses();
    pnd::NNPoints::filter.reset();
    tensortest::LibraryTest::SetUp();
  }
  void TearDown() override {
    pnd::NNPoints::filter.reset();
    tensortest::LibraryTest::TearDown();
  }
};

}  // namespace nntest
