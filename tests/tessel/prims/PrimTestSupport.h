// The tensor primitives bound from the built library, and small makers of
// host values for their tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "support/TestHost.h"
#include "tessel/host/Primitive.h"

namespace primtest {

using hostrt::Dyn;
using tessel::Primitive;

// One loader serves the whole process, made at the first call. It is not deleted, so it stays
// valid for the Primitive objects, which are destroyed only at program exit.
inline tessel::LibraryLoader& loader() {
  static auto* l = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
  return *l;
}

// Every primitive the tests call: X(name, signature).
#define PRIMTEST_PRIMITIVES(X)         \
  X(tdFromDynamic, "oioo")             \
  X(tdClone, "oo")                     \
  X(tdRelease, "ov")                   \
  X(tdGetType, "oi")                   \
  X(tdGetDimCount, "oi")               \
  X(tdGetDimAt, "oii")                 \
  X(tdGetElementCount, "oi")           \
  X(tdSetShape, "oov")                 \
  X(tdSetFlat, "ov")                   \
  X(tdGetData, "oo")                   \
  X(tdMapMemory, "os")                 \
  X(tdMapMemoryTo, "osv")              \
  X(tdGetArray, "oov")                 \
  X(tdSetArray, "ooiv")                \
  X(tdFillData, "oov")                 \
  X(tdWriteBytes, "ooiiiv")            \
  X(tdAt, "oid")                       \
  X(tdGetAt, "oiooood")                \
  X(tdSetAt, "oidiv")                  \
  X(tdZero, "ov")                      \
  X(tdPrint, "oiv")                    \
  X(tdSetImageData, "ooiv")            \
  X(tdGetImageData, "ooibv")           \
  X(tdCropAndScale, "oiioo")           \
  X(tdGetChannel, "oibo")              \
  X(tdKeepOneChannel, "oio")           \
  X(tdRotate180, "obo")                \
  X(tdDownscale, "oo")                 \
  X(tdGetMeanChannel, "obbo")          \
  X(tdResizeAxis, "oiiio")             \
  X(tdReorder, "ooo")                  \
  X(tdRunFilterHalf, "oooov")          \
  X(tdFindLocalMaxima, "oodv")         \
  X(cpCreateConnectedPixels, "oooobv") \
  X(cpGetMask, "oioiiiiv")             \
  X(tdAdd, "oobddo")                   \
  X(tdDiv, "oobo")                     \
  X(tdMult, "oobo")                    \
  X(tdMaxOf, "ooboo")                  \
  X(tdTransform, "oddbio")             \
  X(tdClip, "oddbo")                   \
  X(tdThreshold, "odio")               \
  X(tdSetIf, "odv")                    \
  X(tdMaxOverAxis, "oibbo")            \
  X(tdSumOverAxis, "oibo")             \
  X(tdSuppressNonMaxOverAxis, "oiv")   \
  X(tdGetMax, "od")                    \
  X(tdGetMean, "od")                   \
  X(tdGetMin, "od")                    \
  X(tdArgExtreme, "oooobv")            \
  X(tdArgRowExtreme, "oibi")           \
  X(tdGetArgMaxInts, "oov")            \
  X(tdGetColumnFloats, "ooiddv")       \
  X(tdGetColumnWeighted, "ooov")       \
  X(tdSetColumn, "ooiiddiv")           \
  X(tdSetHot, "ooiiv")                 \
  X(tdSetSlice, "ooooov")              \
  X(tdBuildBatch, "oiioiiiioddidddv")  \
  X(tdBuildRect, "ooiiodiv")           \
  X(tdBuildDuplicate, "oiiodv")        \
  X(tdBuildMaskedValue, "oiioddv")     \
  X(tdBuildObjsPos, "oiiododddv")      \
  X(tdBuildPoints, "oiioododv")        \
  X(tdLiveTensorCount, "i")

// Because the variables are inline, the test files of one program share a single set of
// primitives. That is why binding them once in bindAll is enough for all who include this header.
#define PRIMTEST_DECLARE(NAME, SIG) inline Primitive<SIG> NAME{#NAME};
PRIMTEST_PRIMITIVES(PRIMTEST_DECLARE)
#undef PRIMTEST_DECLARE

inline void bindAll() {
  // Runs on the first call only. If a bind throws, `done` stays uninitialised and the next call
  // starts again.
  static bool done = [] {
#define PRIMTEST_BIND(NAME, SIG) NAME.bindWith(loader(), "tessel");
    PRIMTEST_PRIMITIVES(PRIMTEST_BIND)
#undef PRIMTEST_BIND
    return true;
  }();
  (void)done;
}

// The module, for the boxed exports.
inline void* tesselModule() { return loader().module("tessel", "tdFromDynamic__prime"); }

// Element type codes.
enum : int {
  // The low part is the width in bits (0x20 is 32) and the high digit the kind: 1 signed, 2
  // unsigned, 4 floating point. Float32 is thus 0x4000020. The enum is unscoped so that the codes
  // pass as the int arguments of the primitives.
  Int8 = 0x1000008, Int16 = 0x1000010, Int32 = 0x1000020, Int64 = 0x1000040,
  UInt8 = 0x2000008, UInt16 = 0x2000010, UInt32 = 0x2000020, UInt64 = 0x2000040,
  Float16 = 0x4000010, Float32 = 0x4000020, Float64 = 0x4000040,
};

inline Dyn ints(std::vector<int32_t> v) { return hostrt::makeTyped<hostrt::IntArray>(std::move(v)); }
inline Dyn int64s(std::vector<int64_t> v) { return hostrt::makeTyped<hostrt::Int64Array>(std::move(v)); }
inline Dyn floats(std::vector<float> v) { return hostrt::makeTyped<hostrt::FloatArray>(std::move(v)); }
inline Dyn doubles(std::vector<double> v) { return hostrt::makeTyped<hostrt::DoubleArray>(std::move(v)); }
inline Dyn buffer(std::vector<uint8_t> v) { return hostrt::makeTyped<hostrt::ByteArrayValue>(std::move(v)); }
// An array of host values.
inline Dyn list(std::initializer_list<Dyn> items) {
  // Unlike the typed makers above, this array can mix kinds, such as a tensor beside a number.
  Dyn a = hostrt::makeArray();
  for (const Dyn& d : items) hostrt::as<hostrt::ValueArray>(a)->push(d);
  return a;
}
// A byte record {b, length} whose "length" may differ from the buffer's.
inline Dyn record(Dyn b, int length) {
  Dyn r = hostrt::makeObject();
  hostrt::setField(r, "b", b);
  hostrt::setField(r, "length", hostrt::makeInt(length));
  return r;
}
// Gives a reference to the array's own storage, not a copy, so it must not outlive the array.
// `Arr` has to be the array's real kind, since the result of the cast is used without a check.
template <class Arr>
std::vector<typename Arr::Element>& items(const Dyn& a) {
  return hostrt::as<Arr>(a)->items;
}

// The failure message of `f`, "" when it succeeds.
inline std::string errorOf(const std::function<void()>& f) {
  // Only tessel::Error is turned into text. An exception of another type passes through and fails
  // the test.
  try {
    f();
  } catch (const tessel::Error& e) {
    return e.what();
  }
  return "";
}

// Goes through the primitives, so a released tensor or another kind of object throws here.
inline std::vector<int> shapeOf(const Dyn& t) {
  std::vector<int> s;
  for (int i = 0; i < tdGetDimCount(t); ++i) s.push_back(tdGetDimAt(t, i));
  return s;
}

inline std::vector<double> valuesOf(const Dyn& t) {
  // The array is made at full size first because tdGetArray fills the one it is given. Values
  // arrive as doubles, so a Float32 0.9 is only near 0.9, and comparisons need a tolerance.
  Dyn out = doubles(std::vector<double>(static_cast<size_t>(tdGetElementCount(t))));
  tdGetArray(t, out);
  // The return type is a value, so the items are copied before `out` goes away.
  return items<hostrt::DoubleArray>(out);
}

// A tensor of `type` and `shape` holding `values` (converted).
inline Dyn tensor(int type, std::vector<int32_t> shape, std::vector<double> values) {
  // The number of values should match the product of the shape: {2, 3, 3, 1} goes with 18.
  Dyn t = tdFromDynamic(doubles(std::move(values)), type, ints(std::move(shape)));
  return t;
}

// Base fixture that has the primitives bound before a test body runs. A derived fixture with its
// own SetUp has to call this one first, as LayerPrims does.
class PrimTest : public testing::Test {
 protected:
  void SetUp() override {
    bindAll();
    // The count is itself read through a primitive, so it has to come after the binding.
    live_ = tdLiveTensorCount();
  }
  // Every tensor a test made is gone once its handles are: checked by tests
  // that drop their handles first.
  int liveAtStart() const { return live_; }

 private:
  int live_ = 0;
};

}  // namespace primtest
