// Shared by the model API tests: the model classes bound to the real
// library, model files, and two test-only layer types over real native
// layers (a one-input crop and a two-input element-wise layer).
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TensorTestSupport.h"
#include "tessel/host/Layer.h"
#include "tessel/host/ModelApi.h"

namespace modeltest {

using hostrt::Dyn;
using tessel::Layer;
using tessel::Tensor;

inline tessel::Primitive<"oiio"> layCreateCrop{"layCreateCrop"};
inline tessel::Primitive<"oio"> layCreateEltwise{"layCreateEltwise"};

inline void bindModelLibrary() {
  static bool done = [] {
    tensortest::bindLibrary();
    tessel::initModelClasses(tensortest::libraryLoader());
    layCreateCrop.bindWith(tensortest::libraryLoader(), "tessel");
    layCreateEltwise.bindWith(tensortest::libraryLoader(), "tessel");
    return true;
  }();
  (void)done;
}

// Tensors handed to `keep` are given back before the live-tensor check.
class ModelTest : public tensortest::LibraryTest {
 protected:
  void SetUp() override {
    bindModelLibrary();
    tensortest::LibraryTest::SetUp();
  }
  void TearDown() override {
    for (Tensor& t : owned) t.release();
    owned.clear();
    tensortest::LibraryTest::TearDown();
  }
  Tensor keep(Tensor t) {
    owned.push_back(t);
    return t;
  }
  std::vector<Tensor> owned;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host byte buffer with the contents of a model file of the host tests.
inline Dyn modelBytes(const std::string& name) {
  return hostrt::makeBytes(readFile(std::string(HOST_TSX_DATA) + "/" + name));
}

inline Dyn app43Bytes() { return hostrt::makeBytes(readFile(std::string(APP43_DATA) + "/app43.tsx")); }

// Crop of one input: y rows and x columns smaller; prints "Run actual crop
// x1..." per run.
class CropLayer : public Layer {
 public:
  CropLayer(tessel::Model* model, const char* name, Layer* input, int x = 1, int y = 1)
      : Layer(model, tessel::RecordDefinition::named(name), input) {
    setHandle(layCreateCrop(modelHandle(), x, y));
  }
  void setActivation(int32_t) override {}
};

// Element-wise sum of two inputs.
class AddLayer : public Layer {
 public:
  AddLayer(tessel::Model* model, const char* name, Layer* a, Layer* b)
      : Layer(model, tessel::RecordDefinition::named(name), a, b) {
    setHandle(layCreateEltwise(modelHandle(), 1));
  }
};

// A host-only layer: no native handle.
class BareLayer : public Layer {
 public:
  BareLayer(tessel::Model* model, const char* name, Layer* a = nullptr, Layer* b = nullptr)
      : Layer(model, tessel::RecordDefinition::named(name), a, b) {
    ownsResults_ = false;
  }
  // Puts a tensor in its result slot (it never runs).
  void feed(const Tensor& t) { setResultBuffer(t); }
  bool linked = false;
  bool isConcatLinked() const override { return linked; }
};

// Counts the lines of `text` that contain `needle`.
inline int countLines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace modeltest
