// Fakes for Tensor's primitives: plain functions with the entries' native
// types that record their arguments, answer fresh handles of kind "Tensor"
// and clear a handle on release as the library does.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "TensorTestSupport.h"
#include "tessel/host/TensorScope.h"

namespace tensortest::fakes {

// Replaces the primitives behind Tensor with functions that note their arguments in one shared
// record, so a test can see what the host side passed on and steer what comes back. Calls that
// make or change something go through begin(), which empties the argument lists and can fail on
// request, while shape and type queries answer straight from the record. FakeLibrary resets the
// record and swaps the entries in before a test, then undoes the swaps. A test must read the
// record before the next recorded call overwrites it.
struct State {
  std::vector<int> dims{1};
  int type = tessel::DataType::Float32;
  // The last call's arguments by kind, in order.
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<bool> flags;
  // begin() leaves these two alone, so they hold the last shape and offset seen even after other
  // calls.
  std::vector<int32_t> lastShape, lastOffset;
  std::map<hvalue, int> released;
  // calls counts what goes through begin(); dimCount, dimAt, type, elementCount and mean do not,
  // so asking for a shape leaves it unchanged.
  int calls = 0, releaseCalls = 0, zeroCalls = 0, cloneCalls = 0, downscaleCalls = 0;
  bool answerNull = false, failNext = false, cropAnswersTarget = false;
};

inline State& state() {
  static State s;
  return s;
}

// Its address is the non-null payload of each fake handle; release() puts null there, which is how
// a released handle differs from a live one.
inline int marker = 0;

// Each call makes a new object, so two answers compare unequal by identity although both carry the
// address of marker.
inline hvalue fresh() {
  if (state().answerNull) return nullptr;
  return hostrt::keepForCall(hostrt::makeOpaque(hostrt::shareKind("Tensor"), &marker));
}
// Clearing first means a test sees the arguments of the last call alone. failNext is dropped
// before the throw, so one request fails one call, and that call still counts.
inline void begin() {
  auto& s = state();
  ++s.calls;
  s.ints.clear();
  s.doubles.clear();
  s.flags.clear();
  if (s.failNext) {
    s.failNext = false;
    throw hostrt::HostException(hostrt::makeString("fake failure"));
  }
}
inline void checkTensor(hvalue v) {
  if (!v) throw hostrt::HostException(hostrt::makeString("object not a tensor"));
}
inline std::vector<int32_t> listOf(hvalue v) {
  auto* a = dynamic_cast<hostrt::IntArray*>(v);
  return a ? a->items : std::vector<int32_t>{};
}
// In place the answer is null, which leaves it to the host to hand back its own tensor.
inline hvalue newOrNull(bool inPlace) { return inPlace ? nullptr : fresh(); }

// Notes the type and shape asked for but does not change dims and type in the record, so a test
// sets those itself.
inline hvalue fromDynamic(hvalue, int32_t type, hvalue shape) {
  begin();
  state().ints = {type};
  state().lastShape = listOf(shape);
  return fresh();
}
// Counts each call that reaches it, even for a handle already cleared, so a count of 1 after two
// releases shows that the host held the second back.
inline void release(hvalue v) {
  begin();
  ++state().releaseCalls;
  ++state().released[v];
  if (auto* o = dynamic_cast<hostrt::OpaqueValue*>(v)) o->data.store(nullptr);
}
inline int32_t dimCount(hvalue v) {
  checkTensor(v);
  return static_cast<int32_t>(state().dims.size());
}
// An axis outside the shape answers -1 instead of failing: with dims {5}, axis 1 gives -1.
inline int32_t dimAt(hvalue v, int32_t i) {
  checkTensor(v);
  return i >= 0 && i < static_cast<int>(state().dims.size()) ? state().dims[i] : -1;
}
inline int32_t type(hvalue v) {
  checkTensor(v);
  return state().type;
}
inline int32_t elementCount(hvalue v) {
  checkTensor(v);
  int n = 1;
  for (int d : state().dims) n *= d;
  return n;
}
inline hvalue clone(hvalue) {
  begin();
  ++state().cloneCalls;
  return fresh();
}
inline void zero(hvalue) {
  begin();
  ++state().zeroCalls;
}
inline void setSlice(hvalue, hvalue, hvalue, hvalue, hvalue offset) {
  begin();
  state().lastOffset = listOf(offset);
}
inline void buildBatch(hvalue, int32_t slot, int32_t channelOffset, hvalue, int32_t srcSlot, int32_t oneHot,
                       int32_t interp, int32_t border, hvalue, double transformScale, double gamma, int32_t scaling,
                       double alpha, double valueOffset, double valueScale) {
  begin();
  state().ints = {slot, channelOffset, srcSlot, oneHot, interp, border, scaling};
  state().doubles = {transformScale, gamma, alpha, valueOffset, valueScale};
}
inline void setColumn(hvalue, hvalue, int32_t c0, int32_t n, double, double, int32_t style) {
  begin();
  state().ints = {c0, n, style};
}
inline hvalue transform(hvalue, double offset, double scale, bool inPlace, int32_t type) {
  begin();
  state().doubles = {offset, scale};
  state().flags = {inPlace};
  state().ints = {type};
  return newOrNull(inPlace);
}
inline void writeBytes(hvalue, hvalue, int32_t low, int32_t high, int32_t count) {
  begin();
  state().ints = {low, high, count};
}
inline void print(hvalue, int32_t maxPerRow) {
  begin();
  state().ints = {maxPerRow};
}
inline hvalue meanChannel(hvalue, bool keepDims, bool sameShape) {
  begin();
  state().flags = {keepDims, sameShape};
  return fresh();
}
inline hvalue maxOverAxis(hvalue, int32_t, bool positions, bool keep) {
  begin();
  state().flags = {positions, keep};
  return fresh();
}
inline void setAt(hvalue, int32_t index, double value, int32_t count) {
  begin();
  state().ints = {index, count};
  state().doubles = {value};
}
inline double mean(hvalue v) {
  checkTensor(v);
  return 0;
}
inline hvalue downscale(hvalue) {
  begin();
  ++state().downscaleCalls;
  return fresh();
}
inline hvalue binary(hvalue, hvalue, bool inPlace) {
  begin();
  return newOrNull(inPlace);
}
inline hvalue add(hvalue, hvalue, bool inPlace, double, double) { return binary(nullptr, nullptr, inPlace); }
inline hvalue maxOf(hvalue, hvalue, bool inPlace, hvalue) { return binary(nullptr, nullptr, inPlace); }
inline hvalue clip(hvalue, double, double, bool inPlace) { return binary(nullptr, nullptr, inPlace); }
inline hvalue rotate(hvalue, bool inPlace) { return binary(nullptr, nullptr, inPlace); }
inline void setIf(hvalue, double) { begin(); }
inline void setShape(hvalue, hvalue) { begin(); }
inline void suppress(hvalue, int32_t) { begin(); }
inline hvalue reorder(hvalue, hvalue) {
  begin();
  return fresh();
}
inline hvalue crop(hvalue, int32_t, int32_t, hvalue target) {
  begin();
  return state().cropAnswersTarget && target ? target : fresh();
}
inline void fillData(hvalue, hvalue) { begin(); }

// Puts the fakes in the library's place for each test and restores the real
// bindings afterwards.
class FakeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    bindLibrary();
    state() = State{};
    fake(Tensor::tdFromDynamic, &fromDynamic);
    fake(Tensor::tdRelease, &release);
    fake(Tensor::tdGetDimCount, &dimCount);
    fake(Tensor::tdGetDimAt, &dimAt);
    fake(Tensor::tdGetType, &type);
    fake(Tensor::tdGetElementCount, &elementCount);
    fake(Tensor::tdClone, &clone);
    fake(Tensor::tdZero, &zero);
    fake(Tensor::tdSetSlice, &setSlice);
    fake(Tensor::tdBuildBatch, &buildBatch);
    fake(Tensor::tdSetColumn, &setColumn);
    fake(Tensor::tdTransform, &transform);
    fake(Tensor::tdWriteBytes, &writeBytes);
    fake(Tensor::tdPrint, &print);
    fake(Tensor::tdGetMeanChannel, &meanChannel);
    fake(Tensor::tdMaxOverAxis, &maxOverAxis);
    fake(Tensor::tdSetAt, &setAt);
    fake(Tensor::tdGetMean, &mean);
    fake(Tensor::tdDownscale, &downscale);
    fake(Tensor::tdAdd, &add);
    fake(Tensor::tdMult, &binary);
    fake(Tensor::tdDiv, &binary);
    fake(Tensor::tdMaxOf, &maxOf);
    fake(Tensor::tdClip, &clip);
    fake(Tensor::tdRotate180, &rotate);
    fake(Tensor::tdSetIf, &setIf);
    fake(Tensor::tdSetShape, &setShape);
    fake(Tensor::tdSuppressNonMaxOverAxis, &suppress);
    fake(Tensor::tdReorder, &reorder);
    fake(Tensor::tdCropAndScale, &crop);
    fake(Tensor::tdFillData, &fillData);
  }
  void TearDown() override {
    Tensor::tensorScope.take();  // dropped, not released
    // Undone last to first, so a primitive faked twice ends with its oldest entry: the second
    // fake's undo puts the first fake back, and the first one's undo then puts the real entry
    // back.
    for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) (*it)();
  }

  // setEntry hands back the entry it replaces. The undo step holds the primitive by reference, so
  // the primitive must outlive the fixture, as Tensor's static ones do.
  template <class P>
  void fake(P& primitive, typename P::Fn fn) {
    auto saved = primitive.setEntry(fn);
    restore_.push_back([&primitive, saved] { primitive.setEntry(saved); });
  }

  // Goes through Tensor::create, so it adds to calls and joins the scope open on this thread.
  static Tensor make() { return Tensor::create(nullptr, tessel::DataType::Float32, ints({1})); }
  static int releases(const Tensor& t) {
    auto it = state().released.find(t.handle().get());
    return it == state().released.end() ? 0 : it->second;
  }

 private:
  std::vector<std::function<void()>> restore_;
};

}  // namespace tensortest::fakes
