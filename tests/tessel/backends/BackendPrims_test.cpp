// The accelerator primitives through the library's test build: device
// listings, contexts and their lifetime, and the whole-network primitives on
// the fake clDNN engine and on a back end that builds no networks.
#include <gtest/gtest.h>

#include "BackendsFixture.h"
#include "hostrt/Value.h"
#include "tessel/host/DataType.h"

using namespace backendtest;

namespace {

// Both vectors are moved into host arrays, the values as float32 and the shape as ints. Each test
// that makes a tensor here ends with release() on it.
Tensor primsImage(std::vector<float> values, std::vector<int32_t> shape) {
  return Tensor::create(hostrt::makeTyped<hostrt::FloatArray>(std::move(values)), tessel::DataType::Float32,
                        hostrt::makeTyped<hostrt::IntArray>(std::move(shape)));
}

// Reads through a borrowed tensor and leaves it unreleased, so the same handle can be read again
// after a later run.
std::vector<double> primsValues(const Dyn& handle) {
  return hostrt::as<hostrt::DoubleArray>(Tensor::borrow(handle).getFloats())->items;
}

Dyn primsFirstDevice(const Dyn& platforms) { return at(hostrt::getField(at(platforms, 0), "devices"), 0); }

}  // namespace

using BackendPrims = BackendTest;

// Lengths are asserted rather than expected, because the steps after them index into the lists.
// Field names are compared as whole vectors, so a field that is added, missing or out of order
// fails the test.
TEST_F(BackendPrims, OpenClPlatformsAndDevicesInListOrder) {
  const Dyn platforms = oclGetPlatforms();
  ASSERT_EQ(lengthOf(platforms), 2);
  const std::vector<std::string> platformFields{"id", "name", "vendor", "version", "profile", "extensions", "devices"};
  const std::vector<std::string> deviceFields{"name",       "version", "driverVersion", "deviceOpenCLCVersion",
                                              "extensions", "type",    "computeUnits",  "id"};
  const Dyn a = at(platforms, 0);
  EXPECT_EQ(fieldNames(a), platformFields);
  EXPECT_EQ(kindOf(hostrt::getField(a, "id")), "oclPlatform");
  EXPECT_EQ(text(a, "name"), "Fake Platform A");
  EXPECT_EQ(text(a, "extensions"), "cl_khr_fake cl_khr_A ");  // split only by the program
  const Dyn devices = hostrt::getField(a, "devices");
  ASSERT_EQ(lengthOf(devices), 2);
  const std::vector<std::pair<std::string, int>> expected{{"GPU", 24}, {"CPU", 4}};
  for (int i = 0; i < 2; ++i) {
    const Dyn d = at(devices, i);
    EXPECT_EQ(fieldNames(d), deviceFields);
    EXPECT_EQ(text(d, "type"), expected[static_cast<size_t>(i)].first);
    const Dyn units = hostrt::getField(d, "computeUnits");
    EXPECT_EQ(units.type(), htInt);
    EXPECT_EQ(hostrt::toInt(units), expected[static_cast<size_t>(i)].second);
    EXPECT_EQ(kindOf(hostrt::getField(d, "id")), "oclDevice");
  }
  EXPECT_EQ(text(at(devices, 1), "driverVersion"), "4.5.6");
  const Dyn b = at(platforms, 1);
  EXPECT_EQ(text(b, "name"), "Fake Platform B");
  // A platform without devices still carries an array in its `devices` field, with length 0, not a
  // null.
  EXPECT_EQ(lengthOf(hostrt::getField(b, "devices")), 0);
  EXPECT_EQ(hostrt::getField(b, "devices").type(), htArray);

  // A second listing: new handles for the same identifiers.
  const Dyn again = oclGetPlatforms();
  const Dyn firstId = hostrt::getField(a, "id");
  const Dyn secondId = hostrt::getField(at(again, 0), "id");
  // Both listings are still held here, so two different addresses really mean two handle objects.
  // The identifier each one wraps is compared next and must be equal.
  EXPECT_NE(firstId.get(), secondId.get());
  EXPECT_EQ(hostrt::as<hostrt::OpaqueValue>(firstId)->data.load(),
            hostrt::as<hostrt::OpaqueValue>(secondId)->data.load());
}

// The two back ends share one shape of listing, so one loop checks both. A device's `id` is an int
// equal to its position in the list, which is the number the context primitives take.
TEST_F(BackendPrims, CudaAndClDnnDevicesCarryIdThenName) {
  struct Listing {
    const char* what;
    Dyn list;
    std::vector<std::string> names;
  };
  const std::vector<Listing> listings{{"cuda", cudaGetDevices(), {"Fake CUDA 0", "Fake CUDA 1"}},
                                      {"cldnn", cldnnGetDevices(), {"Cldnn 24x1100MHz"}}};
  for (const Listing& l : listings) {
    SCOPED_TRACE(l.what);
    ASSERT_EQ(lengthOf(l.list), static_cast<int>(l.names.size()));
    for (int i = 0; i < lengthOf(l.list); ++i) {
      const Dyn d = at(l.list, i);
      EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"id", "name"}));
      EXPECT_EQ(hostrt::getField(d, "id").type(), htInt);
      EXPECT_EQ(hostrt::toInt(hostrt::getField(d, "id")), i);
      EXPECT_EQ(text(d, "name"), l.names[static_cast<size_t>(i)]);
    }
  }
}

// Each failing row must leave no back end alive, whether it is refused at the handle check or
// fails in the create itself.
TEST_F(BackendPrims, OpenClContextChecksItsHandlesAndPassesCreateFailures) {
  const Dyn platforms = oclGetPlatforms();
  const Dyn platform = hostrt::getField(at(platforms, 0), "id");
  const Dyn gpu = hostrt::getField(primsFirstDevice(platforms), "id");
  const Tensor tensor = primsImage({1}, {1});
  struct Case {
    const char* what;
    Dyn platform, device;
    const char* script;  // null: none
    std::string error;
  };
  // In the swapped row both handles are of the wrong kind and the platform is the one reported, so
  // it is checked before the device. An empty script makes the fake answer null, which the
  // primitive turns into its own message; a script with text is raised and must come through
  // unchanged.
  const std::vector<Case> cases{
      {"swapped", gpu, platform, nullptr, "object not a ocl platform"},
      {"null platform", Dyn(), gpu, nullptr, "object not a ocl platform"},
      {"tensor device", platform, tensor.handle(), nullptr, "object not a device"},
      {"null answer", platform, gpu, "", "Could not create OpenCL accelerator"},
      {"raising create", platform, gpu, "clCreateContext failed (-5)", "clCreateContext failed (-5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.script) fakeScript("createOpencl", c.script);
    EXPECT_EQ(errorOf([&] { oclCreateContext(c.platform, c.device); }), c.error);
    EXPECT_EQ(fakeLiveBackEnds(), 0);
  }
  // Drops whatever the failing rows logged, so that the comparison below sees the one successful
  // create alone.
  fakeTakeLog();

  // Success: an "Accelerator" handle holding the back end's one reference;
  // collecting the handle ends the back end.
  {
    // The second device is chosen on purpose: "A CPU" in the log shows that the handle passed in
    // decides the device, not the first place in the list.
    const Dyn cpu = hostrt::getField(at(hostrt::getField(at(platforms, 0), "devices"), 1), "id");
    Dyn acc = oclCreateContext(platform, cpu);
    EXPECT_EQ(kindOf(acc), "Accelerator");
    EXPECT_EQ(fakeTakeLog(), "createOpencl A CPU\n");
    EXPECT_EQ(fakeLiveBackEnds(), 1);
    EXPECT_EQ(fakeBackEndReferences(), 1);
  }
  EXPECT_EQ(fakeLiveBackEnds(), 0);
  tensor.release();
}

// Each row gives the options, the calls the fake should log and the error. A row that expects "bad
// options" also expects an empty log: the options are refused before the back end's create is
// reached.
TEST_F(BackendPrims, CudaAndClDnnContextsFromTheOptionsId) {
  struct Case {
    const char* what;
    Primitive<"oo">* create;
    Dyn options;
    const char* script;
    std::string log;    // "" for none
    std::string error;  // "" for success
  };
  auto id = [](Dyn v) { return record({{"id", std::move(v)}}); };
  // A whole float is accepted as an id, so 1.0 logs "createCuda 1", while 1e12 is beyond the int32
  // range and is refused. Id 7 is passed on to the back end, whose null answer then becomes the
  // "Could not create" error.
  const std::vector<Case> cases{
      {"cuda 1", &cudaCreateContext, id(hostrt::makeInt(1)), nullptr, "createCuda 1\n", ""},
      {"cuda float id", &cudaCreateContext, id(hostrt::makeFloat(1.0)), nullptr, "createCuda 1\n", ""},
      {"cuda null answer", &cudaCreateContext, id(hostrt::makeInt(7)), nullptr, "createCuda 7\n",
       "Could not create Cuda accelerator"},
      {"cuda raises", &cudaCreateContext, id(hostrt::makeInt(0)), "no CUDA driver", "createCuda 0\n",
       "no CUDA driver"},
      {"cuda null options", &cudaCreateContext, Dyn(), nullptr, "", "cudaCreateContext - bad options"},
      {"cuda no id", &cudaCreateContext, hostrt::makeObject(), nullptr, "", "cudaCreateContext - bad options"},
      {"cuda text id", &cudaCreateContext, id(hostrt::makeString("1")), nullptr, "",
       "cudaCreateContext - bad options"},
      {"cuda bare number", &cudaCreateContext, hostrt::makeInt(1), nullptr, "", "cudaCreateContext - bad options"},
      {"cuda huge id", &cudaCreateContext, id(hostrt::makeFloat(1e12)), nullptr, "",
       "cudaCreateContext - bad options"},
      {"cldnn 0", &cldnnCreateContext, id(hostrt::makeInt(0)), nullptr, "createCldnn 0\n", ""},
      {"cldnn null answer", &cldnnCreateContext, id(hostrt::makeInt(1)), nullptr, "createCldnn 1\n",
       "Could not create Cldnn accelerator"},
      {"cldnn scripted null", &cldnnCreateContext, id(hostrt::makeInt(0)), "", "createCldnn 0\n",
       "Could not create Cldnn accelerator"},
      {"cldnn no id", &cldnnCreateContext, record({{"name", hostrt::makeString("x")}}), nullptr, "",
       "cldnnCreateContext - bad options"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second letter of the label picks the create to script: 'u' for "cuda", anything else for
    // "cldnn". A new row's label must therefore start with its back end's name.
    if (c.script) fakeScript(c.what[1] == 'u' ? "createCuda" : "createCldnn", c.script);
    Dyn acc;
    EXPECT_EQ(errorOf([&] { acc = (*c.create)(c.options); }), c.error);
    EXPECT_EQ(fakeTakeLog(), c.log);
    EXPECT_EQ(fakeLiveBackEnds(), c.error.empty() ? 1 : 0);
    if (c.error.empty()) {
      EXPECT_EQ(kindOf(acc), "Accelerator");
    }
    // Lets go of the handle so that its back end ends here; the next row counts live back ends
    // from zero.
    acc = Dyn();
    EXPECT_EQ(fakeLiveBackEnds(), 0);
    // Keeps a script from carrying over into the next row.
    fakeClearScript();
  }
}

// Checks what the three network calls pass on, in which order they check their arguments, and that
// a refused call leaves the back end untouched.
TEST_F(BackendPrims, NetworkBuildingReachesTheBackEnd) {
  Dyn acc = cldnnCreateContext(record({{"id", hostrt::makeInt(0)}}));
  Dyn a = layCreateMaxPool(acc, hostrt::makeInt(2), nullptr, 0);
  Dyn b = layCreateEltwise(acc, 1);
  Dyn l = layCreateCrop(acc, 1, 1);
  const std::string ta = fakeLayerTag(a), tb = fakeLayerTag(b), tl = fakeLayerTag(l);
  // Making the context and the layers may log too; the log is emptied so that the comparison below
  // starts at beginNetwork.
  fakeTakeLog();

  cldnnBeginNetwork(acc, 640, 480, 3);
  // The null between the two layers keeps its place and arrives as "null", so inputs stay matched
  // to their positions.
  cldnnAddPrimitive(acc, l, list({a, Dyn(), b}));
  cldnnAddPrimitive(acc, a, Dyn());  // a null list adds no inputs
  cldnnEndNetwork(acc);
  EXPECT_EQ(fakeTakeLog(), "beginNetwork 640 480 3\naddPrimitive " + tl + " [" + ta + ",null," + tb +
                               "]\naddPrimitive " + ta + " []\nendNetwork\n");

  // The accelerator first, then the layer, then the inputs one by one.
  const Tensor t = primsImage({1}, {1});
  const std::vector<std::pair<Dyn, std::string>> notAnAccelerator{
      {Dyn(), "null"}, {t.handle(), "tensor"}, {a, "layer"}, {hostrt::makeInt(3), "number"}};
  for (const auto& [value, what] : notAnAccelerator) {
    SCOPED_TRACE(what);
    EXPECT_EQ(errorOf([&] { cldnnBeginNetwork(value, 1, 1, 1); }), "object not an accelerator");
    // The layer and the input are wrong here as well, so getting the accelerator's message proves
    // that it is checked first.
    EXPECT_EQ(errorOf([&] { cldnnAddPrimitive(value, t.handle(), list({t.handle()})); }),
              "object not an accelerator");
    EXPECT_EQ(errorOf([&] { cldnnEndNetwork(value); }), "object not an accelerator");
    EXPECT_EQ(errorOf([&] { cldnnRunModel(value, t.handle(), hostrt::makeObject(), t.handle()); }),
              "object not an accelerator");
  }
  // In the third and fourth rows the first input is good and the second is not. Since the log
  // stays empty afterwards, every input is checked before the layer is handed to the back end. The
  // last two rows pass something other than an array, once a number and once a layer handle.
  const std::vector<std::tuple<Dyn, Dyn, std::string>> addFailures{
      {t.handle(), list({a}), "object not a layer"},
      {Dyn(), list({a}), "object not a layer"},
      {l, list({a, t.handle()}), "object not a layer"},
      {l, list({a, hostrt::makeInt(1)}), "object not a layer"},
      {l, hostrt::makeInt(1), "cldnnAddPrimitive - inputs must be an array"},
      {l, a, "cldnnAddPrimitive - inputs must be an array"},
  };
  for (const auto& [layer, inputs, error] : addFailures)
    EXPECT_EQ(errorOf([&] { cldnnAddPrimitive(acc, layer, inputs); }), error);
  EXPECT_EQ(fakeTakeLog(), "");  // nothing reached the back end

  // A back end that builds no networks takes the three calls and does nothing.
  Dyn cuda = cudaCreateContext(record({{"id", hostrt::makeInt(0)}}));
  // These calls need no expectation of their own: a failure raised here would leave the test body
  // and fail the test.
  cldnnBeginNetwork(cuda, 4, 4, 1);
  cldnnAddPrimitive(cuda, a, list({Dyn()}));
  cldnnEndNetwork(cuda);
  t.release();
}

// The options object carries the result tensor from run to run in its `resultBuffer` field. The
// runs below follow that field through a first result, a reuse, a replacement, a failure and a
// back end that answers null.
TEST_F(BackendPrims, RunModelKeepsTheResultBufferProtocol) {
  Dyn acc = cldnnCreateContext(record({{"id", hostrt::makeInt(0)}}));
  Dyn pool = layCreateMaxPool(acc, hostrt::makeInt(2), nullptr, 0);
  Dyn sum = layCreateEltwise(acc, 1);
  cldnnBeginNetwork(acc, 4, 4, 1);
  // A null input stands for the image given to the run. The pool reads it, and the sum then takes
  // the pool twice, so each output is double a block's maximum.
  cldnnAddPrimitive(acc, pool, list({Dyn()}));
  cldnnAddPrimitive(acc, sum, list({pool, pool}));
  cldnnEndNetwork(acc);
  fakeTakeLog();

  const Tensor x = primsImage({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {4, 4, 1});
  const Tensor y = primsImage({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, {4, 4, 1});
  const Tensor big = primsImage(std::vector<float>(64, 1.0f), {8, 8, 1});
  Dyn opts = hostrt::makeObject();

  const Dyn first = cldnnRunModel(acc, x.handle(), opts, sum);
  EXPECT_EQ(fakeTakeLog(), "runNetwork " + fakeLayerTag(sum) + " blocking\n");
  // Compares addresses: the handle returned and the one stored in the options are the same object.
  EXPECT_EQ(hostrt::getField(opts, "resultBuffer").get(), first.get());
  // The 2x2 blocks of `x` have the maxima 6, 8, 14 and 16, and the sum doubles them to 12, 16, 28
  // and 32.
  EXPECT_EQ(primsValues(first), (std::vector<double>{12, 16, 28, 32}));

  const Dyn second = cldnnRunModel(acc, y.handle(), opts, sum);
  EXPECT_EQ(second.get(), first.get());  // the same handle, rewritten
  // Read through `first`, which now shows the second run: the maxima of `y` are 0, 1, 2 and 0,
  // doubled. A caller that wants to keep a result must copy it before running again with the same
  // options.
  EXPECT_EQ(primsValues(first), (std::vector<double>{0, 2, 4, 0}));

  // An 8x8 image gives a 4x4 result, which does not fit the held 2x2 tensor, so a new one takes
  // its place in the field.
  const Dyn third = cldnnRunModel(acc, big.handle(), opts, sum);
  EXPECT_NE(third.get(), first.get());
  EXPECT_EQ(hostrt::getField(opts, "resultBuffer").get(), third.get());
  // The test still holds the old handle, yet its tensor is gone: replacing a result releases the
  // tensor without waiting for the handle to be collected.
  EXPECT_EQ(errorOf([&] { Tensor::borrow(first).shape(); }), "object not a tensor");  // released at once

  // A run that fails leaves the field and the blocking region.
  fakeScript("runNetwork", "Could not execute network");
  EXPECT_EQ(errorOf([&] { cldnnRunModel(acc, x.handle(), opts, sum); }), "Could not execute network");
  EXPECT_FALSE(hostrt::inBlockingRegion());
  EXPECT_EQ(hostrt::getField(opts, "resultBuffer").get(), third.get());
  // A result for `x` would be 2x2, but the held tensor is still the 4x4 one, so a failed run does
  // not give up the old buffer.
  EXPECT_EQ(Tensor::borrow(third).shape(), (std::vector<int32_t>{4, 4, 1}));
  EXPECT_EQ(errorOf([&] { cldnnRunModel(acc, x.handle(), opts, x.handle()); }), "object not a layer");

  // On a back end without networks: null, and the held tensor is released.
  Dyn cuda = cudaCreateContext(record({{"id", hostrt::makeInt(1)}}));
  // The null answer is stored too: the field is cleared, so the options do not keep a handle whose
  // tensor has been released.
  EXPECT_TRUE(cldnnRunModel(cuda, x.handle(), opts, sum).isNull());
  EXPECT_TRUE(hostrt::getField(opts, "resultBuffer").isNull());
  EXPECT_EQ(errorOf([&] { Tensor::borrow(third).shape(); }), "object not a tensor");
  EXPECT_TRUE(cldnnRunModel(cuda, x.handle(), Dyn(), sum).isNull());  // no options at all
  x.release();
  y.release();
  big.release();
}
