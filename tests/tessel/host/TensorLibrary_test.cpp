// Tensor through the real library: making, shape and type, text form, single
// elements, whole arrays, blocks, channels, scopes and lifetime; Tqx.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "TensorTestSupport.h"
#include "platform/io/Trace.h"

namespace {

using namespace tensortest;
using tessel::DataType;
using tessel::Tqx;

// Runs Tensor and Tqx against the native library and checks real contents, shapes, messages and
// lifetimes. Inputs are mostly ramps, where an element's value is its flat position, so expected
// numbers can be worked out from the indices alone. Table-driven tests keep each operation in a
// function, so that it runs inside the loop under the name of its case. Errors are compared by
// message through errorOf, and lifetime is followed through isReleased(), the count of live native
// tensors and the failure of calls on released handles.
class TensorLibrary : public LibraryTest {};

// Element i holds i, so in a tensor of shape {2, 3, 4} the element at row r, column c, channel k
// is (r*3 + c)*4 + k.
std::vector<float> ramp(int n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

TEST_F(TensorLibrary, Making) {
  struct Case {
    const char* name;
    std::function<Tensor()> make;
    int type;
    std::vector<int32_t> shape;
    std::vector<double> values;  // empty: contents not set
  } cases[] = {
      {"doubles", [] { return Tensor::create(doubles({1.5, 2.5})); }, DataType::Float64, {2}, {1.5, 2.5}},
      {"ints as Float32", [] { return Tensor::create(ints({1, 2, 3}), DataType::Float32); }, DataType::Float32,
       {3}, {1, 2, 3}},
      {"one integer", [] { return Tensor::create(hostrt::makeInt(7)); }, DataType::Int32, {1}, {7}},
      {"one number, shaped", [] { return Tensor::create(hostrt::makeFloat(2.5), DataType::Float32, ints({2, 3})); },
       DataType::Float32, {2, 3}, std::vector<double>(6, 2.5)},
      {"empty shape", [] { return Tensor::empty(DataType::Float32, ints({})); }, DataType::Float32, {1}, {}},
      {"ones", [] { return Tensor::ones(DataType::UInt8, ints({2, 3})); }, DataType::UInt8, {2, 3},
       std::vector<double>(6, 1)},
      {"zeros", [] { return Tensor::zeros(DataType::Float64, ints({3})); }, DataType::Float64, {3}, {0, 0, 0}},
      {"bytes", [] { return Tensor::fromBytes(hostrt::makeBytes({1, 0, 0, 0, 2, 0, 0, 0}), DataType::Int32, ints({2})); },
       DataType::Int32, {2}, {1, 2}},
      // Without a shape the tensor has one element, taken from the first bytes.
      {"bytes without a shape",
       [] { return Tensor::fromBytes(hostrt::makeBytes({1, 0, 0, 0, 2, 0, 0, 0}), DataType::Int32); },
       DataType::Int32, {1}, {1}},
  };
  // With no type given it follows the data, so one integer makes an Int32 of shape {1}. A single
  // number with a shape fills all its elements, an empty shape becomes {1}, and the bytes 1,0,0,0
  // read as the Int32 1, lowest byte first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor t = c.make();
    EXPECT_EQ(t.type(), c.type);
    EXPECT_EQ(t.shape(), c.shape);
    // empty() promises no contents, so that case is checked for type and shape only.
    if (!c.values.empty()) { EXPECT_EQ(values(t), c.values); }
    t.release();
  }
  // Each of these calls gives neither a type nor data to take one from; raw bytes do not tell
  // their type either.
  EXPECT_EQ(errorOf([] { Tensor::create(nullptr); }), "Could not determine tensor type");
  EXPECT_EQ(errorOf([] { Tensor::empty(-1, ints({2})); }), "Could not determine tensor type");
  EXPECT_EQ(errorOf([] { Tensor::fromBytes(hostrt::makeBytes({1, 2}), -1, ints({2})); }),
            "Could not determine tensor type");
}

TEST_F(TensorLibrary, ShapeAndTypeProperties) {
  Tensor line = Tensor::empty(DataType::Float32, ints({5}));
  // The only axis serves as both height and channels, while width asks for a second axis that does
  // not exist and gets -1.
  EXPECT_EQ(line.width(), -1);
  EXPECT_EQ(line.channels(), 5);
  EXPECT_EQ(line.height(), 5);
  EXPECT_EQ(line.dimensions(), 1);
  EXPECT_EQ(errorOf([&] { line.imageChannels(); }), "imageChannels - not an image");
  // Two axes are taken as an image with one channel, although channels() still reports the last
  // axis, 3.
  Tensor grey = Tensor::empty(DataType::UInt8, ints({2, 3}));
  EXPECT_EQ(grey.imageChannels(), 1);
  EXPECT_EQ(grey.channels(), 3);
  EXPECT_EQ(grey.dataSize(), 6);
  EXPECT_EQ(grey.elementSize(), 1);
  EXPECT_EQ(grey.typeName(), "UInt8");
  Tensor wide = Tensor::empty(DataType::Float64, ints({2, 3}));
  EXPECT_EQ(wide.dataSize(), 48);
  EXPECT_EQ(wide.elementCount(), 6);
  Tensor rgba = Tensor::empty(DataType::Float32, ints({480, 640, 4}));
  EXPECT_EQ(rgba.imageChannels(), 4);
  EXPECT_EQ(rgba.width(), 640);
}

TEST_F(TensorLibrary, TextForms) {
  Tensor image = Tensor::empty(DataType::Float32, ints({480, 640, 3}));
  Tensor seven = Tensor::create(ints({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(image.toString(), "Tensor([480,640,3] x Float32)");
  EXPECT_EQ(seven.toString(), "Tensor([7] x Int32)");
  EXPECT_EQ(Tensor().toString(), "Tensor(null)");
  EXPECT_EQ("in: " + image, "in: Tensor([480,640,3] x Float32)");
  // Here the runtime makes the text from the bare handle, without a Tensor around it, and must
  // give the same form.
  EXPECT_EQ(hostrt::toText(seven.handle()), "Tensor([7] x Int32)");
  std::vector<std::string> lines;
  auto old = corvane::io::setTraceSink([&](const std::string& l) { lines.push_back(l); });
  corvane::io::trace("out: " + seven);
  corvane::io::setTraceSink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("out: Tensor([7] x Int32)"), std::string::npos);
}

TEST_F(TensorLibrary, SingleElements) {
  // The type -1 leaves the choice to the data. With one index the position is flat; with two,
  // get(1, 2) reads 1*3 + 2 = 5.
  Tensor t = Tensor::create(doubles({0, 1, 2, 3, 4, 5}), -1, ints({2, 3}));
  EXPECT_EQ(t.get(4), 4);
  EXPECT_EQ(t.get(1, 2), 5);
  EXPECT_EQ(t.at(5), 5);
  Tensor cube = Tensor::empty(DataType::Float32, ints({2, 2, 2}));
  // The number of indices has to match the number of axes, apart from the flat form with one
  // index.
  EXPECT_EQ(errorOf([&] { cube.get(1, 2); }), "ShapeError requested shape 2, but has 3");
  Tensor grid = Tensor::empty(DataType::Float32, ints({4, 6}));
  EXPECT_EQ(errorOf([&] { grid.get(5, 0); }), "BoundsError - component 0 - requested element 5 of 4");
  Tensor counts = Tensor::create(ints({0, 0, 0, 0, 0, 0}));
  // Writes two elements from index 3 on; 9.7 is cut to 9 because the tensor holds integers.
  counts.setAt(3, 9.7, 2);
  EXPECT_EQ(values(counts), (std::vector<double>{0, 0, 0, 9, 9, 0}));
  // The cut goes towards zero, so -2.9 becomes -2 and not -3.
  counts.set(0, -2.9);
  EXPECT_EQ(counts.at(0), -2);
}

TEST_F(TensorLibrary, WholeArraysRoundTrip) {
  Tensor f = Tensor::empty(DataType::Float32, ints({4}));
  f.setArray(floats({1.5f, -2, 0, 3}));
  EXPECT_EQ(items<hostrt::FloatArray>(f.getFloat32s()), (std::vector<float>{1.5f, -2, 0, 3}));
  // getArray() picks the array kind by the tensor's type, so a Float32 tensor gives the same as
  // getFloat32s().
  EXPECT_EQ(items<hostrt::FloatArray>(f.getArray()), (std::vector<float>{1.5f, -2, 0, 3}));
  Tensor d = Tensor::empty(DataType::Float64, ints({4}));
  // The offset counts in the source: the 9 is skipped and the four values after it fill the
  // tensor.
  d.setArray(doubles({9, 0.1, 0.2, 0.3, 0.4}), 1);
  EXPECT_EQ(items<hostrt::DoubleArray>(d.getFloats()), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  Tensor i = Tensor::empty(DataType::Int32, ints({3}));
  // The largest Int32 has no exact Float32 form, so it would come back changed if the copy went
  // through floats.
  i.setArray(ints({-7, 8, 2147483647}));
  EXPECT_EQ(items<hostrt::IntArray>(i.getInts()), (std::vector<int32_t>{-7, 8, 2147483647}));
  Tensor b = Tensor::empty(DataType::UInt8, ints({3}));
  b.setArray(bools({true, false, true}));
  // Kept in a variable because back is bound by reference and the array must live as long as it is
  // read.
  const hostrt::Dyn bytes = b.getBools();
  const auto& back = items<hostrt::BoolArray>(bytes);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_TRUE(back[0]);
  EXPECT_FALSE(back[1]);
  EXPECT_TRUE(back[2]);
}

TEST_F(TensorLibrary, SharedMemoryBetweenTwoTensors) {
  Tensor a = Tensor::empty(DataType::Float32, ints({4}));
  // The returned name is what a second tensor needs to join the same memory.
  const std::string name = a.mapMemory();
  EXPECT_FALSE(name.empty());
  Tensor b = Tensor::empty(DataType::Float32, ints({4}));
  b.mapMemoryTo(name);
  // Writes are checked in both directions, since a one-time copy in mapMemoryTo() would pass
  // neither.
  a.set(2, 5.5);
  EXPECT_EQ(b.at(2), 5.5);
  b.set(0, -1);
  EXPECT_EQ(a.at(0), -1);
}

TEST_F(TensorLibrary, Channels) {
  // The last axis holds the channels, so channel 1 is 1, 5, 9 and so on, and the first mean is
  // (0+1+2+3)/4 = 1.5.
  Tensor t = f32(ramp(24), {2, 3, 4});
  struct Case {
    const char* name;
    std::function<Tensor()> op;
    std::vector<int32_t> shape;
  } cases[] = {
      {"getChannel", [&] { return t.getChannel(1); }, {2, 3, 1}},
      {"getChannel flat", [&] { return t.getChannel(1, false); }, {2, 3}},
      {"getMeanChannel", [&] { return t.getMeanChannel(); }, {2, 3, 1}},
      {"getMeanChannel flat", [&] { return t.getMeanChannel(false); }, {2, 3}},
      {"getMeanChannels", [&] { return t.getMeanChannels(); }, {2, 3, 4}},
      {"keepOneChannel", [&] { return t.keepOneChannel(2); }, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op().shape(), c.shape);
  }
  EXPECT_EQ(values(t.getChannel(1)), (std::vector<double>{1, 5, 9, 13, 17, 21}));
  EXPECT_EQ(values(t.getMeanChannel(false)), (std::vector<double>{1.5, 5.5, 9.5, 13.5, 17.5, 21.5}));
  std::vector<double> kept = values(t.keepOneChannel(2));
  // keepOneChannel keeps the shape and sets the other channels to 0, so only positions with i % 4
  // == 2 keep their value.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(kept[i], i % 4 == 2 ? i : 0) << i;
}

TEST_F(TensorLibrary, StatisticsAndNull) {
  Tensor t = f32({3, -1, 4, 2}, {4});
  EXPECT_EQ(t.min(), -1);
  EXPECT_EQ(t.max(), 4);
  EXPECT_EQ(t.mean(), 2);
  std::vector<std::string> lines;
  auto old = corvane::io::setTraceSink([&](const std::string& l) { lines.push_back(l); });
  // mean() traces the error and answers -1, while min() on the same null tensor lets it through.
  EXPECT_EQ(Tensor().mean(), -1);
  corvane::io::setTraceSink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERR:object not a tensor"), std::string::npos) << lines[0];
  EXPECT_EQ(errorOf([] { Tensor().min(); }), "object not a tensor");
  Tensor().release();
}

TEST_F(TensorLibrary, IndexChecksReachTheProgramAsMessages) {
  // 24 elements allow flat indices 0 to 23, and 4 channels allow 0 to 3. Some cases fail only by
  // range: setAt(23, 1, 2) starts on a valid element but needs index 24, and an offset of 1 leaves
  // 23 values for 24 places.
  Tensor t = f32(ramp(24), {2, 3, 4});
  struct Case {
    const char* name;
    std::function<void()> op;
  } cases[] = {
      {"at below", [&] { t.at(-1); }},
      {"at past", [&] { t.at(24); }},
      {"flat get past", [&] { t.get(24); }},
      {"set past", [&] { t.set(24, 1); }},
      {"setAt across the end", [&] { t.setAt(23, 1, 2); }},
      {"setAt negative count", [&] { t.setAt(0, 1, -1); }},
      {"setArray short", [&] { t.setArray(floats(ramp(23))); }},
      {"setArray offset", [&] { t.setArray(floats(ramp(24)), 1); }},
      {"getChannel past", [&] { t.getChannel(4); }},
      {"keepOneChannel below", [&] { t.keepOneChannel(-1); }},
      {"keepOneChannel past", [&] { t.keepOneChannel(4); }},
  };
  // Asks only that there is a message, without fixing its wording.
  for (const Case& c : cases) EXPECT_NE(errorOf(c.op), "") << c.name;
  const std::vector<float> expected = ramp(24);
  // A refused write must not have begun: had setAt(23, 1, 2) stored its first value before
  // failing, element 23 would now be 1.
  EXPECT_EQ(values(t), std::vector<double>(expected.begin(), expected.end()));
}

TEST_F(TensorLibrary, Slices) {
  // Row r, column c holds r*6 + c, so the block of rows 1-2 and columns 2-5 starts at 8 and its
  // second row at 14.
  Tensor t = f32(ramp(24), {4, 6});
  Tensor whole = t.getSlice();
  // A slice without bounds is a tensor of its own with equal contents, not a second view of the
  // handle.
  EXPECT_FALSE(whole == t);
  EXPECT_EQ(values(whole), values(t));
  struct Case {
    const char* name;
    Dyn start, end;
    std::vector<int32_t> shape;
    std::vector<double> values;
  } cases[] = {
      {"rows 1-2, columns 2-5", ints({1, 2}), ints({3, 0}), {2, 4}, {8, 9, 10, 11, 14, 15, 16, 17}},
      {"last row", ints({-1, 0}), nullptr, {1, 6}, {18, 19, 20, 21, 22, 23}},
      {"missing start entry", ints({1}), nullptr, {3, 6}, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
      {"end past the axis", ints({0, 4}), ints({0, 8}), {4, 4}, {4, 5, 0, 0, 10, 11, 0, 0, 16, 17, 0, 0, 22, 23, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor s = t.getSlice(c.start, c.end);
    EXPECT_EQ(s.shape(), c.shape);
    // Where the block reaches past the axis the surplus is 0: columns 4 to 7 of 6 give two real
    // values and two zeros per row.
    EXPECT_EQ(values(s), c.values);
  }
  // The end lies before the start; the library refuses the shape it is given for the new tensor.
  EXPECT_EQ(errorOf([&] { t.getSlice(ints({3, 0}), ints({2, 0})); }), "Shape has a negative dimension");
}

TEST_F(TensorLibrary, ScopesReleaseWhatIsLeft) {
  Tensor::startScope();
  Tensor a = f32({1}, {1}), b = f32({2}, {1}), c = f32({3}, {1});
  b.release();
  c.unscope();
  Tensor::endScope();
  EXPECT_TRUE(a.isReleased());
  EXPECT_TRUE(b.isReleased());
  EXPECT_FALSE(c.isReleased());
  EXPECT_EQ(c.min(), 3);
  // A released handle gets the same message from the library as a null one.
  EXPECT_EQ(errorOf([&] { a.min(); }), "object not a tensor");
  EXPECT_EQ(errorOf([&] { b.min(); }), "object not a tensor");
  // unscope() took c out of the scope's care, so the test releases it itself.
  c.release();
}

TEST_F(TensorLibrary, HandlesGiveTheirReferenceBack) {
  // Counts are compared with this starting value, as other tensors may be alive in the process.
  const int start = tdLiveTensorCount();
  {
    Tensor t = f32({1, 2}, {2});
    Tensor copy = t;
    EXPECT_EQ(tdLiveTensorCount(), start + 1);
    // Dropping one of two copies frees nothing, because copy still holds the shared handle.
    t = Tensor();
    EXPECT_EQ(tdLiveTensorCount(), start + 1);
  }
  // The last copy went with the block, and that alone frees the native tensor, with no call to
  // release().
  EXPECT_EQ(tdLiveTensorCount(), start);
  Tensor r = f32({1, 2}, {2});
  // release() frees the native tensor at once, although r still holds its handle.
  r.release();
  EXPECT_EQ(tdLiveTensorCount(), start);
  r.release();  // a second release does nothing
  EXPECT_EQ(errorOf([&] { r.min(); }), "object not a tensor");
}

TEST_F(TensorLibrary, TqxMakers) {
  Tensor z = Tqx::zeros(ints({2, 3}));
  EXPECT_EQ(z.type(), DataType::Float32);
  EXPECT_EQ(z.shape(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(values(z), std::vector<double>(6, 0));
  Tensor bytes = Tqx::zeros(ints({4}), Tqx::uint8);
  EXPECT_EQ(bytes.type(), DataType::UInt8);
  EXPECT_EQ(values(bytes), std::vector<double>(4, 0));
  for (const Dyn& data : {doubles({1.5, 2.5}), ints({1, 2, 3}), floats({0.5f})}) {
    Tensor made = Tensor::create(data);
    // Both makers must agree with Tensor::create on type, shape and contents for doubles, ints and
    // floats, and still give a new tensor.
    for (Tensor other : {Tqx::array(data), Tqx::tensor(data)}) {
      EXPECT_FALSE(other == made);
      EXPECT_EQ(other.type(), made.type());
      EXPECT_EQ(other.shape(), made.shape());
      EXPECT_EQ(values(other), values(made));
    }
  }
}

TEST_F(TensorLibrary, NativeThreadCountIsThePoolsAndStaysFixed) {
  // The lookup uses the module the loader itself holds, so that the count comes from the same
  // loaded library that the bindings use.
  void* module = libraryLoader().module("tessel", "tsxGetWorkerCount");
  // dlsym gives an untyped address, so this signature must match the native function's; the check
  // below stops the test before a null is called.
  auto workers = reinterpret_cast<int32_t (*)()>(dlsym(module, "tsxGetWorkerCount"));
  ASSERT_NE(workers, nullptr);
  const int n = Tqx::getNativeThreadCount();
  EXPECT_GE(n, 1);
  EXPECT_EQ(n, workers());
  // Asked again, the number must be the same, so a caller may size its work by it once.
  EXPECT_EQ(Tqx::getNativeThreadCount(), n);
}

}  // namespace
