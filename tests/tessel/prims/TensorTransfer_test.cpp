// The tensor primitives for shape, single elements, bytes, arrays, shared
// memory and release.
#include <dlfcn.h>

#include <cstring>

#include "PrimTestSupport.h"

namespace {

using namespace primtest;

// Checks the tensor primitives through host handles: a test builds a tensor, calls a primitive,
// then reads the outcome back with valuesOf, shapeOf or items. Failures are compared as whole
// message texts through errorOf, where an empty text means the call went through. Tests that
// expect errors usually read the values afterwards as well, so a rejected call that had already
// written something would show. The release test counts live tensors relative to the number at its
// start, not from zero.
class TensorPrims : public PrimTest {};

// Gives element i the value i, so a value read back names its own flat position and a wrong stride
// or order shows at once.
std::vector<double> ramp(int n) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

TEST_F(TensorPrims, ShapeQueriesAndChanges) {
  Dyn t = tensor(Int16, {2, 3, 4}, ramp(24));
  EXPECT_EQ(tdGetType(t), Int16);
  EXPECT_EQ(tdGetDimCount(t), 3);
  EXPECT_EQ(tdGetElementCount(t), 24);
  // An axis outside 0..2 answers -1 instead of raising an error, and INT32_MIN checks the far
  // negative end.
  for (auto [axis, length] : std::vector<std::pair<int, int>>{{0, 2}, {2, 4}, {-1, -1}, {3, -1}, {INT32_MIN, -1}})
    EXPECT_EQ(tdGetDimAt(t, axis), length) << axis;
  tdSetShape(t, ints({6, 4}));
  EXPECT_EQ(shapeOf(t), (std::vector<int>{6, 4}));
  // 5 x 5 asks for 25 elements where the tensor has 24; a new shape must keep the element count.
  EXPECT_EQ(errorOf([&] { tdSetShape(t, ints({5, 5})); }), "setShape - sizes do not match");
  tdSetShape(t, nullptr);  // no list flattens
  EXPECT_EQ(shapeOf(t), (std::vector<int>{24}));
  // The tensor is already flat here, so it gets two axes again to give tdSetFlat something to
  // change.
  tdSetShape(t, ints({4, 6}));
  tdSetFlat(t);
  EXPECT_EQ(shapeOf(t), (std::vector<int>{24}));
  // All the reshaping above moved no data: the elements keep their original order.
  EXPECT_EQ(valuesOf(t), ramp(24));
}

TEST_F(TensorPrims, ElementsByIndex) {
  Dyn t = tensor(Float32, {2, 3}, ramp(6));
  EXPECT_EQ(tdAt(t, 4), 4);
  // A single index counts through the whole tensor, whatever its number of axes; null marks the
  // indices not given.
  EXPECT_EQ(tdGetAt(t, 5, nullptr, nullptr, nullptr, nullptr), 5);
  // With several indices the last axis runs fastest: 1 * 3 + 2 = 5.
  EXPECT_EQ(tdGetAt(t, 1, hostrt::makeInt(2), nullptr, nullptr, nullptr), 5);
  Dyn cube = tensor(Int32, {2, 3, 4}, ramp(24));
  // (1 * 3 + 2) * 4 + 3 = 23, the last element.
  EXPECT_EQ(tdGetAt(cube, 1, hostrt::makeInt(2), hostrt::makeInt(3), nullptr, nullptr), 23);
  Dyn five = tensor(UInt8, {1, 2, 1, 2, 3}, ramp(12));
  const Dyn one = hostrt::makeInt(1);
  // All five indices in use on 1 x 2 x 1 x 2 x 3: the axes of length 2 contribute 1 * 6 and 1 * 3,
  // the last axis 2, which makes 11.
  EXPECT_EQ(tdGetAt(five, 0, one, hostrt::makeInt(0), one, hostrt::makeInt(2)), 11);

  // The cases fix the order of the checks: the number of indices comes first, then the axes from
  // left to right, and the first one out of range is reported. For a run, tdSetAt names the
  // offending element: 4 with count 3 reaches element 6, and 4 with count -2 gives 2.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"two indices, three axes", [&] { tdGetAt(cube, 1, hostrt::makeInt(2), nullptr, nullptr, nullptr); },
       "ShapeError requested shape 2, but has 3"},
      {"shape before bounds", [&] { tdGetAt(cube, 9, hostrt::makeInt(9), nullptr, nullptr, nullptr); },
       "ShapeError requested shape 2, but has 3"},
      {"first axis", [&] { tdGetAt(t, 2, hostrt::makeInt(0), nullptr, nullptr, nullptr); },
       "BoundsError - component 0 - requested element 2 of 2"},
      {"axes in order", [&] { tdGetAt(t, 2, hostrt::makeInt(7), nullptr, nullptr, nullptr); },
       "BoundsError - component 0 - requested element 2 of 2"},
      {"second axis", [&] { tdGetAt(t, 1, hostrt::makeInt(3), nullptr, nullptr, nullptr); },
       "BoundsError - component 1 - requested element 3 of 3"},
      {"negative index", [&] { tdGetAt(t, 0, hostrt::makeInt(-1), nullptr, nullptr, nullptr); },
       "BoundsError - component 1 - requested element -1 of 3"},
      {"flat tdGetAt", [&] { tdGetAt(t, 6, nullptr, nullptr, nullptr, nullptr); },
       "BoundsError - component 0 - requested element 6 of 6"},
      {"tdAt past the end", [&] { tdAt(t, 6); }, "BoundsError - component 0 - requested element 6 of 6"},
      {"tdAt negative", [&] { tdAt(t, -1); }, "BoundsError - component 0 - requested element -1 of 6"},
      {"tdSetAt first", [&] { tdSetAt(t, 6, 1.0, 1); }, "BoundsError - component 0 - requested element 6 of 6"},
      {"tdSetAt run", [&] { tdSetAt(t, 4, 1.0, 3); }, "BoundsError - component 0 - requested element 6 of 6"},
      {"tdSetAt negative count", [&] { tdSetAt(t, 4, 1.0, -2); },
       "BoundsError - component 0 - requested element 2 of 6"},
      {"not a tensor", [&] { tdAt(nullptr, 0); }, "object not a tensor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.call), c.message);
  }
  // The last argument is the run length, so this sets elements 1 and 2.
  tdSetAt(t, 1, 9.75, 2);
  tdSetAt(t, 6, 1.0, 0);  // an empty run anywhere does nothing
  // Elements 4 and 5 still hold their own values, so the rejected run of three from element 4
  // wrote nothing before it failed.
  EXPECT_EQ(valuesOf(t), (std::vector<double>{0, 9.75, 9.75, 3, 4, 5}));
  tdZero(t);
  EXPECT_EQ(valuesOf(t), std::vector<double>(6, 0));
}

TEST_F(TensorPrims, FillDataCopiesWhatFitsIntoTheContainer) {
  Dyn t = tensor(UInt8, {6}, {1, 2, 3, 4, 5, 6});
  Dyn longer = buffer({9, 9, 9, 9, 9, 9, 9, 9});
  // Six tensor bytes go into eight; the two bytes past the tensor's end keep their 9.
  tdFillData(t, longer);
  EXPECT_EQ(items<hostrt::ByteArrayValue>(longer), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 9, 9}));
  Dyn shorter = hostrt::makeBytes({0, 0, 0});
  tdFillData(t, shorter);
  // makeBytes wraps its buffer in an object, so the result is read from the field b.
  EXPECT_EQ(items<hostrt::ByteArrayValue>(hostrt::getField(shorter, "b")), (std::vector<uint8_t>{1, 2, 3}));
  // A stated length beyond the buffer is cut to the buffer.
  Dyn overstated = record(buffer({0, 0}), 1000);
  tdFillData(t, overstated);
  EXPECT_EQ(items<hostrt::ByteArrayValue>(hostrt::getField(overstated, "b")), (std::vector<uint8_t>{1, 2}));
  // Null, a number, an integer array and a record around a string are all refused with the same
  // message.
  for (const Dyn& bad : {Dyn(), hostrt::makeInt(3), ints({1, 2}), record(hostrt::makeString("abc"), 3)})
    EXPECT_EQ(errorOf([&] { tdFillData(t, bad); }), "tdFillData - bad buffer");
}

TEST_F(TensorPrims, WriteBytesClipsToTheTensorAndTheContainer) {
  const std::vector<uint8_t> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The target offset comes as two 32-bit words, low and high, and T is the tensor's 8 bytes.
  // Offset 6 leaves room for 2 of the 10 bytes. A high word of 1 means 2^32, and a low word of -2
  // counts as unsigned 4294967294, so both lie past the end and write nothing. Count -1 takes the
  // whole container, here cut to 8.
  struct Case {
    const char* name;
    int low, high, count;
    std::vector<double> want;
  } cases[] = {
      {"at the start", 0, 0, 3, {1, 2, 3, 0, 0, 0, 0, 0}},
      {"offset T", 8, 0, 10, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"offset T - 2", 6, 0, 10, {0, 0, 0, 0, 0, 0, 1, 2}},
      {"count -1", 0, 0, -1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"count beyond the container", 5, 0, 1000, {0, 0, 0, 0, 0, 1, 2, 3}},
      {"a high word", 0, 1, 10, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a low word above 2^31", -2, 0, 10, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dyn t = tdFromDynamic(nullptr, UInt8, ints({8}));
    // Clears the new tensor so that bytes the write leaves alone compare as 0.
    tdZero(t);
    tdWriteBytes(t, hostrt::makeBytes(ten), c.low, c.high, c.count);
    EXPECT_EQ(valuesOf(t), c.want);
  }
  Dyn t = tdFromDynamic(nullptr, UInt8, ints({8}));
  tdZero(t);
  tdWriteBytes(t, record(buffer({7, 7}), 100), 0, 0, -1);  // the stated length is cut to the buffer
  EXPECT_EQ(valuesOf(t), (std::vector<double>{7, 7, 0, 0, 0, 0, 0, 0}));
  // An empty buffer is a buffer: nothing to copy, whatever the count.
  for (Dyn empty : {hostrt::makeBytes({}), record(buffer({}), 0)}) {
    for (int count : {-1, 0, 4}) {
      EXPECT_EQ(errorOf([&] { tdWriteBytes(t, empty, 0, 0, count); }), "") << count;
      EXPECT_EQ(valuesOf(t), (std::vector<double>{7, 7, 0, 0, 0, 0, 0, 0}));
    }
  }
  EXPECT_EQ(errorOf([&] { tdWriteBytes(t, hostrt::makeInt(1), 0, 0, 1); }), "tdWriteBytes - bad buffer");
}

TEST_F(TensorPrims, ArraysTransferEveryElement) {
  Dyn t = tensor(Float32, {2, 2}, {1.5, -2, 3, 4});
  Dyn f = floats(std::vector<float>(4));
  tdGetArray(t, f);
  EXPECT_EQ(items<hostrt::FloatArray>(f), (std::vector<float>{1.5f, -2, 3, 4}));
  // The array may be longer than the tensor: 1.5 is truncated to 1 and the fifth entry keeps its
  // 7.
  Dyn i = ints(std::vector<int32_t>(5, 7));
  tdGetArray(t, i);
  EXPECT_EQ(items<hostrt::IntArray>(i), (std::vector<int32_t>{1, -2, 3, 4, 7}));
  Dyn b = hostrt::makeTyped<hostrt::BoolArray>(std::vector<hostrt::Bool>(4));
  // Any nonzero element becomes true, -1 included.
  tdGetArray(tensor(Int32, {4}, {0, 3, 0, -1}), b);
  std::vector<bool> flags;
  for (auto x : items<hostrt::BoolArray>(b)) flags.push_back(x);
  EXPECT_EQ(flags, (std::vector<bool>{false, true, false, true}));

  // The last argument is an offset into the array, not the tensor: the two 9s are skipped and all
  // four elements are filled from 5 on.
  tdSetArray(t, doubles({9, 9, 5, 6, 7, 8}), 2);
  EXPECT_EQ(valuesOf(t), (std::vector<double>{5, 6, 7, 8}));
  tdSetArray(t, ints({1, 2, 3, 4}), 0);
  EXPECT_EQ(valuesOf(t), (std::vector<double>{1, 2, 3, 4}));

  // Arrays without direct storage are ignored.
  Dyn texts = list({hostrt::makeString("a"), hostrt::makeString("b"), hostrt::makeString("c"), hostrt::makeString("d")});
  tdGetArray(t, texts);
  tdSetArray(t, texts, 0);
  tdGetArray(t, nullptr);
  tdSetArray(t, nullptr, 0);
  EXPECT_EQ(hostrt::toText(texts), "[a,b,c,d]");
  EXPECT_EQ(valuesOf(t), (std::vector<double>{1, 2, 3, 4}));

  // What counts is the number of entries left after the offset: four floats from offset 1 leave 3
  // for 4 elements. An offset of 5 lies beyond the array itself and is reported as out of bounds
  // instead.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"read into 3 floats", [&] { tdGetArray(t, floats({0, 0, 0})); }, "readFloat32s - array too short"},
      {"read into 3 ints", [&] { tdGetArray(t, ints({0, 0, 0})); }, "readInt32s - array too short"},
      {"write from 3 left", [&] { tdSetArray(t, floats({1, 2, 3, 4}), 1); }, "writeFloat32s - array too short"},
      {"write from 3 doubles", [&] { tdSetArray(t, doubles({1, 2, 3}), 0); }, "writeFloat64s - array too short"},
      {"first past the end", [&] { tdSetArray(t, floats({1, 2, 3, 4}), 5); }, "tdSetArray - out of bounds"},
      {"negative first", [&] { tdSetArray(t, floats({1, 2, 3, 4}), -1); }, "tdSetArray - out of bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.call), c.message);
  }
  // None of the rejected writes changed even part of the tensor.
  EXPECT_EQ(valuesOf(t), (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(TensorPrims, DataHandleGivesTheCpuBytes) {
  Dyn t = tensor(Int32, {3}, {1, 2, 3});
  Dyn data = tdGetData(t);
  auto* opaque = hostrt::as<hostrt::OpaqueValue>(data);
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(hostrt::kindName(opaque->kind), "data");
  auto* p = static_cast<int32_t*>(opaque->data.load());
  EXPECT_EQ(p[2], 3);
  // The handle exposes the tensor's own storage, not a copy, so a write through the pointer is
  // seen by tdAt.
  p[1] = 42;
  EXPECT_EQ(tdAt(t, 1), 42);
}

TEST_F(TensorPrims, MappedMemoryIsSharedByName) {
  // The tensor must be mapped before any other operation on it, so it is created without data and
  // mapped right away.
  Dyn a = tdFromDynamic(nullptr, Float32, ints({4}));
  const std::string name = tdMapMemory(a);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.rfind("Local\\Tsx", 0), 0u) << name;
  // A different shape of the same size, 4 floats, can map the same memory.
  Dyn b = tdFromDynamic(nullptr, Float32, ints({2, 2}));
  tdMapMemoryTo(b, name);
  tdSetArray(a, floats({1, 2, 3, 4}), 0);
  EXPECT_EQ(valuesOf(b), (std::vector<double>{1, 2, 3, 4}));
  // By now the tensor has been mapped and written, so mapping it again is refused.
  EXPECT_EQ(errorOf([&] { tdMapMemory(a); }), "Tensor mapMemory should be called before other operations");
  Dyn c = tdFromDynamic(nullptr, Float32, ints({4}));
  EXPECT_EQ(errorOf([&] { tdMapMemoryTo(c, ""); }), "tdMapMemoryTo - bad name");
  // The boxed export answers the name as a host string.
  Dyn d = tdFromDynamic(nullptr, UInt8, ints({3}));
  Dyn boxedName = testhost::callBoxed(tesselModule(), "tdMapMemory__1", {d});
  EXPECT_EQ(boxedName.type(), htString);
  EXPECT_EQ(hostrt::toText(boxedName).rfind("Local\\Tsx", 0), 0u);
}

TEST_F(TensorPrims, ReleaseIgnoresEverythingButLiveTensorHandles) {
  // A handle of another kind with a made-up address: tdRelease must go by the kind and leave the
  // pointer in place, as following it would crash.
  Dyn layerKind = hostrt::makeOpaque(hostrt::shareKind("Layer"), reinterpret_cast<void*>(0x10));
  tdRelease(nullptr);
  tdRelease(layerKind);
  tdRelease(hostrt::makeInt(3));
  EXPECT_EQ(hostrt::as<hostrt::OpaqueValue>(layerKind)->data.load(), reinterpret_cast<void*>(0x10));
  Dyn t = tensor(Float32, {2}, {1, 2});
  EXPECT_EQ(tdLiveTensorCount(), liveAtStart() + 1);
  tdRelease(t);
  tdRelease(t);  // a released handle carries nothing any more
  // The second release did not lower the count again.
  EXPECT_EQ(tdLiveTensorCount(), liveAtStart());
  EXPECT_EQ(errorOf([&] { tdGetType(layerKind); }), "object not a tensor");
  EXPECT_EQ(errorOf([&] { tdGetType(nullptr); }), "object not a tensor");
}

TEST_F(TensorPrims, PrintWritesTheValues) {
  Dyn t = tensor(Int32, {3}, {1, 2, 3});
  testing::internal::CaptureStdout();
  tdPrint(t, 10);
  const std::string out = testing::internal::GetCapturedStdout();
  // Only the presence of the first and last value is checked, so the print layout may change
  // freely.
  EXPECT_NE(out.find('1'), std::string::npos);
  EXPECT_NE(out.find('3'), std::string::npos);
}

}  // namespace
