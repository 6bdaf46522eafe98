// Shared by the back-end tests: the library's test build (fake back ends in
// the back-end table) loaded with the real loader, the program's classes
// bound to it, the primitives the tests call directly and the fakes' own
// test primitives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BackendPrimitiveList.h"
#include "hostrt/Value.h"
#include "support/TestHost.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/Primitive.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Tqx.h"
#include "tessel/host/TensorTestSupport.h"

namespace backendtest {

using hostrt::Dyn;
using tessel::Primitive;
using tessel::Tensor;

// The loader of the test build (tests/lib/backends/tessel.so).
inline tessel::LibraryLoader& fakeLoader() {
  static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::testLibDir() + "backends/"));
  return *loader;
}

// The primitives called directly, and the fakes': X(name, signature).
#define BACKENDTEST_PRIMITIVES(X)   \
  BACKEND_PRIMITIVES(X)             \
  X(layCreateCrop, "oiio")          \
  X(layCreateEltwise, "oio")        \
  X(layCreateMaxPool, "oooio")      \
  X(tdLiveTensorCount, "i")         \
  X(fakeTakeLog, "s")               \
  X(fakeLiveBackEnds, "i")          \
  X(fakeBackEndReferences, "i")     \
  X(fakeScript, "ssv")              \
  X(fakeClearScript, "v")           \
  X(fakeLayerTag, "os")

#define BACKENDTEST_DECLARE(NAME, SIG) inline Primitive<SIG> NAME{#NAME};
BACKENDTEST_PRIMITIVES(BACKENDTEST_DECLARE)
#undef BACKENDTEST_DECLARE

// Binds the program's classes and the primitives once, in the program's
// order.
inline void bindTestBuild() {
  static bool done = [] {
    Tensor::initClass(fakeLoader());
    tessel::Tqx::initClass(fakeLoader());
    tessel::initModelClasses(fakeLoader());
#define BACKENDTEST_BIND(NAME, SIG) NAME.bindWith(fakeLoader(), "tessel");
    BACKENDTEST_PRIMITIVES(BACKENDTEST_BIND)
#undef BACKENDTEST_BIND
    return true;
  }();
  (void)done;
}

using tensortest::errorOf;

// Every test starts with an empty log and no script, and must leave no fake
// back end and no tensor alive.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bindTestBuild();
    fakeClearScript();
    fakeTakeLog();
    liveTensors_ = tdLiveTensorCount();
    liveBackEnds_ = fakeLiveBackEnds();
  }
  void TearDown() override {
    fakeClearScript();
    EXPECT_EQ(tdLiveTensorCount(), liveTensors_) << "a tensor was not given back";
    EXPECT_EQ(fakeLiveBackEnds(), liveBackEnds_) << "a back end outlived its holders";
  }

 private:
  int liveTensors_ = 0;
  int liveBackEnds_ = 0;
};

// ---- host values

inline Dyn record(std::initializer_list<std::pair<const char*, Dyn>> fields) {
  Dyn r = hostrt::makeObject();
  for (const auto& [name, value] : fields) hostrt::setField(r, name, value);
  return r;
}

inline Dyn list(std::initializer_list<Dyn> items) {
  Dyn l = hostrt::makeArray();
  for (const Dyn& d : items) hostrt::as<hostrt::ArrayValue>(l)->push(d);
  return l;
}

inline int lengthOf(const Dyn& array) {
  auto* a = hostrt::as<hostrt::ArrayValue>(array);
  return a ? a->length() : -1;
}

inline Dyn at(const Dyn& array, int i) { return hostrt::as<hostrt::ArrayValue>(array)->at(i); }

// The field names of a record, in the order they were set.
inline std::vector<std::string> fieldNames(const Dyn& object) {
  std::vector<std::string> names;
  if (auto* o = hostrt::as<hostrt::ObjectValue>(object))
    for (const auto& [id, value] : o->fields) names.push_back(hostrt::fieldName(id));
  return names;
}

inline std::string text(const Dyn& object, const char* field) {
  return hostrt::toText(hostrt::getField(object, field));
}

// The kind name of a handle ("" for anything else).
inline std::string kindOf(const Dyn& v) {
  auto* o = hostrt::as<hostrt::OpaqueValue>(v);
  return o ? hostrt::kindName(o->kind) : "";
}

}  // namespace backendtest
