// The compute back-end menu over synthetic device lists (and once over the
// built library's): its items, what each choice makes, the mark, failures.

#include <gtest/gtest.h>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/MenuTesting.h"
#include "pnd/NNUtils.h"
#include "support/DynValues.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/TensorTestSupport.h"
#include "tessel/host/Tqx.h"
#include "tests/pnd/shell/SpyShell.h"

namespace pnd::testing {
namespace {

using hostrt::Dyn;
using tessel::Accelerator;

using testsupport::list;
using testsupport::record;

Dyn device(const char* name, int id) { return record({{"name", hostrt::makeString(name)}, {"id", hostrt::makeInt(id)}}); }
Dyn platform(const char* name, Dyn devices) {
  return record({{"name", hostrt::makeString(name)}, {"devices", std::move(devices)}});
}
std::string text(const Dyn& r, const char* field) { return hostrt::toText(hostrt::getField(r, field)); }

// A back end that says what it was made from.
struct Made : Accelerator {
  explicit Made(std::string what) : what(std::move(what)) {}
  std::string toString() const override { return what; }
  std::string what;
};

// Device lists as given; contexts named by platform, device name and id.
Accelerator::Source synthetic(Dyn platforms, Dyn cuda, bool failCuda = false) {
  Accelerator::Source s;
  s.oclPlatforms = [platforms] { return platforms; };
  s.cudaDevices = [cuda] { return cuda; };
  s.cldnnDevices = [] { return list({}); };
  s.makeCl = [](const Dyn& p, const Dyn& d) {
    return std::make_shared<Made>("cl " + text(p, "name") + " " + text(d, "name") + "#" + text(d, "id"));
  };
  s.makeCuda = [failCuda](const Dyn& d) -> std::shared_ptr<Accelerator> {
    if (failCuda) throw std::runtime_error("cudaCreateContext - no driver");
    return std::make_shared<Made>("cuda " + text(d, "name"));
  };
  return s;
}

class BackendTest : public SpyShellTest {
 protected:
  void SetUp() override {
    SpyShellTest::SetUp();
    NNUtils::setAccelerator(nullptr);
  }
  void TearDown() override {
    NNUtils::setAccelerator(nullptr);
    SpyShellTest::TearDown();
  }
  // The back-end group on a menu of its own, made from these lists.
  gm2d::MenuItemRef build(const Accelerator::Source& source) {
    buildSpy(categories({"a"}));
    shell->acceleratorSource = source;
    menu = gm2d::MenuItem::create("Process");
    shell->createAcceleratorMenu(menu);
    shell->menuBar()->add(menu);
    return menu;
  }
  std::string backEnd() const {
    auto a = NNUtils::getAccelerator();
    return a ? a->toString() : "processor";
  }
  std::string marked() const {
    auto item = shell->acceleratorGroup->checkedItem();
    return item ? item->text : "none";
  }
  gm2d::MenuItemRef item(size_t index) const { return menu->items().at(index); }
  gm2d::MenuItemRef menu;
};

TEST_F(BackendTest, ItemsFollowTheDeviceLists) {
  struct Case {
    const char* name;
    Dyn platforms, cuda;
    std::string menu;
  };
  const Case cases[] = {
      {"no devices", list({}), list({}), "Process\n  ----\n  CPU Mode  [ ]\n"},
      {"a platform without devices", list({platform("P0", list({}))}), list({}), "Process\n  ----\n  CPU Mode  [ ]\n"},
      {"devices of two platforms, then CUDA",
       list({platform("P0", list({device("Iris", 0)})), platform("P1", list({})),
             platform("P2", list({device("GeForce", 1)}))}),
       list({device("Tesla", 0)}),
       "Process\n  ----\n  CPU Mode  [ ]\n  Iris  [ ]\n  GeForce  [ ]\n  CuDNN:Tesla  [ ]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(synthetic(c.platforms, c.cuda));
    EXPECT_EQ(gm2d::describeMenu(*menu), c.menu);
    dropShell();
  }
}

// Each item makes the very device it was made for, also under one name; the
// mark follows the choice and is on nothing after start-up.
TEST_F(BackendTest, ChoicesMakeFreshContextsForTheirOwnDevice) {
  setArgs({"-coreml"});  // the command line chose a back end
  build(synthetic(list({platform("P", list({device("GeForce", 0), device("GeForce", 1)}))}),
                  list({device("Tesla", 7)})));
  EXPECT_NE(backEnd(), "processor");
  EXPECT_EQ(marked(), "none");

  ASSERT_TRUE(shell->menuBar()->invoke("Process/CPU Mode"));
  item(3)->choose();  // the second "GeForce"
  EXPECT_EQ(backEnd(), "cl P GeForce#1");
  EXPECT_EQ(shell->acceleratorGroup->checkedItem(), item(3));
  const auto first = NNUtils::getAccelerator();
  item(3)->choose();
  EXPECT_NE(NNUtils::getAccelerator(), first);  // chosen again: a fresh context
  item(2)->choose();
  EXPECT_EQ(backEnd(), "cl P GeForce#0");
  item(4)->choose();
  EXPECT_EQ(backEnd(), "cuda Tesla");
  EXPECT_EQ(marked(), "CuDNN:Tesla");
}

// "CPU Mode" makes the processor the back end again, with its trace.
TEST_F(BackendTest, CpuModeReturnsToTheProcessor) {
  tensortest::bindLibrary();
  build(synthetic(list({}), list({device("Tesla", 0)})));
  item(2)->choose();
  EXPECT_EQ(backEnd(), "cuda Tesla");
  EXPECT_EQ(shell->getMaxThreads(), tessel::Tqx::getNativeThreadCount());
  traces.clear();
  item(1)->choose();
  EXPECT_TRUE(traced("CPU Mode"));
  EXPECT_EQ(backEnd(), "processor");
  EXPECT_EQ(shell->getMaxThreads(), 1);
  EXPECT_EQ(marked(), "CPU Mode");
}

// A context that cannot be made: the failure dialog, the back end in force
// stays and the mark goes back to the last good choice (or none).
TEST_F(BackendTest, FailedChoiceRestoresTheMarkAndReportsTheFailure) {
  build(synthetic(list({platform("P", list({device("Iris", 0)}))}), list({device("Tesla", 0)}), true));
  item(3)->choose();
  EXPECT_EQ(marked(), "none");
  EXPECT_EQ(backEnd(), "processor");
  ASSERT_TRUE(gm2d::currentDialog());
  EXPECT_EQ(gm2d::currentDialog()->title(), "An Error Has Occurred");
  gm2d::closeAllDialogs();

  item(2)->choose();
  EXPECT_EQ(backEnd(), "cl P Iris#0");
  item(3)->choose();
  EXPECT_EQ(marked(), "Iris");
  EXPECT_EQ(backEnd(), "cl P Iris#0");
}

// A runtime that fails while listing its devices (a device it counts but
// cannot describe) offers no items; the menu is still built, with the
// other list's devices, so the program starts and runs on the rest.
TEST_F(BackendTest, AListingThatFailsOffersNoItemsAndTheMenuIsStillBuilt) {
  struct Case {
    const char* name;
    bool openclFails, cudaFails;
    std::string menu, failure;
  };
  const Case cases[] = {
      {"CUDA", false, true, "Process\n  ----\n  CPU Mode  [ ]\n  Iris  [ ]\n", "CUDA Error @ 999 gdi: unknown error"},
      {"OpenCL", true, false, "Process\n  ----\n  CPU Mode  [ ]\n  CuDNN:Tesla  [ ]\n", "oclGetPlatforms - fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accelerator::Source s = synthetic(list({platform("P", list({device("Iris", 0)}))}), list({device("Tesla", 0)}));
    const std::string failure = c.failure;
    if (c.openclFails) s.oclPlatforms = [failure]() -> Dyn { throw std::runtime_error(failure); };
    if (c.cudaFails) s.cudaDevices = [failure]() -> Dyn { throw std::runtime_error(failure); };
    traces.clear();
    ASSERT_NO_THROW(build(s));
    EXPECT_EQ(gm2d::describeMenu(*menu), c.menu);
    EXPECT_TRUE(traced(std::string(c.name) + " devices not offered: " + c.failure));
    item(2)->choose();
    EXPECT_NE(backEnd(), "processor");
    dropShell();
  }
}

// The built library has no GPU back end yet: its lists are empty.
TEST_F(BackendTest, TheLibrarysListsGiveCpuModeAlone) {
  static const bool bound = [] {
    tensortest::bindLibrary();
    tessel::initModelClasses(tensortest::libraryLoader());
    return true;
  }();
  ASSERT_TRUE(bound);
  build(Accelerator::Source::library());
  EXPECT_EQ(gm2d::describeMenu(*menu), "Process\n  ----\n  CPU Mode  [ ]\n");
}

}  // namespace
}  // namespace pnd::testing
