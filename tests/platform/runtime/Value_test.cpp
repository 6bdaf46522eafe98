// The program's value model at the native boundary.
#include <gtest/gtest.h>

#include "hostrt/Value.h"

using namespace hostrt;

namespace {
// Shared by the tests that count finaliser runs, so each of them sets it to zero first.
int gFinalised = 0;
void countFinalise(hvalue v) {
  ++gFinalised;
  // The finaliser still sees its value whole.
  auto* resolveKind = reinterpret_cast<int (*)(hvalue)>(resolve("hrt_kind_of"));
  EXPECT_EQ(resolveKind(v), shareKind("Probe"));
}
// Adds the prefix and looks the operation up by name, so op("data_of") resolves "hrt_data_of". The
// cast is unchecked: F must match the operation's real signature, and an unknown name gives a null
// pointer.
template <class F>
F op(const char* name) {
  return reinterpret_cast<F>(resolve((std::string("hrt_") + name).c_str()));
}
}  // namespace

TEST(Values, FinaliserRunsWhenTheLastReferenceGoes) {
  gFinalised = 0;
  Dyn a = makeOpaque(shareKind("Probe"), &gFinalised, &countFinalise);
  Dyn b = a;
  // b still holds a reference, so the count stays at 0 until b is cleared too.
  a = nullptr;
  EXPECT_EQ(gFinalised, 0);
  b = nullptr;
  EXPECT_EQ(gFinalised, 1);
}

// The scope holds both v and w, and kept adds a reference of its own to w. Closing the scope
// therefore finalises only v, for a count of 1, and clearing kept finalises w, for 2.
TEST(Values, ValuesMadeForACallLiveUntilItsScopeCloses) {
  gFinalised = 0;
  auto makeOpaqueOp = op<hvalue (*)(int, void*)>("make_opaque");
  auto setFinaliser = op<void (*)(hvalue, HostFinaliser)>("set_finaliser");
  Dyn kept;
  {
    CallScope scope;
    hvalue v = makeOpaqueOp(shareKind("Probe"), nullptr);
    setFinaliser(v, &countFinalise);
    hvalue w = makeOpaqueOp(shareKind("Probe"), nullptr);
    setFinaliser(w, &countFinalise);
    kept = Dyn(w);
    EXPECT_EQ(gFinalised, 0);
  }
  EXPECT_EQ(gFinalised, 1);
  kept = nullptr;
  EXPECT_EQ(gFinalised, 2);
}

// Kind alone does not identify an array: the int, byte and 16-bit arrays all report hsInt and
// differ in element size, 4, 1 and 2.
TEST(Values, ArraysOfferTheirStorageThroughFields) {
  struct Case {
    Dyn array;
    int kind, size, length;
  } cases[] = {
      {makeTyped<IntArray>({1, 2, 3}), hsInt, 4, 3},       {makeTyped<ByteArrayValue>({1, 2}), hsInt, 1, 2},
      {makeTyped<FloatArray>({1.5f}), hsFloat, 4, 1},      {makeTyped<DoubleArray>({1, 2, 3, 4}), hsFloat, 8, 4},
      {makeTyped<Int16Array>({7}), hsInt, 2, 1},           {makeTyped<BoolArray>({true, false}), hsBool, 1, 2},
      {makeArray(), hsValues, static_cast<int>(sizeof(hvalue)), 0},
  };
  auto dataOf = op<void* (*)(hvalue)>("data_of");
  for (auto& c : cases) {
    CallScope scope;
    EXPECT_EQ(toInt(getField(c.array, HOSTRT_FIELD_STORAGE_KIND)), c.kind);
    EXPECT_EQ(toInt(getField(c.array, HOSTRT_FIELD_ELEMENT_SIZE)), c.size);
    EXPECT_EQ(toInt(getField(c.array, "length")), c.length);
    Dyn storage = getField(c.array, HOSTRT_FIELD_STORAGE);
    // The pointers must be equal, which shows that the storage field exposes the array's own
    // memory and not a copy.
    EXPECT_EQ(dataOf(storage.get()), as<ArrayValue>(c.array)->storage());
  }
  auto ints = op<int* (*)(hvalue)>("array_ints");
  Dyn a = makeTyped<IntArray>({5, 6});
  EXPECT_EQ(ints(a.get())[1], 6);
  // Asking for ints from an array of another element type answers null instead of reinterpreting
  // its storage.
  EXPECT_EQ(ints(makeTyped<FloatArray>({1}).get()), nullptr);
}

TEST(Values, ScalarReadsAndTextForms) {
  // Conversion drops the fraction toward zero, so -2.9 gives -2 and not -3. A number outside the
  // int range, such as 1e300, reads as 0.
  EXPECT_EQ(toInt(makeFloat(-2.9)), -2);
  EXPECT_EQ(toInt(makeFloat(1e300)), 0);
  EXPECT_DOUBLE_EQ(toNumber(makeInt(7)), 7.0);
  EXPECT_EQ(toText(makeFloat(1.5)), "1.5");
  EXPECT_EQ(toText(nullptr), "null");
  EXPECT_EQ(toText(makeTyped<IntArray>({1, 2})), "[1,2]");
  auto wide = op<const wchar_t* (*)(hvalue)>("string_wide");
  Dyn s = makeString("a\xC3\xA9");
  EXPECT_EQ(std::wstring(wide(s.get())), std::wstring(L"a\u00e9"));
}

// The wide reading decodes well-formed UTF-8 only: every byte of a sequence
// that is overlong, a surrogate, beyond U+10FFFF or cut short reads as one
// U+FFFD, so no text reads as a zero, a slash or a dot it does not hold.
TEST(Values, WideReadingRefusesMalformedSequences) {
  auto wide = op<const wchar_t* (*)(hvalue)>("string_wide");
  struct Case {
    const char* what;
    std::string text;
    std::wstring expected;
  };
  const Case cases[] = {
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00e9\u20ac\U0001F600"},
      {"the largest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
      {"overlong zero", "a\xC0\x80" "b", L"a\uFFFD\uFFFD" "b"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"overlong dot in three bytes", "\xE0\x80\xAE", L"\uFFFD\uFFFD\uFFFD"},
      {"overlong in four bytes", "\xF0\x80\x80\xAF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"Latin-1 byte", "caf\xE9", L"caf\uFFFD"},
      {"cut short", "x\xE2\x82", L"x\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    Dyn s = makeString(c.text);
    const wchar_t* chars = wide(s.get());
    ASSERT_NE(chars, nullptr) << c.what;
    // The length comes from the value and not from a terminator, so a zero wrongly decoded inside
    // the text would show up in the comparison instead of ending it early.
    EXPECT_EQ(std::wstring(chars, as<StringValue>(s)->wide().size()), c.expected) << c.what;
  }
}

TEST(Values, BytesRecordsAndBuffers) {
  Dyn bytes = makeBytes({1, 2, 3});
  EXPECT_EQ(toInt(getField(bytes, "length")), 3);
  // The record's "b" field holds the buffer itself, which is what buffer_data takes; a typed array
  // does not count as a buffer.
  Dyn b = getField(bytes, "b");
  auto isBuffer = op<bool (*)(hvalue)>("is_buffer");
  auto data = op<char* (*)(hbuffer)>("buffer_data");
  EXPECT_TRUE(isBuffer(b.get()));
  EXPECT_FALSE(isBuffer(makeTyped<IntArray>({1}).get()));
  EXPECT_EQ(data(b.get())[2], 3);
}

TEST(Values, RaiseThrowsAHostExceptionCarryingTheValue) {
  auto raise = op<void (*)(hvalue)>("raise");
  Dyn msg = makeString("boom");
  try {
    raise(msg.get());
    // Reached only if raise returns, which it must not do.
    ADD_FAILURE();
  } catch (const HostException& e) {
    EXPECT_EQ(e.message(), "boom");
    EXPECT_EQ(e.value(), msg);
  }
}

// Only the outermost enter answers true. Passing that answer to end lets nested code pair its
// calls without closing a region it did not open, while leave closes the region without needing
// the answer.
TEST(Values, BlockingRegionIsPerThreadBookkeeping) {
  auto enter = op<bool (*)()>("blocking_enter");
  auto leave = op<void (*)()>("blocking_leave");
  auto end = op<void (*)(bool)>("blocking_end");
  EXPECT_FALSE(inBlockingRegion());
  bool entered = enter();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(enter());  // already inside
  EXPECT_TRUE(inBlockingRegion());
  end(false);  // an enter that answered no leaves nothing
  EXPECT_TRUE(inBlockingRegion());
  end(entered);
  EXPECT_FALSE(inBlockingRegion());
  enter();
  leave();
  EXPECT_FALSE(inBlockingRegion());
}

TEST(Values, CallsCheckTheirArity) {
  auto call1 = op<hvalue (*)(hvalue, hvalue)>("call1");
  // The first argument is the declared arity. The lambda has two parameters regardless, and the
  // second goes unused here.
  Dyn twice = makeFunction(1, [](const Dyn& a, const Dyn&) { return makeInt(toInt(a) * 2); });
  CallScope scope;
  EXPECT_EQ(toInt(Dyn(call1(twice.get(), makeInt(21).get()))), 42);
  auto call0 = op<hvalue (*)(hvalue)>("call0");
  // Calling a one-argument function with none raises a host exception instead of running it with a
  // missing argument.
  EXPECT_THROW(call0(twice.get()), HostException);
}

TEST(Values, EveryContractOperationIsAnswered) {
// Expands once for each entry in HOSTRT_OPERATIONS, turning the name into a string behind the
// prefix, so an operation added to that list is checked here without further edits.
#define CHECK_OP(ret, name, params, args) EXPECT_NE(resolve(HOSTRT_OPERATION_PREFIX #name), nullptr) << #name;
  HOSTRT_OPERATIONS(CHECK_OP)
#undef CHECK_OP
  EXPECT_EQ(resolve("hrt_no_such_thing"), nullptr);
}

namespace {
// The cast is valid only for opaque values. It prints 1 when the data pointer is set and 0 when it
// is null.
std::string probeText(hvalue v) {
  return "Probe(" + std::to_string(static_cast<OpaqueValue*>(v)->data.load() != nullptr) + ")";
}
}  // namespace

TEST(Values, OpaqueValuesUseTheirTextFormWhenGivenOne) {
  int x = 0;
  Dyn a = makeOpaque(shareKind("Probe"), &x);
  EXPECT_EQ(toText(a), "[opaque Probe]");
  setTextForm(a, &probeText);
  EXPECT_EQ(toText(a), "Probe(1)");
  Dyn list = makeArray();
  as<ArrayValue>(list)->push(a);
  // The array's text uses the text form of its elements, so the custom form shows up inside the
  // brackets as well.
  EXPECT_EQ(toText(list), "[Probe(1)]");
  // Other values have no text form to set.
  Dyn n = makeInt(3);
  // Has no effect on an int, so probeText never receives a value that its cast would misread.
  setTextForm(n, &probeText);
  EXPECT_EQ(toText(n), "3");
}
