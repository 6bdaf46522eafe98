// The accelerator primitives of the shipped library on this machine: the
// CUDA and clDNN listings are empty and make no context; OpenCL lists PoCL's
// platform (its processor device only in the back end's test mode); the
// argument checks are the same as with a back end.
#include "PrimTestSupport.h"
#include "tessel/backends/BackendPrimitiveList.h"

namespace {

using namespace primtest;

#define DEFAULTSTEST_DECLARE(NAME, SIG) Primitive<SIG> NAME{#NAME};
BACKEND_PRIMITIVES(DEFAULTSTEST_DECLARE)
#undef DEFAULTSTEST_DECLARE
Primitive<"biiiiv"> oclSetTestMode{"oclSetTestMode"};

Dyn defaultsIdRecord(int id) {
  Dyn r = hostrt::makeObject();
  hostrt::setField(r, "id", hostrt::makeInt(id));
  return r;
}

}  // namespace

class BackendDefaults : public primtest::PrimTest {
 protected:
  void SetUp() override {
    PrimTest::SetUp();
    static bool bound = [] {
#define DEFAULTSTEST_BIND(NAME, SIG) NAME.bindWith(loader(), "tessel");
      BACKEND_PRIMITIVES(DEFAULTSTEST_BIND)
#undef DEFAULTSTEST_BIND
      oclSetTestMode.bindWith(loader(), "tessel");
      return true;
    }();
    (void)bound;
  }
};

TEST_F(BackendDefaults, ListingsAreEmptyAndNoContextIsMade) {
  for (Primitive<"o">* listing : {&cudaGetDevices, &cldnnGetDevices}) {
    const Dyn list = (*listing)();
    ASSERT_EQ(list.type(), htArray) << listing->name();
    EXPECT_EQ(hostrt::as<hostrt::ArrayValue>(list)->length(), 0) << listing->name();
  }
  EXPECT_EQ(errorOf([] { cudaCreateContext(defaultsIdRecord(0)); }), "Could not create Cuda accelerator");
  EXPECT_EQ(errorOf([] { cldnnCreateContext(defaultsIdRecord(0)); }), "Could not create Cldnn accelerator");
  EXPECT_EQ(errorOf([] { cudaCreateContext(hostrt::makeObject()); }), "cudaCreateContext - bad options");
  EXPECT_EQ(errorOf([] { oclCreateContext(nullptr, nullptr); }), "object not a ocl platform");
}

TEST_F(BackendDefaults, NetworkPrimitivesNeedAnAccelerator) {
  Dyn t = tensor(Float32, {1}, {0});
  for (const Dyn& acc : {Dyn(), t}) {
    EXPECT_EQ(errorOf([&] { cldnnBeginNetwork(acc, 1, 1, 1); }), "object not an accelerator");
    EXPECT_EQ(errorOf([&] { cldnnAddPrimitive(acc, nullptr, nullptr); }), "object not an accelerator");
    EXPECT_EQ(errorOf([&] { cldnnEndNetwork(acc); }), "object not an accelerator");
    EXPECT_EQ(errorOf([&] { cldnnRunModel(acc, t, hostrt::makeObject(), nullptr); }), "object not an accelerator");
  }
  tdRelease(t);
}

// PoCL (installed here) has only a processor device, and the listing asks
// for GPU devices only: its platform comes with its five description texts
// and no device.
TEST_F(BackendDefaults, PoclPlatformWithoutGpuDevices) {
  const Dyn platforms = oclGetPlatforms();
  const int count = hostrt::as<hostrt::ArrayValue>(platforms)->length();
  ASSERT_GT(count, 0) << "no OpenCL platform: install PoCL with scripts/packages.sh";
  const Dyn* pocl = nullptr;
  std::vector<Dyn> all;
  for (int i = 0; i < count; ++i) all.push_back(hostrt::as<hostrt::ArrayValue>(platforms)->at(i));
  for (const Dyn& p : all)
    if (hostrt::toText(hostrt::getField(p, "name")) == "Portable Computing Language") pocl = &p;
  ASSERT_NE(pocl, nullptr) << "no PoCL platform among " << count;
  for (const char* key : {"name", "vendor", "version", "profile", "extensions"})
    EXPECT_EQ(hostrt::getField(*pocl, key).type(), htString) << key;
  const Dyn devices = hostrt::getField(*pocl, "devices");
  ASSERT_EQ(devices.type(), htArray);
  EXPECT_EQ(hostrt::as<hostrt::ArrayValue>(devices)->length(), 0);
}

// The OpenCL back end's test mode lists every device type; with it PoCL's
// processor device appears and takes a context.
TEST_F(BackendDefaults, PoclDeviceInTheListingTestMode) {
  oclSetTestMode(true, -1, -1, -1, -1);
  const Dyn platforms = oclGetPlatforms();
  oclSetTestMode(false, -1, -1, -1, -1);
  ASSERT_EQ(hostrt::as<hostrt::ArrayValue>(platforms)->length(), 1);
  const Dyn platform = hostrt::as<hostrt::ArrayValue>(platforms)->at(0);
  const Dyn devices = hostrt::getField(platform, "devices");
  ASSERT_EQ(hostrt::as<hostrt::ArrayValue>(devices)->length(), 1);
  const Dyn device = hostrt::as<hostrt::ArrayValue>(devices)->at(0);
  for (const char* key : {"name", "version", "driverVersion", "deviceOpenCLCVersion", "extensions", "type"})
    EXPECT_EQ(hostrt::getField(device, key).type(), htString) << key;
  EXPECT_EQ(hostrt::toText(hostrt::getField(device, "type")), "CPU");
  EXPECT_EQ(hostrt::getField(device, "computeUnits").type(), htInt);
  Dyn accelerator = oclCreateContext(hostrt::getField(platform, "id"), hostrt::getField(device, "id"));
  EXPECT_EQ(accelerator.type(), htOpaque);
  EXPECT_EQ(hostrt::kindName(hostrt::as<hostrt::OpaqueValue>(hostrt::getField(device, "id"))->kind), "oclDevice");
  tdRelease(accelerator);
}
