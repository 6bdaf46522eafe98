// The library side of the boundary, through a test library built from the
// same machinery and loaded with the real loader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "hostrt/Value.h"
#include "support/TestHost.h"
#include "tessel/host/Primitive.h"

using hostrt::Dyn;
using tessel::Primitive;

namespace {

// These tests call a loaded test library by each of its ways in: typed entries through Primitive,
// boxed entries through testhost::callBoxed, and the raw exports through dlsym. The helpers here
// share one loader, and the handle it returns is what dlsym searches. The count of live probes
// belongs to the library and outlasts a test, so tests read it first and compare against that
// reading. The registration and missing-operation tests build loaders of their own, because they
// depend on what happens while a library is being loaded.
tessel::LibraryLoader& loader() {
  // Created on first use and never deleted, so no static destructor can take the loader away from
  // values that are still alive at exit.
  static auto* l = new tessel::LibraryLoader(testhost::loaderFor(testhost::testLibDir()));
  return *l;
}
void* module() { return loader().module("testprims", "tpEcho__prime"); }

// The signature is a template argument, so it fixes the C++ call type as well as the text the
// library is asked for. The last letter is the result and those before it are the arguments: "did"
// is called with a double and an int and gives a double.
template <tessel::Signature S>
Primitive<S> bound(const char* name) {
  Primitive<S> p(name);
  p.bindWith(loader(), "testprims");
  return p;
}

// The "__prime" export itself, asked with a signature.
Dyn askPrime(const char* name, const char* signature) {
  // The export is a plain C function from signature text to a host value, and dlsym loses that
  // type, so the cast has to match it exactly.
  auto query = reinterpret_cast<hvalue (*)(const char*)>(dlsym(module(), (std::string(name) + "__prime").c_str()));
  EXPECT_NE(query, nullptr);
  // The scope must be open before the query makes its host value. The returned Dyn is built before
  // the scope closes, so the answer is already held by then.
  hostrt::CallScope scope;
  return Dyn(query(signature));
}

}  // namespace

// tpScale takes a double and an int and returns a double. The wrong signatures each miss in
// another way: one letter too many, the result cut off, a wrong result, a wrong first argument,
// and no letters at all. A comparison by prefix would let "di" or "didi" through.
TEST(PrimeExport, AnswersAFunctionValueOnlyForTheExactSignature) {
  struct Case {
    const char* signature;
    bool answers;
  } cases[] = {
      {"did", true}, {"didi", false}, {"di", false}, {"dii", false}, {"iid", false}, {"", false},
  };
  for (const Case& c : cases) {
    Dyn answer = askPrime("tpScale", c.signature);
    if (c.answers) {
      auto* fn = hostrt::as<hostrt::OpaqueValue>(answer);
      // ASSERT rather than EXPECT, because the next lines read through this pointer.
      ASSERT_NE(fn, nullptr) << c.signature;
      EXPECT_EQ(fn->kind, 0x102);
      EXPECT_NE(fn->data.load(), nullptr);
    } else {
      EXPECT_TRUE(answer.isNull()) << c.signature;
    }
  }
}

TEST(PrimeExport, TypedEntriesTakeNativeArguments) {
  EXPECT_EQ(bound<"iii">("tpAdd")(40, 2), 42);
  EXPECT_DOUBLE_EQ(bound<"did">("tpScale")(1.25, 4), 5.0);
  EXPECT_FALSE(bound<"bb">("tpNegate")(true));
  EXPECT_EQ(bound<"ss">("tpUpper")("abc"), "ABC");
  EXPECT_EQ(bound<"si">("tpTextLength")(std::string_view("hello")), 5);
  // The six arguments are weighted 1 to 6, so ones give 1+2+3+4+5+6 = 21, and a dropped argument
  // lowers the sum by its own position.
  EXPECT_EQ(bound<"iiiiiii">("tpSum6")(1, 1, 1, 1, 1, 1), 21);
}

TEST(BoxedExport, ConvertsEachLetter) {
  using hostrt::makeFloat;
  using hostrt::makeInt;
  using hostrt::makeString;
  // The float 4.9 is cut to 4 for an i argument, giving 3 + 4 = 7; rounding would give 8.
  EXPECT_EQ(hostrt::toInt(testhost::callBoxed(module(), "tpAdd__2", {makeInt(3), makeFloat(4.9)})), 7);
  Dyn scaled = testhost::callBoxed(module(), "tpScale__2", {makeInt(3), makeInt(2)});
  // The type is checked apart from the value: 3 * 2 is a whole number, and a d result must still
  // arrive as a float even when both arguments were host ints.
  EXPECT_EQ(scaled.type(), htFloat);
  EXPECT_DOUBLE_EQ(hostrt::toNumber(scaled), 6.0);
  Dyn negated = testhost::callBoxed(module(), "tpNegate__1", {hostrt::makeBool(false)});
  EXPECT_EQ(negated.type(), htBool);
  EXPECT_TRUE(hostrt::toBool(negated));
  EXPECT_EQ(hostrt::toText(testhost::callBoxed(module(), "tpUpper__1", {makeString("xy")})), "XY");
  // A void result reaches the host as null.
  EXPECT_TRUE(testhost::callBoxed(module(), "tpReleaseTensor__1", {nullptr}).isNull());
}

// tpTextLength answers -1 when the character pointer is null and the length otherwise, so -1 shows
// that null arrived as a null pointer and not as an empty text.
TEST(BoxedExport, TextEdges) {
  // Host null as an s argument: length 0 and no characters.
  EXPECT_EQ(hostrt::toInt(testhost::callBoxed(module(), "tpTextLength__1", {nullptr})), -1);
  // An empty text returned reaches the host as null.
  EXPECT_TRUE(testhost::callBoxed(module(), "tpUpper__1", {hostrt::makeString("")}).isNull());
  // Null in takes the same early return in the library as the empty text, so both come back as
  // null.
  EXPECT_TRUE(testhost::callBoxed(module(), "tpUpper__1", {nullptr}).isNull());
}

TEST(BoxedExport, MultReadsExactlyTheSignaturesArgumentsAndIgnoresTheCount) {
  // The __MULT export is not the entry itself but a function returning its address, hence the
  // extra call at the end.
  void* entry = reinterpret_cast<void* (*)()>(dlsym(module(), "tpSum6__MULT"))();
  std::vector<Dyn> values;
  for (int i = 1; i <= 6; ++i) values.push_back(hostrt::makeInt(i));
  std::vector<hvalue> raw;
  // raw only borrows the pointers; values keeps the host values alive and must outlast the calls
  // below.
  for (auto& v : values) raw.push_back(v.get());
  hostrt::CallScope scope;
  // The signature "iiiiiii" has six argument letters, so six values are read whatever the count
  // says. The array must therefore hold six even when the count passed is 0.
  for (int count : {0, 6, 1000}) {
    Dyn r(reinterpret_cast<hvalue (*)(hvalue*, int)>(entry)(raw.data(), count));
    // Each value equals its weight, so the sum is 91 only if the arguments arrive in order.
    EXPECT_EQ(hostrt::toInt(r), 1 + 4 + 9 + 16 + 25 + 36) << count;
  }
}

TEST(BoxedExport, AllHostValueSignatureForwardsToTheTypedEntry) {
  void* boxed = reinterpret_cast<void* (*)()>(dlsym(module(), "tpEcho__1"))();
  Dyn answer = askPrime("tpEcho", "oo");
  // When every letter is o there is nothing to convert, so the boxed export and the typed answer
  // must be the very same address, with no wrapper between them.
  EXPECT_EQ(boxed, hostrt::as<hostrt::OpaqueValue>(answer)->data.load());
}

TEST(Failures, NativeExceptionsReachTheHostWithTheirMessage) {
  auto failNative = bound<"iv">("tpFailNative");
  struct Case {
    int which;
    const char* message;
  } cases[] = {{0, "std::bad_alloc"}, {1, "logic text"}, {2, "runtime text"}};
  for (const Case& c : cases) {
    try {
      // A typed call reports the failure as tessel::Error, while the boxed call below raises the
      // host's own exception; the text has to survive both routes.
      failNative(c.which);
      ADD_FAILURE() << "no failure";
    } catch (const tessel::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The boxed entry converts the same way.
    try {
      testhost::callBoxed(module(), "tpFailNative__1", {hostrt::makeInt(c.which)});
      ADD_FAILURE() << "no failure";
    } catch (const hostrt::HostException& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(Failures, ThrowToHostLeavesTheBlockingRegionAndDropsNativeReferences) {
  auto make = bound<"o">("tpMakeProbe");
  auto live = bound<"i">("tpLiveProbes");
  auto refs = bound<"oi">("tpProbeRefs");
  // Taken before the probe is made, so the last check can tell that this probe was destroyed,
  // whatever other tests left alive.
  int before = live();
  Dyn probe = make();
  EXPECT_EQ(refs(probe), 1);
  try {
    // The primitive takes a second reference and enters the blocking region before it fails, so
    // both have to be undone on the way out.
    bound<"ov">("tpHoldAndThrow")(probe);
    ADD_FAILURE() << "no failure";
  } catch (const tessel::Error& e) {
    EXPECT_STREQ(e.what(), "held");
  }
  EXPECT_FALSE(hostrt::inBlockingRegion());
  EXPECT_EQ(refs(probe), 1);  // the native stack's reference is gone
  probe = nullptr;            // the finaliser drops the handle's reference
  EXPECT_EQ(live(), before);
}

TEST(Handles, KindChecksRaiseTheKindsMessage) {
  Dyn layer = bound<"o">("tpMakeProbeLayer")();
  Dyn tensor = bound<"o">("tpMakeProbe")();
  auto check = bound<"oii">("tpCheckKind");
  struct Case {
    int kind;
    const char* message;
  } cases[] = {{1, "object not a tensor"}, {2, "object not a layer"},          {3, "object not a model"},
               {4, "object not a device"}, {5, "object not a ocl platform"}, {6, "object not an accelerator"}};
  for (const Case& c : cases) {
    // A tensor is the wrong kind for all cases but the first, where a layer stands in.
    const Dyn& wrong = c.kind == 1 ? layer : tensor;
    try {
      check(wrong, c.kind);
      ADD_FAILURE() << c.message;
    } catch (const tessel::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    try {
      // A plain integer is no handle at all and must give the same message as a handle of another
      // kind.
      check(hostrt::makeInt(3), c.kind);
      ADD_FAILURE() << c.message;
    } catch (const tessel::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(check(tensor, 1), 1);
  EXPECT_EQ(check(layer, 2), 1);
}

TEST(Handles, AWrappedHandleOwnsOneReferenceAndItsFinaliserReleasesIt) {
  auto live = bound<"i">("tpLiveProbes");
  int before = live();
  {
    Dyn probe = bound<"o">("tpMakeProbe")();
    EXPECT_EQ(bound<"oi">("tpProbeRefs")(probe), 1);
    // Exactly one more object is alive while the host holds the handle; leaving the block drops
    // the last host reference.
    EXPECT_EQ(live(), before + 1);
  }
  EXPECT_EQ(live(), before);
  // A null reference answers host null and attaches nothing.
  EXPECT_TRUE(bound<"o">("tpMakeNone")().isNull());
}

TEST(Handles, ReleaseRulesAndReleasedHandlesAreUnusable) {
  auto releaseTensor = bound<"ov">("tpReleaseTensor");
  auto releaseLayer = bound<"ov">("tpReleaseLayer");
  auto live = bound<"i">("tpLiveProbes");
  int before = live();
  Dyn tensor = bound<"o">("tpMakeProbe")();
  Dyn layer = bound<"o">("tpMakeProbeLayer")();

  releaseTensor(nullptr);  // ignored
  releaseTensor(layer);    // another kind: ignored
  releaseLayer(nullptr);   // ignored
  // The two families differ: releaseTensor returns quietly on another kind, while releaseLayer
  // checks the kind and raises.
  EXPECT_THROW(releaseLayer(tensor), tessel::Error);
  // Still two more than at the start, so none of the four calls above released anything.
  EXPECT_EQ(live(), before + 2);

  releaseTensor(tensor);
  EXPECT_EQ(live(), before + 1);
  releaseTensor(tensor);  // a second release finds no address and does nothing
  try {
    // After its release the handle no longer passes the kind check, so the failure reads as a
    // wrong kind.
    bound<"oi">("tpProbeRefs")(tensor);
    ADD_FAILURE() << "a released handle was usable";
  } catch (const tessel::Error& e) {
    EXPECT_STREQ(e.what(), "object not a tensor");
  }
  releaseLayer(layer);
  EXPECT_EQ(live(), before);
  tensor = nullptr;  // no finaliser is left to run
  layer = nullptr;
  // A finaliser still attached would release the same object a second time, and the count would no
  // longer match.
  EXPECT_EQ(live(), before);
}

TEST(Registration, KindsThenFieldsInTheListedOrder) {
  // The log must be emptied before the library is loaded, since loading is what fills it.
  hostrt::clearRegistrationLog();
  // The shared loader may have loaded the library already and would not run its initialiser again;
  // a new loader does.
  tessel::LibraryLoader fresh = testhost::loaderFor(testhost::testLibDir());
  fresh.module("testprims", "tpEcho__prime");
  std::vector<std::string> expected = {"kind:data",      "kind:Tensor",      "kind:Layer",
                                       "kind:Model",     "kind:oclDevice",   "kind:oclPlatform",
                                       "kind:Accelerator"};
  for (const char* f : {"name", "type", "length", HOSTRT_FIELD_STORAGE_KIND, HOSTRT_FIELD_ELEMENT_SIZE,
                        HOSTRT_FIELD_STORAGE, "resultBuffer", "x", "y", "w", "h", "classId", "prob", "id", "count",
                        "x0", "y0", "x1", "y1", "angle", "corners", "cx", "cy", "major", "minor", "m00", "m01",
                        "m10", "m11", "tx", "ty", "value"})
    expected.push_back(std::string("field:") + f);
  // The whole list is compared, so an extra, missing or moved entry fails. The order matters
  // because the library's own numbers are positions in it.
  EXPECT_EQ(hostrt::registrationLog(), expected);
  // The library holds the host's numbers for them.
  Primitive<"ii"> kindNumber("tpKindNumber");
  kindNumber.bindWith(fresh, "testprims");
  // Positions count from zero: "data" is 0 and "Tensor" is 1.
  EXPECT_EQ(kindNumber(1), hostrt::shareKind("Tensor"));
  Primitive<"ii"> fieldNumber("tpFieldNumber");
  fieldNumber.bindWith(fresh, "testprims");
  // In the field list "name" is 0 and "resultBuffer" is 6, which makes "x" number 7.
  EXPECT_EQ(fieldNumber(7), hostrt::fieldId("x"));
}

TEST(HostOperations, AMissingOperationEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto withoutFloats = [] {
    tessel::LibraryLoader::Platform platform = tessel::LibraryLoader::systemPlatform();
    // Hides a single host operation and passes every other name on to the real resolver.
    platform.resolver = [](const char* name) -> void* {
      return std::string(name) == "hrt_make_float" ? nullptr : hostrt::resolve(name);
    };
    tessel::LibraryLoader l(platform, testhost::testLibDir());
    l.pushSearchFolder(testhost::testLibDir());
    void* m = l.module("testprims_partial", "tpHalf__prime");
    // tpHalf returns a double, which the boxed entry has to hand back as a host float, and that
    // needs the hidden operation.
    testhost::callBoxed(m, "tpHalf__1", {hostrt::makeFloat(3)});
  };
  // The lambda must run inside EXPECT_EXIT, because it ends the process; the text is matched
  // against the child's standard error.
  EXPECT_EXIT(withoutFloats(), testing::ExitedWithCode(1), "Could not find function:hrt_make_float");
}
