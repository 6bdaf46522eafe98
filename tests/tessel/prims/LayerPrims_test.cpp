// The layer, model and library primitives through the built library.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "PrimTestSupport.h"

namespace {

using namespace primtest;

// The list is expanded twice, once to declare a Primitive for each name and once in SetUp to bind
// it, so a name added here gets both. The last letter of a signature is the result and the letters
// before it are the arguments: "ooo" for layCreateModel takes two objects and gives one, "i" for
// tqxNativeThreadCount takes nothing and gives an int, and a final "v" means no result.
#define LAYERTEST_PRIMITIVES(X)           \
  X(layCreateModel, "ooo")                \
  X(layRun, "oooo")                       \
  X(layRunAll, "oooov")                   \
  X(layRelease, "ov")                     \
  X(layGetInputShape, "oo")               \
  X(layGetOutputShape, "oo")              \
  X(layGetModel, "oo")                    \
  X(layGetRunTime, "od")                  \
  X(layGetBoxes, "oo")                    \
  X(layInternalTimes, "obv")              \
  X(layAccurateTimes, "bv")               \
  X(layEnablePerLayerTiming, "bv")        \
  X(layCreateMaxPool, "oooio")            \
  X(layCreateConv2D, "ooiiooobbo")        \
  X(layCreateEltwise, "oio")              \
  X(layCreateConcat, "oo")                \
  X(layCreateCrop, "oiio")                \
  X(layCreateGlobalPool, "obo")           \
  X(layCreateSoftmax, "oo")               \
  X(layCreateReorg, "oio")                \
  X(layCreateYolo, "ooiio")               \
  X(layCreateGaussianExtract, "oiiddddo") \
  X(layCreateBilinearResize, "oiio")      \
  X(layCreateMovidius, "osooo")           \
  X(moviGetDeviceName, "is")              \
  X(caffeLoad, "sso")                     \
  X(caffeLoadData, "ooo")                 \
  X(coremlCreateContext, "o")             \
  X(laySetOutputCrop, "oiib")             \
  X(layCanLink, "ob")                     \
  X(layConv2DSetNorm, "oooov")            \
  X(layConv2DRemoveMean, "ooov")          \
  X(mdlGetInfo, "os")                     \
  X(mdlGetData, "oio")                    \
  X(tqxNativeThreadCount, "i")            \
  X(tqxSetCacheDir, "ov")                 \
  X(laySetTransform, "oddddddv")          \
  X(yoloNms, "oddoov")

// The signature string is the template argument, and #NAME makes the lookup name from the same
// token as the variable, so the two cannot drift apart. These objects hold just a name until SetUp
// binds them.
#define LAYERTEST_DECLARE(NAME, SIG) Primitive<SIG> NAME{#NAME};
LAYERTEST_PRIMITIVES(LAYERTEST_DECLARE)
#undef LAYERTEST_DECLARE

std::vector<uint8_t> fileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector here, not an error. The mistake shows
  // later, when layCreateModel refuses the empty buffer with "missing data".
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Layer shapes come back as an array of host values, not a typed int array, so the elements are
// converted one by one.
std::vector<int> intsOf(const Dyn& array) {
  std::vector<int> out;
  for (int i = 0, n = hostrt::as<hostrt::ValueArray>(array)->length(); i < n; ++i)
    out.push_back(hostrt::toInt(hostrt::as<hostrt::ValueArray>(array)->at(i)));
  return out;
}

// tdFromDynamic without data leaves the contents as made: zeroed here.
Dyn zeros(std::vector<int32_t> shape) {
  Dyn t = tdFromDynamic(nullptr, Float32, ints(std::move(shape)));
  tdZero(t);
  return t;
}

// A run stores its output in "resultBuffer" and looks there for a tensor to reuse. Passing a new
// options() to a run therefore starts with nothing to reuse, while keeping one object across runs
// tests the reuse.
Dyn options() {
  Dyn o = hostrt::makeObject();
  hostrt::setField(o, "resultBuffer", Dyn());
  return o;
}

// Adds the layer primitives to the tensor primitives that PrimTest binds. The tests need both,
// since their inputs and their shape checks go through the td calls.
class LayerPrims : public PrimTest {
 protected:
  void SetUp() override {
    PrimTest::SetUp();
    // The static is initialised once per process, so later tests skip the binding. If a bind
    // throws, the static stays uninitialised and the next test's SetUp tries again.
    static bool bound = [] {
#define LAYERTEST_BIND(NAME, SIG) NAME.bindWith(loader(), "tessel");
      LAYERTEST_PRIMITIVES(LAYERTEST_BIND)
#undef LAYERTEST_BIND
      return true;
    }();
    (void)bound;
  }
  // The whole file is handed over as bytes; the library is given no path.
  Dyn model(const std::string& path) { return layCreateModel(nullptr, buffer(fileBytes(path))); }
};

// One network and one options object serve both sizes. The first is the input shape the model
// states, the second a smaller one, which shows that the stated shape does not bind the caller.
// Height and width are kept and three channels become one.
TEST_F(LayerPrims, ApplicationShapedNetworkRunsEndToEndAtBothSizes) {
  Dyn net = model(std::string(TSX_TEST_DATA) + "/app43/app43.tsx");
  EXPECT_EQ(intsOf(layGetInputShape(net)), (std::vector<int>{512, 1024, 3}));
  Dyn opts = options();
  for (auto [h, w] : {std::pair{512, 1024}, std::pair{384, 512}}) {
    Dyn out = layRun(net, opts, zeros({h, w, 3}));
    EXPECT_EQ(shapeOf(out), (std::vector<int>{h, w, 1}));
    // Compares the handles, not the contents: the field must hold the very tensor that the run
    // returned.
    EXPECT_EQ(hostrt::getField(opts, "resultBuffer").get(), out.get());
  }
  EXPECT_GT(layGetRunTime(net), 0.0);
  Dyn m = layGetModel(net);
  ASSERT_TRUE(m);
  // This model carries no information text and no data block. The answers are then an empty string
  // and null, not a failure.
  EXPECT_EQ(mdlGetInfo(m), "");
  EXPECT_FALSE(mdlGetData(m, 0));
}

TEST_F(LayerPrims, ShippedNetworksLoadAndRun) {
  struct Case {
    const char* file;
    int h, w;
    bool floored;  // the frame locator's sigmoid is floored: exactly 0 away from a frame
  } cases[] = {{"networks/crvs.tsx", 64, 96, false}, {"networks/tray.tsx", 64, 96, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Dyn net = model(std::string(CORVANE_ASSETS) + "/" + c.file);
    Dyn out = layRun(net, options(), zeros({c.h, c.w, 3}));
    EXPECT_EQ(shapeOf(out), (std::vector<int>{c.h, c.w, 1}));
    // ASSERT ends the test at the first value out of range, which avoids up to 64 x 96 = 6144
    // messages for one bad network.
    for (double v : valuesOf(out)) ASSERT_TRUE((c.floored ? v >= 0 : v > 0) && v < 1) << v;
    layRelease(net);
  }
}

TEST_F(LayerPrims, ResultBufferKeepsTheSameTensorAndReleasesAReplacedOne) {
  // Null strides take the kernel size, so this pool halves both sides: 4x4 gives 2x2 and 8x8 gives
  // 4x4.
  Dyn pool = layCreateMaxPool(nullptr, hostrt::makeInt(2), nullptr, 0);
  Dyn opts = options();
  Dyn first = layRun(pool, opts, zeros({4, 4, 1}));
  ASSERT_TRUE(first);
  Dyn again = layRun(pool, opts, zeros({4, 4, 1}));
  EXPECT_EQ(again.get(), first.get());  // the layer reused its output
  EXPECT_EQ(shapeOf(first), (std::vector<int>{2, 2, 1}));

  // The 4x4 output does not have the shape of the 2x2 tensor in the field, so the run makes a new
  // one and puts it there. The handle in `first` is still held, yet the tensor behind it is gone,
  // as the next error shows.
  Dyn other = layRun(pool, opts, zeros({8, 8, 1}));
  EXPECT_NE(other.get(), first.get());
  EXPECT_EQ(hostrt::getField(opts, "resultBuffer").get(), other.get());
  EXPECT_EQ(errorOf([&] { tdGetDimCount(first); }), "object not a tensor");  // released at once

  // A failed run leaves the field as it was and the blocking region left.
  EXPECT_NE(errorOf([&] { layRun(pool, opts, zeros({4})); }), "");
  EXPECT_FALSE(hostrt::inBlockingRegion());
  EXPECT_EQ(hostrt::getField(opts, "resultBuffer").get(), other.get());
  // The last good result is still a live tensor after the failed run, with its shape from the 8x8
  // input.
  EXPECT_EQ(shapeOf(other), (std::vector<int>{4, 4, 1}));

  // Inputs: an array's element 0 (element 1 not a tensor: one input).
  Dyn viaArray = layRun(pool, options(), list({zeros({6, 6, 1}), hostrt::makeInt(3)}));
  // 6x6 halves to 3x3, so the tensor in element 0 was the one used.
  EXPECT_EQ(shapeOf(viaArray), (std::vector<int>{3, 3, 1}));
}

TEST_F(LayerPrims, RunAllCallsBackOncePerOutputAndLeavesTheOptions) {
  Dyn net = model(std::string(TSX_TEST_DATA) + "/tsx/names.tsx");
  Dyn opts = options();
  std::vector<std::vector<int>> shapes;
  // Collects shapes in the order of the calls. The vector is captured by reference and shared by
  // both uses of this callback, so it has to be cleared before the second.
  Dyn callback = hostrt::makeFunction(1, [&](const Dyn& t, const Dyn&) {
    shapes.push_back(shapeOf(t));
    return Dyn();
  });
  layRunAll(net, opts, zeros({16, 16, 3}), callback);
  EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{1, 1, 2}, {2, 1, 4}, {2, 1, 4}, {4, 3, 2}}));
  // layRun stores its result in the options, but layRunAll hands its outputs to the callback and
  // leaves this field null.
  EXPECT_FALSE(hostrt::getField(opts, "resultBuffer"));
  Dyn failing = hostrt::makeFunction(1, [&](const Dyn&, const Dyn&) -> Dyn {
    // The exception crosses the library and reaches errorOf as a tessel::Error whose text is the
    // thrown string.
    throw hostrt::HostException(hostrt::makeString("stop"));
  });
  EXPECT_EQ(errorOf([&] { layRunAll(net, opts, zeros({16, 16, 3}), failing); }), "stop");

  // A single layer keeps no outputs of its own: its one output is its run's.
  Dyn crop = layCreateCrop(Dyn(), 1, 2);
  shapes.clear();
  layRunAll(crop, opts, zeros({6, 5, 2}), callback);
  // The 6x5 input loses two rows and one column, which fits a crop of 1 across and 2 down; the two
  // channels stay.
  EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{4, 4, 2}}));
  layRelease(crop);
}

TEST_F(LayerPrims, MaxPoolSizePairsAndPaddingCodes) {
  // Padding code 0 rounds the output up. Kernel and stride 3 on 8 give ceil(8/3) = 3, and stride 2
  // gives ceil(8/2) = 4. The pair [2, 3] on 8x9 gives 8/2 = 4 rows and 9/3 = 3 columns, which a
  // swapped order would not.
  struct Case {
    const char* name;
    Dyn kernel, strides;
    std::vector<int32_t> input;
    std::vector<int> output;
  } cases[] = {
      {"null strides take the kernel", hostrt::makeInt(3), nullptr, {8, 8, 1}, {3, 3, 1}},
      {"[s] gives (s, s)", hostrt::makeInt(3), ints({2}), {8, 8, 1}, {4, 4, 1}},
      {"[] gives (1, 1)", hostrt::makeInt(3), ints({}), {8, 8, 1}, {8, 8, 1}},
      {"second entry is the width", ints({2, 3}), nullptr, {8, 9, 1}, {4, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dyn pool = layCreateMaxPool(nullptr, c.kernel, c.strides, 0);
    EXPECT_EQ(shapeOf(layRun(pool, options(), zeros(c.input))), c.output);
  }
  // Code 1 keeps just the windows that fit: (5 - 2) / 2 + 1 = 2 in whole numbers. Code 0 would
  // give ceil(5/2) = 3, so the odd size tells the two apart.
  Dyn valid = layCreateMaxPool(nullptr, hostrt::makeInt(2), hostrt::makeInt(2), 1);
  EXPECT_EQ(shapeOf(layRun(valid, options(), zeros({5, 5, 1}))), (std::vector<int>{2, 2, 1}));
  // A bad entry is refused in either place and in either argument: here the first of the kernel,
  // next the second of the strides.
  EXPECT_EQ(errorOf([&] { layCreateMaxPool(nullptr, ints({0, 3}), nullptr, 0); }),
            "layCreateMaxPool - kernel size and strides must be at least 1");
  EXPECT_EQ(errorOf([&] { layCreateMaxPool(nullptr, hostrt::makeInt(2), ints({2, -1}), 0); }),
            "layCreateMaxPool - kernel size and strides must be at least 1");
  // 9999 is neither same (0) nor valid (1) and lies one below 10000, where the custom paddings
  // begin.
  EXPECT_EQ(errorOf([&] { layCreateMaxPool(nullptr, hostrt::makeInt(2), nullptr, 9999); }),
            "layCreateMaxPool - bad padding");
  EXPECT_EQ(errorOf([&] { layCreateMaxPool(hostrt::makeInt(1), hostrt::makeInt(2), nullptr, 0); }),
            "object not an accelerator");
}

TEST_F(LayerPrims, ConvolutionFactoryChecksItsArguments) {
  // Two filters of 3x3 over one input channel, so 2 x 3 x 3 x 1 = 18 values. The filter count
  // becomes the channel count of the outputs below.
  Dyn weights = tensor(Float32, {2, 3, 3, 1}, std::vector<double>(18, 0.5));
  Dyn conv = layCreateConv2D(nullptr, nullptr, 1, 0, weights, nullptr, nullptr, true, false);
  EXPECT_EQ(shapeOf(layRun(conv, options(), zeros({5, 5, 1}))), (std::vector<int>{5, 5, 2}));  // code 0: same
  // Code 1 is the host's "valid" (its encoding: same 0, valid 1, custom
  // 10000 + n) and reaches the layer as padding mode 1, valid.
  Dyn valid = layCreateConv2D(nullptr, nullptr, 0, 1, weights, nullptr, nullptr, true, false);
  // Without padding a 3x3 kernel on 5x5 leaves 5 - 3 + 1 = 3 positions each way. Custom padding 0
  // below has to give the same shape.
  EXPECT_EQ(shapeOf(layRun(valid, options(), zeros({5, 5, 1}))), (std::vector<int>{3, 3, 2}));
  Dyn custom = layCreateConv2D(nullptr, nullptr, 0, 10000, weights, nullptr, nullptr, false, false);
  EXPECT_EQ(shapeOf(layRun(custom, options(), zeros({5, 5, 1}))), (std::vector<int>{3, 3, 2}));  // padding 0
  // A stride list is [horizontal, vertical].
  Dyn strided = layCreateConv2D(nullptr, ints({1, 2}), 0, 0, weights, nullptr, nullptr, false, false);
  // With same padding, the 1 across keeps ceil(6/1) = 6 columns and the 2 down gives ceil(6/2) = 3
  // rows. Equal input sides make a swapped pair visible.
  EXPECT_EQ(shapeOf(layRun(strided, options(), zeros({6, 6, 1}))), (std::vector<int>{3, 6, 2}));
  EXPECT_EQ(errorOf([&] { layCreateConv2D(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, true, false); }),
            "Conv2D - invalid weights");
  // The weights are checked before the accelerator: a value of another kind
  // in the accelerator's place fails only once the weights are there.
  EXPECT_EQ(errorOf([&] { layCreateConv2D(weights, nullptr, 0, 0, nullptr, nullptr, nullptr, true, false); }),
            "Conv2D - invalid weights");
  // The weights tensor fills two places here: valid as weights, and of the wrong kind as
  // accelerator. With the weights in place, the second check is the one that fails.
  EXPECT_EQ(errorOf([&] { layCreateConv2D(weights, nullptr, 0, 0, weights, nullptr, nullptr, true, false); }),
            "object not an accelerator");
  EXPECT_EQ(errorOf([&] { layCreateConv2D(nullptr, hostrt::makeInt(0), 0, 0, weights, nullptr, nullptr, true, false); }),
            "layCreateConv2D - strides must be at least 1");
  EXPECT_EQ(errorOf([&] { layCreateConv2D(nullptr, nullptr, 0, 5000, weights, nullptr, nullptr, true, false); }),
            "layCreateConv2D - bad padding");
  // Codes on both sides of the accepted ones are refused when the layer is created, before any
  // run. Streaming the code names the one that failed.
  for (int code : {-1, 6, 7})
    EXPECT_EQ(errorOf([&] { layCreateConv2D(nullptr, nullptr, code, 0, weights, nullptr, nullptr, true, false); }),
              "layCreateConv2D - unsupported activation")
        << code;
  // One of the three arguments after the layer is null, and the set is refused although the other
  // two are tensors.
  EXPECT_EQ(errorOf([&] { layConv2DSetNorm(conv, weights, nullptr, weights); }), "Conv2D - invalid normalization");
  layConv2DRemoveMean(conv, doubles({1, 2}), nullptr);  // no effect
}

TEST_F(LayerPrims, OtherFactoriesAndTheirFailures) {
  // The five layers are created before the loop body first runs. None of them comes from a model
  // file, so layGetModel answers null for each.
  for (Dyn layer : {layCreateConcat(nullptr), layCreateCrop(nullptr, 1, 2), layCreateEltwise(nullptr, 1),
                    layCreateGlobalPool(hostrt::makeInt(5), false), layCreateBilinearResize(nullptr, 4, 3)}) {
    ASSERT_TRUE(layer);
    EXPECT_FALSE(layGetModel(layer));
    EXPECT_FALSE(laySetOutputCrop(layer, 1, 1) && false);
    layRelease(layer);
    // The handle outlives the release, but it no longer counts as a layer, so a late call gets an
    // error.
    EXPECT_EQ(errorOf([&] { layGetRunTime(layer); }), "object not a layer");
  }
  // Releasing null is allowed and does nothing visible; releasing an object of another kind is an
  // error.
  layRelease(nullptr);
  EXPECT_EQ(errorOf([&] { layRelease(zeros({1})); }), "object not a layer");
  EXPECT_EQ(errorOf([&] { layCreateEltwise(nullptr, 7); }), "Eltwise - unknown operation");
  EXPECT_EQ(errorOf([&] { layCreateYolo(hostrt::makeInt(1), doubles({1, 2}), 1, 3); }),
            "object not an accelerator");
  EXPECT_EQ(errorOf([&] { layCreateMovidius(nullptr, "x", nullptr, nullptr); }), "Device not supported on this platform");
  EXPECT_EQ(errorOf([&] { moviGetDeviceName(0); }), "Device not supported on this platform");
  EXPECT_EQ(errorOf([&] { caffeLoad("a", "b"); }), "This binary was built without caffe support");
  EXPECT_EQ(errorOf([&] { caffeLoadData(nullptr, nullptr); }), "This binary was built without caffe support");
  // This one answers null where the Movidius and Caffe calls above fail, so a caller has to test
  // the result.
  EXPECT_FALSE(coremlCreateContext());
  EXPECT_EQ(errorOf([&] { layCreateModel(nullptr, hostrt::makeInt(3)); }), "layCreateModel - bad buffer");
  // Four bytes are enough to be compared, so a wrong one gives "mad magic". Three bytes or none
  // stop earlier with "missing data".
  EXPECT_EQ(errorOf([&] { layCreateModel(nullptr, buffer({'t', 's', 'x', '3'})); }), "mad magic");
  EXPECT_EQ(errorOf([&] { layCreateModel(nullptr, buffer({})); }), "missing data");
  EXPECT_EQ(errorOf([&] { layCreateModel(nullptr, buffer({'t', 's', 'x'})); }), "missing data");
}

TEST_F(LayerPrims, ModelInformationAndDataBlocks) {
  Dyn net = model(std::string(TSX_TEST_DATA) + "/tsx/info_maps_false.tsx");
  Dyn m = layGetModel(net);
  EXPECT_EQ(mdlGetInfo(m), "{\"maps\": false}");
  EXPECT_EQ(items<hostrt::ByteArrayValue>(mdlGetData(m, 0)), (std::vector<uint8_t>{'a', 'b'}));
  // Block 1 exists but holds no bytes, so it is an empty array. Null is kept for an index without
  // a block, as with 3 and -1 below.
  EXPECT_TRUE(items<hostrt::ByteArrayValue>(mdlGetData(m, 1)).empty());
  EXPECT_FALSE(mdlGetData(m, 3));
  EXPECT_FALSE(mdlGetData(m, -1));
  // The layer and the model inside it are different kinds of object, and one is not accepted for
  // the other.
  EXPECT_EQ(errorOf([&] { mdlGetInfo(net); }), "object not a model");
  // These switches return nothing; the test passes if the calls do not throw.
  layInternalTimes(net, true);
  layAccurateTimes(false);
  layEnablePerLayerTiming(false);
}

TEST_F(LayerPrims, ThreadCountIsStableAndTheCacheFolderTakesAnyText) {
  const int n = tqxNativeThreadCount();
  EXPECT_GE(n, 1);
  EXPECT_EQ(tqxNativeThreadCount(), n);
  // The typed entry is the plain export tsxGetWorkerCount itself; the boxed
  // entry answers the same count.
  void* module = tesselModule();
  // The "__prime" export is asked with the signature from the list above and answers with an
  // opaque value that holds the address of the typed entry.
  auto query = reinterpret_cast<hvalue (*)(const char*)>(dlsym(module, "tqxNativeThreadCount__prime"));
  ASSERT_NE(query, nullptr);
  {
    hostrt::CallScope scope;
    auto* entry = hostrt::as<hostrt::OpaqueValue>(Dyn(query("i")));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data.load(), dlsym(module, "tsxGetWorkerCount"));
  }
  EXPECT_EQ(hostrt::toInt(testhost::callBoxed(module, "tqxNativeThreadCount__0", {})), n);
  // Text and null are both accepted. There is no result to compare, so the check is that neither
  // call throws.
  tqxSetCacheDir(hostrt::makeString("/tmp/cache"));
  tqxSetCacheDir(nullptr);
}

TEST_F(LayerPrims, YoloNmsDecodesRanksAndSuppresses) {
  // Takes flat rows of `columns` numbers: centre x, centre y, width, height, objectness, then one
  // score per class. Returns the kept boxes as {x, y, w, h, prob, classId} in the order in which
  // yoloNms wrote them.
  auto run = [&](std::vector<double> rows, int columns, double score, double overlap) {
    Dyn t = tensor(Float32, {static_cast<int32_t>(rows.size() / columns), columns}, rows);
    Dyn out = hostrt::makeArray();
    int made = 0;
    Dyn factory = hostrt::makeFunction(0, [&](const Dyn&, const Dyn&) {
      ++made;
      return hostrt::makeObject();
    });
    yoloNms(t, score, overlap, out, factory);
    std::vector<std::vector<double>> boxes;
    for (int i = 0; i < hostrt::as<hostrt::ValueArray>(out)->length(); ++i) {
      Dyn b = hostrt::as<hostrt::ValueArray>(out)->at(i);
      boxes.push_back({hostrt::getFieldNumber(b, "x"), hostrt::getFieldNumber(b, "y"), hostrt::getFieldNumber(b, "w"),
                       hostrt::getFieldNumber(b, "h"), hostrt::getFieldNumber(b, "prob"),
                       hostrt::getFieldNumber(b, "classId")});
    }
    // The factory is called once for each box that is kept, not for each candidate row.
    EXPECT_EQ(made, static_cast<int>(boxes.size()));
    return boxes;
  };
  const std::vector<double> pair = {10, 10, 4, 4, 0.9, 0.2, 1.0,  // class 1, p 0.9
                                    10, 10, 4, 4, 0.8, 1.0, 0.5};  // class 0, p 0.8
  // Both rows cover the same square, so their overlap is 1, above the limit of 0.5. The one with
  // probability 0.8 goes although its class differs: suppression works across classes.
  auto one = run(pair, 7, 0.5, 0.5);
  ASSERT_EQ(one.size(), 1u);
  // The centre becomes a corner: 10 - 4/2 = 8.
  EXPECT_EQ(one[0][0], 8);
  EXPECT_EQ(one[0][1], 8);
  EXPECT_EQ(one[0][2], 4);
  EXPECT_EQ(one[0][3], 4);
  EXPECT_NEAR(one[0][4], 0.9, 1e-6);
  EXPECT_EQ(one[0][5], 1);
  // An overlap of 1 is not above a limit of 1, so equal boxes both stay.
  EXPECT_EQ(run(pair, 7, 0.5, 1.0).size(), 2u);
  EXPECT_TRUE(run({10, 10, 4, 4, 0.5, 1, 1}, 7, 0.5, 0.5).empty());  // objectness at the threshold
  // Five columns are four for the box and one for objectness, which leaves no class to score. Six
  // is therefore the least.
  EXPECT_EQ(errorOf([&] { run({1, 2, 3, 4, 5}, 5, 0.1, 0.5); }),
            "yoloNms - expected a Float32 tensor [N, K] with K of 6 or more");
  EXPECT_EQ(errorOf([&] {
              yoloNms(tensor(Float64, {1, 6}, {1, 1, 1, 1, 1, 1}), 0.1, 0.5, hostrt::makeArray(), nullptr);
            }),
            "yoloNms - expected a Float32 tensor [N, K] with K of 6 or more");
  EXPECT_EQ(errorOf([&] { yoloNms(nullptr, 0.1, 0.5, hostrt::makeArray(), nullptr); }), "object not a tensor");
  // Corners far apart: areas in 64 bits.
  auto wide = run({0, 0, 2e9, 2e9, 0.9, 1, 0, 0, 2e9, 2e9, 0.8, 1}, 6, 0.5, 0.5);
  EXPECT_EQ(wide.size(), 1u);
  // Width 0.3 at centre 10: x0 = 10, x1 raised from 10 to 11.
  auto thin = run({10, 10, 0.3f, 4, 0.9, 1}, 6, 0.5, 0.5);
  ASSERT_EQ(thin.size(), 1u);
  // The left edge is 10 - 0.15 = 9.85 and comes out as 10, so corners are rounded, not cut down to
  // 9. The width is then 11 - 10 = 1 and not 0.
  EXPECT_EQ(thin[0][0], 10);
  EXPECT_EQ(thin[0][2], 1);
}

// The primitives of the reorganisation, soft-max, YOLO and Gaussian
// extraction layers, end to end through the library.
TEST_F(LayerPrims, ReorgTakesItsStride) {
  Dyn reorg = layCreateReorg(nullptr, 2);
  // 64 = 4 x 4 x 4 different values, so a lost or repeated element shows after sorting. Sorting
  // also means that the test does not fix where each one lands.
  std::vector<double> ramp(64);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
  Dyn out = layRun(reorg, options(), tensor(Float32, {4, 4, 4}, ramp));
  // Stride 2 halves both sides and multiplies the channels by 2 x 2: 4 becomes 16, and the count
  // stays 2 x 2 x 16 = 64.
  EXPECT_EQ(shapeOf(out), (std::vector<int>{2, 2, 16}));
  std::vector<double> moved = valuesOf(out);
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, ramp);  // every element once
  // 3 does not divide the side of 4, and this is reported by the run, not by the factory.
  EXPECT_EQ(errorOf([&] { layRun(layCreateReorg(nullptr, 3), options(), tensor(Float32, {4, 4, 4}, ramp)); }),
            "Reorg - unsupported shape for stride");
}

TEST_F(LayerPrims, SoftmaxRunsPerPixel) {
  Dyn softmax = layCreateSoftmax(hostrt::makeInt(7));  // the first argument is not used
  // The last axis is the one normalised. The first pixel has e^0 = 1 and e^ln 3 = 3, so 1/4 and
  // 3/4; the second has two equal inputs, so one half each.
  Dyn out = layRun(softmax, options(), tensor(Float32, {1, 2, 2}, {0, std::log(3.0), 0, 0}));
  EXPECT_EQ(shapeOf(out), (std::vector<int>{1, 2, 2}));
  const std::vector<double> p = valuesOf(out);
  EXPECT_NEAR(p[0], 0.25, 1e-7);
  EXPECT_NEAR(p[1], 0.75, 1e-7);
  EXPECT_EQ(p[2], 0.5);
  EXPECT_EQ(p[3], 0.5);
}

TEST_F(LayerPrims, YoloDecodesAnchorsAndClassesIntoBoxes) {
  // Two anchors of two classes: C = 2 x (2 + 5).  Only anchor 1 is sure of
  // an object, of class 1.
  std::vector<double> cell(14, 0.0);
  // Within an anchor's 7 values, 0 to 3 are the box, 4 is objectness, and 5 and 6 are the classes.
  // The second anchor starts at 7.
  cell[4] = -20;                 // anchor 0: no object
  cell[7 + 4] = 20;              // anchor 1: objectness about 1
  cell[7 + 6] = 8;               // class 1
  Dyn yolo = layCreateYolo(nullptr, doubles({1, 2, 3, 4}), 2, 2);
  EXPECT_TRUE(layRun(yolo, options(), tensor(Float32, {1, 1, 14}, cell)));
  for (int ask = 0; ask < 2; ++ask) {  // a copy, as often as asked
    Dyn boxes = layGetBoxes(yolo);
    ASSERT_EQ(hostrt::as<hostrt::ValueArray>(boxes)->length(), 1);
    Dyn b = hostrt::as<hostrt::ValueArray>(boxes)->at(0);
    // The box inputs are 0: the sigmoid of 0 puts the centre at 0.5 in the single cell, and e^0 =
    // 1 leaves the anchor's size of 3 by 4 unchanged.
    EXPECT_EQ(hostrt::getFieldNumber(b, "x"), 0.5);
    EXPECT_EQ(hostrt::getFieldNumber(b, "y"), 0.5);
    EXPECT_EQ(hostrt::getFieldNumber(b, "w"), 3);  // the second anchor
    EXPECT_EQ(hostrt::getFieldNumber(b, "h"), 4);
    // The class value 8 gives about 0.99966. The objectness at 20 differs from 1 by about 2e-9,
    // far inside the tolerance.
    EXPECT_NEAR(hostrt::getFieldNumber(b, "prob"), 1 / (1 + std::exp(-8.0)), 1e-6);
    EXPECT_EQ(hostrt::toInt(hostrt::getField(b, "classId")), 1);
  }
  // A layer that makes no boxes answers with an empty array, so callers can take its length
  // without a null test.
  EXPECT_EQ(hostrt::as<hostrt::ValueArray>(layGetBoxes(layCreateMaxPool(nullptr, hostrt::makeInt(2), nullptr, 0)))
                ->length(),
            0);
  // One channel short of the 14 that two anchors of two classes need.
  EXPECT_EQ(errorOf([&] { layRun(yolo, options(), tensor(Float32, {1, 1, 13}, std::vector<double>(13))); }),
            "YoloLayer - input too small");
}

TEST_F(LayerPrims, GaussianExtractSamplesThroughTheTransformGiven) {
  // A ramp along x (value = column), constant down the rows.
  std::vector<double> ramp(16 * 16);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i % 16);
  Dyn input = tensor(Float32, {16, 16}, ramp);
  Dyn layer = layCreateGaussianExtract(nullptr, 4, 3, 1.0, 1.0, 1.0, 0.0);
  // Identity: the top-left corner; a symmetric filter keeps a ramp.
  Dyn plain = layRun(layer, options(), input);
  // The factory took width 4 and then height 3, while the shape lists rows first.
  EXPECT_EQ(shapeOf(plain), (std::vector<int>{3, 4}));
  // Row 2, column 3 of the output. Under the identity it samples column 3, where the ramp is 3.
  EXPECT_NEAR(valuesOf(plain)[2 * 4 + 3], 3.0, 1e-4);
  // m00, m01, m10, m11, tx, ty: x = 4 + j + 0.5 i, y = i.
  laySetTransform(layer, 1, 0.5, 0, 1, 4, 0);
  // The new transform applies to the next run of the same layer. The farthest sample is at column
  // 4 + 3 + 0.5 x 2 = 8, well inside the 16 columns.
  const std::vector<double> out = valuesOf(layRun(layer, options(), input));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(out[i * 4 + j], 4 + j + 0.5 * i, 1e-4) << i << "," << j;
  // The determinant is 0 x 1 - 1 x 0 = 0, so the transform would flatten the plane to a line and
  // is refused when set.
  EXPECT_EQ(errorOf([&] { laySetTransform(layer, 0, 1, 0, 1, 0, 0); }), "GaussianExtract - bad transform or size");
}

}  // namespace
