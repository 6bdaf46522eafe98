// The first unnamed Movidius layers are numbered from 0, also when their
// construction fails after the name was given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/json/Json.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/Movidius.h"
#include "tessel/host/Reorg.h"
#include "tessel/host/TensorTestSupport.h"

namespace {

// Checks that an unnamed Movidius layer uses up its number as soon as it is named, even if
// construction then throws. Two constructions fail first; then fakes stand in for the device query
// and the layer creation, and a third succeeds and shows which number is next. The static holder
// keeps the faked layer alive between the creation call and the end of the test.
hostrt::Dyn movidiusNamesLayer;

HostString movidiusNamesDevice(int32_t) { return {1, "s"}; }
// Returns a Reorg layer in place of a real one; the raw handle stays backed by the static holder
// after the return.
hvalue movidiusNamesCreate(hvalue, HostString, hvalue, hvalue) {
  movidiusNamesLayer = tessel::Reorg::layCreateReorg(nullptr, 2);
  return movidiusNamesLayer.get();
}

}  // namespace

TEST(MovidiusNames, UnnamedLayersCountFromZeroEvenWhenTheyFail) {
  tensortest::bindLibrary();
  tessel::initModelClasses(tensortest::libraryLoader());
  tessel::InputLayer in(nullptr);
  const tessel::RecordDefinition shape(corvane::json::parse(R"({"width": 1, "height": 1, "channels": 1})"));
  const tessel::RecordDefinition flat(corvane::json::parse(R"({"width": 0, "height": 1, "channels": 1})"));

  EXPECT_THROW(tessel::Movidius(nullptr, shape, &in), tessel::Error);  // movidius_0, then no device
  EXPECT_THROW(tessel::Movidius(nullptr, flat, &in), tessel::Error);   // refused before naming
  tensortest::Fake device(tessel::Movidius::moviGetDeviceName, &movidiusNamesDevice);
  tensortest::Fake create(tessel::Movidius::layCreateMovidius, &movidiusNamesCreate);
  const std::string folder = std::filesystem::temp_directory_path().string();
  const std::string graph = "movidius_names_" + std::to_string(::getpid()) + ".graph";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // constructor looks for it.
  std::ofstream(folder + "/" + graph) << "graph";
  {
    const tessel::RecordDefinition named(
        corvane::json::parse(R"({"width": 1, "height": 1, "channels": 1, "graph": ")" + graph + "\"}"));
    tessel::Movidius second(nullptr, named, &in, folder);
    // A 0 here would mean the failed layer gave its number back, a 2 that the refused shape had
    // taken one.
    EXPECT_EQ(*second.name(), "movidius_1");
    EXPECT_EQ(second.toString(), "Movidius(" + folder + "/" + graph + ")");
  }
  std::filesystem::remove(folder + "/" + graph);
  // Released here, not during static destruction at exit.
  movidiusNamesLayer = nullptr;
}
