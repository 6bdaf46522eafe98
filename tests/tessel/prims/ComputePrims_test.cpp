// The computing primitives through the built library: the filter half pass
// and the local-maximum search with its host callback.
#include <utility>

#include "PrimTestSupport.h"

namespace {

using namespace primtest;

// These tests drive the filter half pass and the local-maximum search with tiny planes whose
// results can be worked out by hand. The filter tests pass host arrays for taps and norms and read
// back a destination whose axes are swapped against the source. The maximum tests hand over a host
// function and check which points reach it, in which order, and what happens when that function
// calls back into the library or raises.
class ComputePrims : public PrimTest {};

TEST_F(ComputePrims, RunFilterHalfChecksFilterThenNormThenTensors) {
  Dyn src = tensor(Float64, {1, 3}, {1, 2, 3});
  Dyn dst = tdFromDynamic(nullptr, Float64, ints({3, 1}));
  // Three norms fit the three columns of the source; the two-element norm in the table is refused.
  Dyn ones = doubles({1, 1, 1});
  struct Case {
    const char* name;
    Dyn source, destination, filter, norm;
    std::string message;
  } cases[] = {
      {"two taps", src, dst, doubles({0, 1}), ones, "runFilterHalf - bad filter"},
      {"float taps", src, dst, floats({0, 1, 0}), ones, "runFilterHalf - bad filter"},
      {"no filter, bad norm too", src, dst, nullptr, ints({1}), "runFilterHalf - bad filter"},
      {"float norm", src, dst, doubles({0, 1, 0}), floats({1, 1, 1}), "runFilterHalf - bad norm"},
      {"no norm", src, dst, doubles({0, 1, 0}), nullptr, "runFilterHalf - bad norm"},
      {"short norm", src, dst, doubles({0, 1, 0}), doubles({1, 1}), "runFilterHalf - bad norm"},
      {"no source", nullptr, dst, doubles({0, 1, 0}), ones, "object not a tensor"},
      {"no destination", src, nullptr, doubles({0, 1, 0}), ones, "object not a tensor"},
      {"one axis", tensor(Float64, {3}, {1, 2, 3}), dst, doubles({0, 1, 0}), ones,
       "runFilterHalf - invalid dimension count"},
  };
  // Where a case breaks two rules, the message shows which check comes first: a missing filter
  // wins over an Int32 norm.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { tdRunFilterHalf(c.source, c.destination, c.filter, c.norm); }), c.message);
  }
}

TEST_F(ComputePrims, RunFilterHalfUsesOddLengthOfTheFilter) {
  Dyn src = tensor(Float64, {2, 3}, {1, 2, 3, 4, 5, 6});
  // The fourth tap must have no effect: an even length of 4 is used as 3, so the 100 never shows
  // and both lists act as the identity filter.
  for (auto taps : {std::vector<double>{0, 1, 0}, std::vector<double>{0, 1, 0, 100}}) {
    SCOPED_TRACE(taps.size());
    Dyn dst = tdFromDynamic(nullptr, Float64, ints({3, 2}));
    tdRunFilterHalf(src, dst, doubles(taps), doubles({1, 1, 1}));
    // Rows come out as columns: source rows 1 2 3 and 4 5 6 give 1 4, 2 5, 3 6.
    EXPECT_EQ(valuesOf(dst), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  }
  // A smoothing pass with norms from the host.
  Dyn dst = tdFromDynamic(nullptr, Float64, ints({3, 2}));
  tdRunFilterHalf(src, dst, doubles({1, 2, 1}), doubles({0.5, 0.25, 0.5}));
  // Taps that fall outside the row add nothing, and the norm is chosen by source column. For row 1
  // 2 3: (2x1 + 1x2) x 0.5 = 2, (1 + 4 + 3) x 0.25 = 2, (2 + 6) x 0.5 = 4.
  EXPECT_EQ(valuesOf(dst), (std::vector<double>{2, 6.5, 2, 5, 4, 8.5}));
}

using Point = std::pair<int, int>;

// The function holds a reference to the vector, so the vector must outlive it.
Dyn recorder(std::vector<Point>& seen) {
  return hostrt::makeFunction(2, [&seen](const Dyn& x, const Dyn& y) {
    seen.emplace_back(hostrt::toInt(x), hostrt::toInt(y));
    return Dyn();
  });
}

TEST_F(ComputePrims, FindLocalMaximaCallsBackInRowMajorOrder) {
  std::vector<Point> seen;
  tdFindLocalMaxima(tensor(Float32, {3, 3}, {0, 0, 0, 0, 3, 0, 0, 0, 0}), recorder(seen), 1.0);
  EXPECT_EQ(seen, (std::vector<Point>{{1, 1}}));

  seen.clear();
  // A third axis of length 1 still counts as an image; the length of 2 further down is refused.
  Dyn plane = tensor(Int32, {4, 5, 1}, {0, 0, 0, 0, 0,  //
                                        0, 0, 0, 4, 0,  //
                                        0, 2, 0, 0, 0,  //
                                        0, 0, 0, 0, 0});
  tdFindLocalMaxima(plane, recorder(seen), 2.0);
  // Points are x then y, but the scan goes by row: (3, 1) precedes (1, 2) because its y is
  // smaller.
  EXPECT_EQ(seen, (std::vector<Point>{{3, 1}, {1, 2}}));
  seen.clear();
  tdFindLocalMaxima(plane, recorder(seen), 2.5);  // the threshold counts when equal, not below
  EXPECT_EQ(seen, (std::vector<Point>{{3, 1}}));

  EXPECT_EQ(errorOf([&] { tdFindLocalMaxima(tdFromDynamic(nullptr, Float32, ints({3, 3, 2})), recorder(seen), 1); }),
            "findLocalMaxima - expects image");
  EXPECT_EQ(errorOf([&] { tdFindLocalMaxima(nullptr, recorder(seen), 1); }), "object not a tensor");
}

TEST_F(ComputePrims, FindLocalMaximaCallbacksMayCallPrimitivesAndReleaseTheHandle) {
  Dyn plane = tensor(Float64, {3, 4}, {0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0});
  std::vector<double> valuesSeen;
  Dyn callback = hostrt::makeFunction(2, [&](const Dyn& x, const Dyn& y) {
    // The value has to be read before the release, after which the handle no longer names a
    // tensor. The peak at x 1, y 1 is element 1 x 4 + 1 = 5.
    valuesSeen.push_back(tdAt(plane, hostrt::toInt(y) * 4 + hostrt::toInt(x)));
    tdRelease(plane);  // the scan keeps its own reference
    return Dyn();
  });
  tdFindLocalMaxima(plane, callback, 1.0);
  // The 1 beside the peak reaches the threshold too, but it is not reported because its neighbour
  // 5 is larger.
  EXPECT_EQ(valuesSeen, (std::vector<double>{5}));
  EXPECT_EQ(errorOf([&] { tdGetType(plane); }), "object not a tensor");
}

TEST_F(ComputePrims, FindLocalMaximaStopsWhenTheCallbackRaises) {
  // Two separate peaks, at x 1 and x 3 of the middle row, so that a scan which went on after the
  // exception would make a second call.
  Dyn plane = tensor(Float32, {3, 5}, {0, 0, 0, 0, 0, 0, 5, 0, 5, 0, 0, 0, 0, 0, 0});
  int calls = 0;
  // The return type is spelled out because a body that only throws would be deduced as void.
  Dyn callback = hostrt::makeFunction(2, [&](const Dyn&, const Dyn&) -> Dyn {
    ++calls;
    throw hostrt::HostException(hostrt::makeString("stop"));
  });
  EXPECT_EQ(errorOf([&] { tdFindLocalMaxima(plane, callback, 1.0); }), "stop");
  EXPECT_EQ(calls, 1);
}

}  // namespace
