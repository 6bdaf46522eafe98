// The accelerator primitives of the shipped library on this machine: no GPU
// runtime is built in, so every listing is empty and no context is made;
// the argument checks are the same as with a back end.
#include "PrimTestSupport.h"
#include "tessel/backends/BackendPrimitiveList.h"

namespace {

using namespace primtest;

#define DEFAULTSTEST_DECLARE(NAME, SIG) Primitive<SIG> NAME{#NAME};
BACKEND_PRIMITIVES(DEFAULTSTEST_DECLARE)
#undef DEFAULTSTEST_DECLARE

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
      return true;
    }();
    (void)bound;
  }
};

TEST_F(BackendDefaults, ListingsAreEmptyAndNoContextIsMade) {
  for (Primitive<"o">* listing : {&oclGetPlatforms, &cudaGetDevices, &cldnnGetDevices}) {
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
// and no device.  Until the OpenCL back end is built in, nothing is listed.
TEST_F(BackendDefaults, PoclPlatformWithoutGpuDevices) {
  const Dyn platforms = oclGetPlatforms();
  const int count = hostrt::as<hostrt::ArrayValue>(platforms)->length();
  if (count == 0) GTEST_SKIP() << "the OpenCL back end (part 1) is not built in: no platform is listed";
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
  GTEST_SKIP() << "needs the OpenCL back end (part 1) and its listing test mode, which are not built in";
}
