// What the host side of Tensor does by itself, with fakes in place of the
// library's primitives: scopes, wrapping and the text form, defaults and
// argument order, the host's own checks and the result forms.
#include <gtest/gtest.h>

#include <thread>

#include "platform/io/Trace.h"
#include "TensorFakes.h"

namespace {

using namespace tensortest;
using namespace tensortest::fakes;
using tessel::DataType;

// Drives Tensor against the recording fakes, so that what is checked is the host's own work: which
// primitive it calls, with which arguments, and what it makes of the answer. A test sets dims,
// type or a failure flag in the shared record, calls Tensor, then compares the recorded lists and
// counters. Counters add up over a test, and make() itself is a recorded call, so tests reset a
// counter or set a flag after their tensors are made. Release counts are kept by handle, which is
// how the scope and ownership tests tell who was released and how often.
class HostSide : public FakeLibrary {};

TEST_F(HostSide, WrappingGivesTheTextFormAndNullStaysNull) {
  Tensor t = Tensor::create(nullptr, DataType::Float32, ints({480, 640, 3}));
  state().dims = {480, 640, 3};
  state().type = DataType::Float32;
  EXPECT_EQ(t.toString(), "Tensor([480,640,3] x Float32)");
  EXPECT_EQ(hostrt::toText(t.handle()), "Tensor([480,640,3] x Float32)");
  EXPECT_EQ("t = " + t, "t = Tensor([480,640,3] x Float32)");
  // The same tensor gives a new text once the record changes, so the text is built from the
  // primitives' answers at each call and is not kept from creation.
  state().dims = {7};
  state().type = DataType::Int32;
  EXPECT_EQ(t.toString(), "Tensor([7] x Int32)");
  // The fake queries throw for a null handle, so this text cannot come from their answers.
  EXPECT_EQ(Tensor().toString(), "Tensor(null)");
  EXPECT_EQ(Tensor::handleToString(nullptr), "Tensor(null)");

  std::vector<std::string> lines;
  auto old = corvane::io::setTraceSink([&](const std::string& l) { lines.push_back(l); });
  corvane::io::trace("made " + t);
  // The sink refers to lines, so the old one goes back before lines leaves scope.
  corvane::io::setTraceSink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("made Tensor([7] x Int32)"), std::string::npos);

  // A primitive that answers null gives a null tensor.
  state().answerNull = true;
  EXPECT_TRUE(Tensor::create(nullptr, DataType::Float32, ints({1})).isNull());
}

TEST_F(HostSide, CopiesShareTheHandleAndCompareByIdentity) {
  Tensor a = Tensor::create(nullptr, DataType::Float32, ints({2}));
  Tensor b = a;
  Tensor c = Tensor::create(nullptr, DataType::Float32, ints({2}));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(Tensor() == Tensor(nullptr));
}

TEST_F(HostSide, EndScopeReleasesWhatIsLeftInTheScope) {
  Tensor::startScope();
  Tensor a = make(), b = make(), c = make();
  // b leaves by hand and c by unscope(), so endScope() has only a to release; b's count must stay
  // at 1.
  b.release();
  c.unscope();
  Tensor::endScope();
  EXPECT_EQ(releases(a), 1);
  EXPECT_EQ(releases(b), 1);
  EXPECT_EQ(releases(c), 0);
  EXPECT_EQ(Tensor::tensorScope.get(), nullptr);
}

TEST_F(HostSide, ASecondStartScopeReplacesTheFirst) {
  Tensor::startScope();
  Tensor early = make();
  Tensor::startScope();
  Tensor late = make();
  Tensor::endScope();
  // The second start drops the first scope without releasing its tensors, so early is left to its
  // owner.
  EXPECT_EQ(releases(early), 0);
  EXPECT_EQ(releases(late), 1);
  // Nothing is left open: a second end does nothing, nor does one with no
  // scope at all.
  Tensor::endScope();
  Tensor::endScope();
  EXPECT_EQ(releases(early), 0);
  EXPECT_EQ(state().releaseCalls, 1);
}

TEST_F(HostSide, WithoutAScopeTheSlotStaysEmpty) {
  Tensor t = make();
  EXPECT_EQ(Tensor::tensorScope.get(), nullptr);
  // Neither unscope() nor release() may open a scope as a side effect of looking for one.
  t.unscope();
  t.release();
  EXPECT_EQ(Tensor::tensorScope.get(), nullptr);
  EXPECT_EQ(releases(t), 1);
}

TEST_F(HostSide, ScopesBelongToTheirThread) {
  Tensor::startScope();
  Tensor mine = make();
  Tensor theirs;
  // The slot is kept per thread: the new thread sees none, and its tensor joins no scope. join()
  // comes before theirs and the shared record are read, as neither is locked.
  std::thread([&] {
    EXPECT_EQ(Tensor::tensorScope.get(), nullptr);
    theirs = make();
  }).join();
  ASSERT_NE(Tensor::tensorScope.get(), nullptr);
  ASSERT_TRUE(Tensor::tensorScope.get()->created().has_value());
  EXPECT_EQ(Tensor::tensorScope.get()->created()->size(), 1u);
  Tensor::endScope();
  EXPECT_EQ(releases(mine), 1);
  EXPECT_EQ(releases(theirs), 0);
}

TEST_F(HostSide, ScopeBookkeeping) {
  tessel::TensorScope s;
  EXPECT_FALSE(s.created().has_value());
  Tensor a = make(), b = make();
  // The list comes into being with the first add(), so a remove() before that must cope with there
  // being none.
  s.remove(a);  // nothing registered yet
  EXPECT_FALSE(s.created().has_value());
  s.add(a);
  s.add(b);
  s.add(a);
  // The list goes from a, b, a to b, a: one entry is struck and the order of the rest is kept.
  s.remove(a);  // the first entry only
  ASSERT_EQ(s.created()->size(), 2u);
  EXPECT_TRUE((*s.created())[0] == b);
  EXPECT_TRUE((*s.created())[1] == a);
  s.release();
  // After release() the list is empty but present, unlike that of a scope that was never added to.
  EXPECT_TRUE(s.created().has_value());
  EXPECT_TRUE(s.created()->empty());
  EXPECT_EQ(releases(a), 1);
  EXPECT_EQ(releases(b), 1);
}

TEST_F(HostSide, ATensorIsReleasedOnceHoweverOftenItIsListed) {
  Tensor::startScope();
  Tensor a = make();
  Tensor again = Tensor::fromHandle(a.handle());  // registered a second time
  EXPECT_TRUE(again == a);
  Tensor b = make();
  // Released on another thread while still in this thread's scope.
  std::thread([b] { b.release(); }).join();
  // The other thread has no scope to strike b from, so this one can still list it, and a was
  // registered twice. The cleared payload is what keeps a and b at one release each.
  Tensor::endScope();
  EXPECT_EQ(releases(a), 1);
  EXPECT_EQ(releases(b), 1);
  // A second release of a released handle does nothing.
  a.release();
  EXPECT_EQ(releases(a), 1);
  Tensor().release();
}

TEST_F(HostSide, AbsentBindingFailsWithAMessage) {
  // Only tdClone is taken away, so make() below still works, and the message names the primitive
  // that is absent.
  Fake<decltype(Tensor::tdClone)> absent(Tensor::tdClone, nullptr);
  Tensor t = make();
  EXPECT_EQ(errorOf([&] { t.clone(); }), "tdClone - not available in the native library");
}

TEST_F(HostSide, MeanTracesTheFailureAndAnswersMinusOne) {
  std::vector<std::string> lines;
  auto old = corvane::io::setTraceSink([&](const std::string& l) { lines.push_back(l); });
  // The fake throws for the null handle; mean() turns that into a trace line and -1 where other
  // calls let the error through.
  const double m = Tensor().mean();
  corvane::io::setTraceSink(old);
  EXPECT_EQ(m, -1);
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 matches at the start alone, so this checks a prefix.
  EXPECT_EQ(lines[0].rfind("Tensor.cpp:", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(": ERR:object not a tensor"), std::string::npos) << lines[0];
}

TEST_F(HostSide, DefaultsReachThePrimitives) {
  Tensor t = make();
  Tensor u = make();
  tessel::Transform tr;

  // The doubles are transform scale, gamma, alpha, value offset and value scale. The last two are
  // optional and arrive as 0 and 1, whether left out or given as nullopt.
  Tensor::buildBatch(t, 1, 2, u, 3, 0, 1, 0, tr, 1.0, 1.0, 0, 1.0);
  EXPECT_EQ(state().doubles, (std::vector<double>{1.0, 1.0, 1.0, 0.0, 1.0}));
  Tensor::buildBatch(t, 1, 2, u, 3, 0, 1, 0, tr, 1.0, 1.0, 0, 1.0, std::nullopt, std::nullopt);
  EXPECT_EQ(state().doubles, (std::vector<double>{1.0, 1.0, 1.0, 0.0, 1.0}));
  Tensor::buildBatch(t, 1, 2, u, 3, 0, 1, 0, tr, 1.0, 1.0, 0, 1.0, 0.25, 4.0);
  EXPECT_EQ(state().doubles, (std::vector<double>{1.0, 1.0, 1.0, 0.25, 4.0}));
  EXPECT_EQ(state().ints, (std::vector<int>{1, 2, 3, 0, 1, 0, 0}));

  Tensor::setColumn(t, floats({1}), 2, 3, 0.5, 0.25);
  EXPECT_EQ(state().ints, (std::vector<int>{2, 3, 0}));
  Tensor::setColumn(t, floats({1}), 2, 3, 0.5, 0.25, 1);
  EXPECT_EQ(state().ints, (std::vector<int>{2, 3, 1}));

  // astype is a transform with offset 0 and scale 1 that is not done in place.
  t.astype(DataType::UInt8);
  EXPECT_EQ(state().doubles, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(state().flags, (std::vector<bool>{false}));
  EXPECT_EQ(state().ints, (std::vector<int>{DataType::UInt8}));
  t.transform(-0.5);
  EXPECT_EQ(state().doubles, (std::vector<double>{-0.5, 1.0}));
  EXPECT_EQ(state().ints, (std::vector<int>{-1}));

  // With no count given, the host passes the length of the buffer, here 5.
  t.writeBytes(hostrt::makeBytes({1, 2, 3, 4, 5}), 7, 0);
  EXPECT_EQ(state().ints, (std::vector<int>{7, 0, 5}));
  // An explicit -1 goes through as it is and is not replaced by the length 3.
  t.writeBytes(hostrt::makeBytes({1, 2, 3}), -1, 2, -1);
  EXPECT_EQ(state().ints, (std::vector<int>{-1, 2, -1}));

  t.print();
  EXPECT_EQ(state().ints, (std::vector<int>{12}));
  t.getMeanChannel();
  EXPECT_EQ(state().flags, (std::vector<bool>{true, false}));
  t.getMeanChannels();
  EXPECT_EQ(state().flags, (std::vector<bool>{true, true}));
  // Both calls share one primitive; the first flag asks for positions instead of values.
  t.argMaxOverAxis(1);
  EXPECT_EQ(state().flags, (std::vector<bool>{true, false}));
  t.maxOverAxis(0, true);
  EXPECT_EQ(state().flags, (std::vector<bool>{false, true}));
  t.set(4, 2.5);
  EXPECT_EQ(state().ints, (std::vector<int>{4, 1}));
}

TEST_F(HostSide, NullBuffersAndShapesFailBeforeThePrimitive) {
  Tensor t = make();
  // make() has already counted one call, so the count starts again here.
  state().calls = 0;
  // Without a count the host has to read the buffer's length, and ones() the shape's entries, so
  // null fails before a primitive is reached.
  EXPECT_THROW(t.writeBytes(nullptr, 0, 0), hostrt::NullReferenceError);
  EXPECT_THROW(Tensor::ones(DataType::UInt8, nullptr), hostrt::NullReferenceError);
  EXPECT_EQ(state().calls, 0);
  // With a count the null buffer goes to the library, which judges it.
  t.writeBytes(nullptr, 0, 0, 4);
  EXPECT_EQ(state().calls, 1);
}

TEST_F(HostSide, OnesFillsTheProductOfTheShape) {
  Tensor::ones(DataType::UInt8, ints({2, 3}));
  EXPECT_EQ(state().ints, (std::vector<int>{0, 6}));
  EXPECT_EQ(state().doubles, (std::vector<double>{1.0}));
  // The product over no axes is 1, so an empty shape still fills one element.
  Tensor::ones(DataType::UInt8, ints({}));
  EXPECT_EQ(state().ints, (std::vector<int>{0, 1}));
}

// A negative start counts from the end of its axis, as does an end of zero or less; a missing
// entry means the whole rest. With dims {4, 6}, start {1, 2} and end {3, 0} give 3-1=2 rows and
// 6-2=4 columns. Zeroing is expected only where the block reaches past the axis, as with columns 4
// to 8 of 6, since the copy cannot fill all of it.
TEST_F(HostSide, GetSliceComputesTheBlock) {
  state().dims = {4, 6};
  struct Case {
    const char* name;
    Dyn start, end;
    std::vector<int32_t> shape, offset;
    bool zeroed;
  } cases[] = {
      {"rows 1-2, columns 2-5", ints({1, 2}), ints({3, 0}), {2, 4}, {1, 2}, false},
      {"last row", ints({-1, 0}), nullptr, {1, 6}, {3, 0}, false},
      {"missing start entry", ints({1}), nullptr, {3, 6}, {1, 0}, false},
      {"end past the axis", ints({0, 4}), ints({0, 8}), {4, 4}, {0, 4}, true},
      {"negative end", nullptr, ints({-1, -2}), {3, 4}, {0, 0}, false},
      {"empty block", ints({3, 0}), ints({2, 0}), {0, 6}, {3, 0}, false},
  };
  Tensor t = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().zeroCalls = 0;
    Tensor s = t.getSlice(c.start, c.end);
    EXPECT_EQ(state().lastShape, c.shape);
    EXPECT_EQ(state().lastOffset, c.offset);
    EXPECT_EQ(state().zeroCalls, c.zeroed ? 1 : 0);
    EXPECT_FALSE(s == t);
  }
  state().cloneCalls = 0;
  // With no bounds at all the answer is a clone, not a new tensor filled by setSlice.
  t.getSlice();
  EXPECT_EQ(state().cloneCalls, 1);
}

TEST_F(HostSide, HostChecks) {
  Tensor t = make();
  state().downscaleCalls = 0;
  // One and four axes are refused; two and three count as images. The host decides this itself, so
  // the primitive's counter stays at 0.
  for (std::vector<int> dims : {std::vector<int>{5}, std::vector<int>{2, 2, 2, 2}}) {
    state().dims = dims;
    EXPECT_EQ(errorOf([&] { t.downscale(); }), "downscale is for images only");
    EXPECT_EQ(errorOf([&] { t.imageChannels(); }), "imageChannels - not an image");
  }
  EXPECT_EQ(state().downscaleCalls, 0);
  state().dims = {5, 7};
  t.downscale();
  EXPECT_EQ(state().downscaleCalls, 1);
  EXPECT_EQ(t.imageChannels(), 1);
  state().dims = {5, 7, 4};
  EXPECT_EQ(t.imageChannels(), 4);
  state().dims = {5};
  EXPECT_EQ(t.width(), -1);
  EXPECT_EQ(t.channels(), 5);
  state().dims = {2, 3};
  state().type = DataType::Float64;
  // 2 x 3 elements of 8 bytes make 48.
  EXPECT_EQ(t.dataSize(), 48);
  EXPECT_EQ(t.elementSize(), 8);
  EXPECT_EQ(t.typeName(), "Float64");
  state().type = DataType::Boolean;
  // Boolean yields a negative size here, and getBytes() answers with an empty buffer instead of
  // failing.
  EXPECT_LT(t.dataSize(), 0);
  EXPECT_EQ(items<hostrt::ByteArrayValue>(hostrt::getField(t.getBytes(), "b")).size(), 0u);
}

TEST_F(HostSide, ResultForms) {
  Tensor t = make();
  Tensor o = make();
  // In place: the same handle; otherwise a new one.
  EXPECT_TRUE(t.add(o, true) == t);
  EXPECT_FALSE(t.add(o) == t);
  EXPECT_TRUE(t.mult(o, true) == t);
  EXPECT_TRUE(t.div(o, true) == t);
  EXPECT_TRUE(t.maxOf(o, true) == t);
  EXPECT_TRUE(t.clip(0, 1, true) == t);
  EXPECT_FALSE(t.clip(0, 1) == t);
  EXPECT_TRUE(t.rotate180(true) == t);
  EXPECT_TRUE(t.transform(0, 1, true) == t);
  // These primitives return nothing; the host returns the tensor itself so that calls can be
  // chained.
  EXPECT_TRUE(t.setIf(2) == t);
  EXPECT_TRUE(t.setShape(ints({})) == t);
  EXPECT_TRUE(t.suppressNonMaxOverAxis(0) == t);
  EXPECT_TRUE(t.setSlice(nullptr, nullptr, o, nullptr) == t);
  EXPECT_TRUE(t.unscope() == t);
}

TEST_F(HostSide, ReorderReleasesTheSourceOnlyAfterSuccess) {
  Tensor t = make();
  Tensor r = t.reorder(ints({1, 0}), true);
  EXPECT_EQ(releases(t), 1);
  EXPECT_FALSE(r == t);
  Tensor u = make();
  // Set after make(), whose own creation call would otherwise use up the failure.
  state().failNext = true;
  EXPECT_EQ(errorOf([&] { u.reorder(ints({0}), true); }), "fake failure");
  // A failed reorder leaves the source alive, so the caller still owns a usable tensor.
  EXPECT_EQ(releases(u), 0);
}

TEST_F(HostSide, CropAndScaleReleasesOnlyAnUnfittingTarget) {
  Tensor t = make();
  Tensor fitting = make();
  state().cropAnswersTarget = true;
  // The answer is the target itself, so releasing it, though asked for, would destroy the result.
  EXPECT_TRUE(t.cropAndScale(2, 2, fitting, true) == fitting);
  EXPECT_EQ(releases(fitting), 0);
  state().cropAnswersTarget = false;
  Tensor kept = make();
  EXPECT_FALSE(t.cropAndScale(2, 2, kept) == kept);
  EXPECT_EQ(releases(kept), 0);
  Tensor dropped = make();
  EXPECT_FALSE(t.cropAndScale(2, 2, dropped, true) == dropped);
  EXPECT_EQ(releases(dropped), 1);
  EXPECT_FALSE(t.cropAndScale(2, 2, Tensor(), true).isNull());
}

TEST_F(HostSide, GetBytesRefusesATensorBeyondABuffer) {
  Tensor t = make();
  state().type = DataType::Float64;
  state().dims = {65536, 65536};
  EXPECT_EQ(errorOf([&] { t.getBytes(); }), "getBytes - tensor too large for a byte buffer");
  state().dims = {1 << 20, 256};  // 2^31 bytes: one past the largest buffer
  // 2^28 elements fit an int, so here it is the size in bytes alone that goes over.
  state().type = DataType::UInt64;
  EXPECT_EQ(errorOf([&] { t.getBytes(); }), "getBytes - tensor too large for a byte buffer");
}

}  // namespace
