// Shared by the Tensor tests: the real library bound once through a loader
// pointed at the build's xdll folder, host array helpers and fakes that stand
// in for primitives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hostrt/Value.h"
#include "support/TestHost.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Tqx.h"

namespace tensortest {

using hostrt::Dyn;
using tessel::Tensor;

// The library's live-tensor count (a test-only primitive).
inline tessel::Primitive<"i"> tdLiveTensorCount{"tdLiveTensorCount"};

// The loader of the build's tessel.
inline tessel::LibraryLoader& libraryLoader() {
  static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
  return *loader;
}

// Binds Tensor, Tqx and the live count once for the whole test program, in
// the program's order.
inline void bindLibrary() {
  static bool done = [] {
    Tensor::initClass(libraryLoader());
    tessel::Tqx::initClass(libraryLoader());
    tdLiveTensorCount.bindWith(libraryLoader(), "tessel");
    return true;
  }();
  (void)done;
}

// Tests through the real library; the live-tensor count must come back to its
// start value when the test's tensors are gone.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bindLibrary();
    liveAtStart_ = tdLiveTensorCount();
  }
  void TearDown() override {
    EXPECT_EQ(tdLiveTensorCount(), liveAtStart_) << "a tensor was not given back";
  }

 private:
  int liveAtStart_ = 0;
};

// ---- host arrays

inline Dyn ints(std::vector<int32_t> v) { return hostrt::makeTyped<hostrt::IntArray>(std::move(v)); }
inline Dyn floats(std::vector<float> v) { return hostrt::makeTyped<hostrt::FloatArray>(std::move(v)); }
inline Dyn doubles(std::vector<double> v) { return hostrt::makeTyped<hostrt::DoubleArray>(std::move(v)); }
inline Dyn bools(std::vector<hostrt::Bool> v) { return hostrt::makeTyped<hostrt::BoolArray>(std::move(v)); }

template <class Array>
const std::vector<typename Array::Element>& items(const Dyn& a) {
  return hostrt::as<Array>(a)->items;
}

// Every element of t as a double, in storage order.
inline std::vector<double> values(const Tensor& t) { return items<hostrt::DoubleArray>(t.getFloats()); }

// A Float32 tensor of the given shape holding `v`.
inline Tensor f32(std::vector<float> v, std::vector<int32_t> shape) {
  return Tensor::create(floats(std::move(v)), tessel::DataType::Float32, ints(std::move(shape)));
}

// The message of the tessel::Error that `f` throws ("" when none).
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const tessel::Error& e) {
    return e.what();
  }
  return "";
}

// ---- fakes

// Puts `fn` in place of a primitive's entry for one scope.
template <class P>
class Fake {
 public:
  Fake(P& primitive, typename P::Fn fn) : primitive_(primitive), saved_(primitive.setEntry(fn)) {}
  ~Fake() { primitive_.setEntry(saved_); }
  Fake(const Fake&) = delete;
  Fake& operator=(const Fake&) = delete;

 private:
  P& primitive_;
  typename P::Fn saved_;
};

}  // namespace tensortest
