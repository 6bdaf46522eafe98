// The tensor container: layout, round trips and damaged input.
#include "tessel/host/Io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TensorTestSupport.h"
#include "platform/io/BytesOutput.h"
#include "platform/json/Json.h"
#include "tessel/host/DataType.h"

namespace {

using namespace tensortest;
using tessel::DataType;
using tessel::Io;

// Tests the container from both sides: some encode values with Io and walk the resulting bytes
// with Reader, others build bytes with container(), by hand or from a fixture file and decode
// them. Layout checks compare integers and blobs field by field; round trips compare type, shape
// and values, and check with == that decoding made new tensors. Damaged input is run inside
// failure(), which turns the exception into text that can be compared. The class adds nothing to
// LibraryTest and gives these tests a name of their own.
class IoTest : public LibraryTest {};

// Any failure's message ("" when none).
template <class F>
std::string failure(F&& f) {
  // Catches std::exception and what derives from it; anything else goes on to the test framework.
  // A success and an exception with an empty message both give "".
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Steps through a container by moving pos past each field it reads. It holds a reference, so the
// vector must outlive it, and the caller must know that enough bytes remain, since nothing here
// compares pos with the size.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t pos = 0;
  int32_t i32() {
    int32_t v;
    // Copied rather than read through a cast pointer: after a JSON text of arbitrary length the
    // next integer may lie at an unaligned address.
    std::memcpy(&v, b.data() + pos, 4);
    pos += 4;
    return v;
  }
  std::string text(size_t n) {
    std::string s(reinterpret_cast<const char*>(b.data() + pos), n);
    pos += n;
    return s;
  }
};

// A container by hand, in the settled layout.
std::vector<uint8_t> container(const std::string& json, const std::vector<std::vector<uint8_t>>& blobs,
                               int32_t version = 1, int32_t reserved = 0, const std::string& dataMagic = "tqxd") {
  // With a JSON text of L bytes the fields lie at fixed places: version at 4, JSON length at 8,
  // JSON at 12, reserved at 12 + L, data magic at 16 + L, blob count at 20 + L, and the first
  // (reserved, size) pair at 24 + L. The damage test computes its positions from this order.
  corvane::io::BytesOutput out;
  out.writeString("tqio");
  out.writeInt32(version);
  // size() counts bytes, not characters, which is what the length field must hold once the text
  // has non-ASCII characters.
  out.writeInt32(static_cast<int32_t>(json.size()));
  out.writeString(json);
  out.writeInt32(reserved);
  out.writeString(dataMagic);
  out.writeInt32(static_cast<int32_t>(blobs.size()));
  // All pairs come first, then all blobs in the same order. The one reserved argument fills the
  // header field and each pair alike.
  for (const auto& b : blobs) {
    out.writeInt32(reserved);
    out.writeInt32(static_cast<int32_t>(b.size()));
  }
  for (const auto& b : blobs) out.writeBytes(b.data(), b.size());
  return out.take();
}

Dyn decode(const std::vector<uint8_t>& bytes) { return Io::decodeBytes(nme::ByteArray(bytes)); }

// Copies the floats as they lie in memory, 4 bytes each, so six values give the 24 bytes that
// kRecord's shape needs.
std::vector<uint8_t> floatBytes(std::vector<float> v) {
  std::vector<uint8_t> b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Shape [2,3] of Float32 needs a blob of 2 * 3 * 4 = 24 bytes. The damage test also uses this
// text's length to find the fields behind it.
const std::string kRecord = R"({"_tensor_":true,"dataId":0,"type":"Float32","shape":[2,3]})";

// Sets the fields in the order they are listed. A default-constructed Dyn as a value stands for
// null.
Dyn record(std::initializer_list<std::pair<const char*, Dyn>> members) {
  Dyn o = hostrt::makeObject();
  for (const auto& [name, v] : members) hostrt::setField(o, name, v);
  return o;
}

Dyn list(std::initializer_list<Dyn> items) {
  Dyn a = hostrt::makeArray();
  for (const Dyn& v : items) hostrt::as<hostrt::ArrayValue>(a)->push(v);
  return a;
}

// The value must hold an array, because the result of as<> is used without a check.
Dyn at(const Dyn& l, int i) { return hostrt::as<hostrt::ArrayValue>(l)->at(i); }

TEST_F(IoTest, OneTensorHasTheDocumentedLayoutAndComesBackAsANewEqualTensor) {
  Tensor t = f32({1, 2, 3, 4, 5, 6}, {2, 3});
  const nme::ByteArray bytes = Io::encode(t.handle());
  Reader r{bytes.bytes};
  EXPECT_EQ(r.text(4), "tqio");
  EXPECT_EQ(r.i32(), 1);
  // The JSON text has no terminator, so its length has to be read before the text itself.
  const int32_t length = r.i32();
  const std::string json = r.text(static_cast<size_t>(length));
  EXPECT_EQ(json,
            "{\n \"_tensor_\": true,\n \"dataId\": 0,\n \"type\": \"Float32\",\n \"shape\": [\n  2,\n  3\n ]\n}");
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.text(4), "tqxd");
  EXPECT_EQ(r.i32(), 1);
  EXPECT_EQ(r.i32(), 0);
  // Six Float32 elements of 4 bytes each.
  EXPECT_EQ(r.i32(), 24);
  // Takes everything from the reader's position to the end, so extra bytes after the blob would
  // fail here as well as wrong ones.
  EXPECT_EQ(std::vector<uint8_t>(bytes.bytes.begin() + static_cast<std::ptrdiff_t>(r.pos), bytes.bytes.end()),
            floatBytes({1, 2, 3, 4, 5, 6}));

  Tensor back = Tensor::fromHandle(Io::decodeBytes(bytes));
  // The values are equal further down, yet the handles are not: == tells whether two handles are
  // the same tensor, not whether their contents match.
  EXPECT_FALSE(back == t);
  EXPECT_EQ(back.type(), DataType::Float32);
  EXPECT_EQ(back.shape(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(values(back), values(t));
}

TEST_F(IoTest, AContainerSpelledOutByteByByteDecodes) {
  // Members in another order than the writer's; a two-byte character in a
  // text member (the JSON length counts bytes).
  const std::string json =
      R"({"name": "\u00e9é", "t": {"shape": [3], "type": "Int16", "dataId": 0, "_tensor_": true}})";
  // The hand-written length field below puts the whole length in its lowest byte and zeros in the
  // other three, which holds only up to 255.
  ASSERT_LT(json.size(), 256u);
  std::vector<uint8_t> bytes = {'t', 'q', 'i', 'o', 1, 0, 0, 0, static_cast<uint8_t>(json.size()), 0, 0, 0};
  bytes.insert(bytes.end(), json.begin(), json.end());
  // In order: the reserved 0, the data magic, a count of 1, the pair (0, 6) and six blob bytes.
  // Read as little-endian Int16 these are 0x0001 = 1, 0xFFFE = -2 and 0x0102 = 258.
  const std::vector<uint8_t> tail = {0, 0, 0, 0, 't', 'q', 'x', 'd', 1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0,
                                     0x01, 0x00, 0xFE, 0xFF, 0x02, 0x01};
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  EXPECT_EQ(container(json, {{0x01, 0x00, 0xFE, 0xFF, 0x02, 0x01}}), bytes);  // the helper writes the same

  Dyn v = decode(bytes);
  // The name holds the same character twice, once as a JSON escape and once as raw UTF-8; both
  // must come out alike.
  EXPECT_EQ(hostrt::toText(hostrt::getField(v, "name")), "\u00e9\u00e9");
  Tensor t = Tensor::fromHandle(hostrt::getField(v, "t"));
  EXPECT_EQ(t.toString(), "Tensor([3] x Int16)");
  EXPECT_EQ(values(t), (std::vector<double>{1, -2, 258}));
}

TEST_F(IoTest, EveryTypeNameReadsItsBlobAsLittleEndianElements) {
  // One name as it may stand in a record, a blob of two elements, and the text and values expected
  // from them.
  struct Case {
    const char* type;
    std::vector<uint8_t> blob;
    const char* text;
    std::vector<double> values;
  };
  // The bytes are picked so that a wrong order, width or sign changes the result. For "int", 01 02
  // 03 04 must give 0x04030201; for "UInt32", 00 00 00 80 must give 2147483648 and not a negative
  // number; for "Float16", 00 3C is 0x3C00 = 1 and 01 80 is 0x8001, the negative of the smallest
  // subnormal, 2^-24.
  const std::vector<Case> cases = {
      {"Int8", {0xFF, 0x7F}, "Tensor([2] x Int8)", {-1, 127}},
      {"int8", {0x80, 0x01}, "Tensor([2] x Int8)", {-128, 1}},
      {"uint8", {200, 255}, "Tensor([2] x UInt8)", {200, 255}},
      {"short", {0x00, 0x80, 0xFF, 0x7F}, "Tensor([2] x Int16)", {-32768, 32767}},
      {"ushort", {0x34, 0x12, 0xFF, 0xFF}, "Tensor([2] x UInt16)", {0x1234, 65535}},
      {"int", {0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}, "Tensor([2] x Int32)", {-2, 0x04030201}},
      {"UInt32", {0, 0, 0, 0x80, 1, 0, 0, 0}, "Tensor([2] x UInt32)", {2147483648.0, 1}},
      {"int64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0, 0, 0}, "Tensor([2] x Int64)",
       {-1, 256}},
      {"UInt64", {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, "Tensor([2] x UInt64)", {4294967296.0, 2}},
      {"float32", {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0}, "Tensor([2] x Float32)", {1, -2}},
      {"double", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, "Tensor([2] x Float64)", {1.5, -1}},
      // The writer's name of a half-precision tensor.
      {"Float16", {0x00, 0x3C, 0x01, 0x80}, "Tensor([2] x Float16)", {1, -std::ldexp(1.0, -24)}},
  };
  for (const Case& c : cases) {
    const std::string json = std::string(R"({"_tensor_":true,"dataId":0,"type":")") + c.type + R"(","shape":[2]})";
    Tensor t = Tensor::fromHandle(decode(container(json, {c.blob})));
    EXPECT_EQ(t.toString(), c.text) << c.type;
    EXPECT_EQ(values(t), c.values) << c.type;
  }
  // The text and boolean names are known names but no tensor element type.
  for (const char* type : {"Boolean", "bool", "AsciiString"}) {
    const std::string json = std::string(R"({"_tensor_":true,"dataId":0,"type":")") + type + R"(","shape":[2]})";
    // The message must be the one about the type, not one about the length of the blob.
    EXPECT_EQ(failure([&] { decode(container(json, {{1, 0}})); }), "Could not determine tensor type") << type;
  }
}

// Containers laid out field by field by a separate writer
// (tools/tqxfixtures/make_containers.py).
std::vector<uint8_t> fixture(const char* name) {
  const std::filesystem::path path = std::filesystem::path(HOST_TQX_DATA) / name;
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  // A file that cannot be opened gives an empty vector instead of an exception, so a caller that
  // wants a clear failure has to test for it, as the test of every type does.
  if (!f) return {};
  std::vector<uint8_t> bytes;
  // c is an int because fgetc returns EOF outside the range of a byte; stored in a char, a 0xFF
  // byte in the file could be taken for the end.
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

// Gives the raw element bytes. Comparing these instead of values matters for NaN, which is unequal
// to itself, and for -0, which equals 0.
std::vector<uint8_t> bytesOf(const Tensor& t) {
  return hostrt::as<hostrt::ByteArrayValue>(hostrt::getField(t.getBytes(), "b"))->items;
}

TEST_F(IoTest, ContainersWrittenElsewhereReadAndWriteBackByteForByte) {
  const std::vector<uint8_t> file = fixture("every_type.tqx");
  ASSERT_FALSE(file.empty());
  const Dyn value = decode(file);
  auto* tensors = hostrt::as<hostrt::ValueArray>(value);
  ASSERT_NE(tensors, nullptr);
  // Each tensor holds its blob's bytes exactly: NaN payloads, -0 and the
  // half-precision subnormals included.
  Reader r{file};
  r.pos = 8;
  // The right side is evaluated first, so the 4 bytes that i32() steps over are already in pos
  // when the sum is added. With a JSON length of 100, pos goes from 8 to 12 and then to 12 + 100 +
  // 8 = 120, past the reserved field and the data magic to the blob count.
  r.pos += static_cast<size_t>(r.i32()) + 8;
  ASSERT_EQ(r.i32(), 11);
  // The pairs all stand before the first blob, so the sizes are collected now and used once pos
  // has reached the blobs.
  std::vector<int32_t> sizes;
  for (int k = 0; k < 11; ++k) {
    EXPECT_EQ(r.i32(), 0);
    sizes.push_back(r.i32());
  }
  // Listed in the order of the tensors in the file, which is also the order of the blobs that the
  // loop steps through.
  const char* texts[] = {"Tensor([2,3] x Int8)",    "Tensor([2,3] x UInt8)",  "Tensor([2,3] x Int16)",
                         "Tensor([2,3] x UInt16)",  "Tensor([2,3] x Int32)",  "Tensor([2,3] x UInt32)",
                         "Tensor([2,3] x Int64)",   "Tensor([2,3] x UInt64)", "Tensor([3,4] x Float16)",
                         "Tensor([2,5] x Float32)", "Tensor([5,2] x Float64)"};
  ASSERT_EQ(tensors->length(), 11);
  for (int k = 0; k < 11; ++k) {
    Tensor t = Tensor::fromHandle(tensors->at(k));
    EXPECT_EQ(t.toString(), texts[k]);
    const auto from = file.begin() + static_cast<std::ptrdiff_t>(r.pos);
    EXPECT_EQ(bytesOf(t), std::vector<uint8_t>(from, from + sizes[static_cast<size_t>(k)])) << texts[k];
    r.pos += static_cast<size_t>(sizes[static_cast<size_t>(k)]);
  }
  // The last blob must end exactly where the file does.
  EXPECT_EQ(r.pos, file.size());
  // Stricter than equal values: the JSON text, the numbering of the blobs and the order of the
  // pairs must all match the file.
  EXPECT_EQ(Io::encode(value).bytes, file);

  // A sample of the values as the program reads them.
  const Tensor u64 = Tensor::fromHandle(tensors->at(7)), f16 = Tensor::fromHandle(tensors->at(8));
  EXPECT_EQ(u64.at(3), 9223372036854775808.0);
  // This is 2^64, which no UInt64 can hold. at() gives a double, and the largest element, 2^64 -
  // 1, rounds up to it.
  EXPECT_EQ(u64.at(5), 18446744073709551616.0);
  EXPECT_EQ(f16.at(2), std::ldexp(1.0, -24));
  // The largest half-precision subnormal; the line above has the smallest, and 65504 below is the
  // largest finite value.
  EXPECT_EQ(f16.at(3), std::ldexp(1023.0, -24));
  EXPECT_EQ(f16.at(5), 65504.0);
  EXPECT_TRUE(std::isnan(f16.at(9)));
  // Needs signbit because -0 compares equal to 0.
  EXPECT_TRUE(std::signbit(f16.at(1)));
}

TEST_F(IoTest, ContainersWrittenElsewhereKeepTheirShapesAndSharedBlobs) {
  const Dyn value = decode(fixture("one_of_each_shape.tqx"));
  const Tensor single = Tensor::fromHandle(hostrt::getField(value, "single"));
  const Tensor five = Tensor::fromHandle(hostrt::getField(value, "five"));
  const Dyn twice = hostrt::getField(value, "twice");
  EXPECT_EQ(single.toString(), "Tensor([1] x Float32)");
  EXPECT_EQ(values(single), (std::vector<double>{-2.5}));
  EXPECT_EQ(five.toString(), "Tensor([2,1,3,1,2] x Int16)");
  // The indices are the last ones on each axis of [2,1,3,1,2], so this is the last of 12 elements.
  EXPECT_EQ(five.get(1, 0, 2, 0, 1), 11);
  const Tensor a = Tensor::fromHandle(at(twice, 0)), b = Tensor::fromHandle(at(twice, 1));
  // Both entries hold the same numbers, but each record must become a tensor of its own.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(values(a), (std::vector<double>{1, -2}));
  EXPECT_EQ(values(b), (std::vector<double>{1, -2}));
}

TEST_F(IoTest, TensorsWithoutElementsReadBack) {
  // The library's tensors may have an axis of length 0; the writer writes
  // them with their shape and a blob of no bytes.
  Tensor flat = Tensor::create(ints({}), DataType::Float64);
  Tensor wide = Tensor::create(ints({}), DataType::UInt8);
  // Allowed on a tensor of no elements because 3 * 0 * 2 is also 0.
  wide.setShape(ints({3, 0, 2}));
  const nme::ByteArray bytes = Io::encode(record({{"flat", flat.handle()}, {"wide", wide.handle()}}));
  const Dyn back = Io::decodeBytes(bytes);
  const Tensor flatBack = Tensor::fromHandle(hostrt::getField(back, "flat"));
  const Tensor wideBack = Tensor::fromHandle(hostrt::getField(back, "wide"));
  EXPECT_EQ(flatBack.toString(), "Tensor([0] x Float64)");
  EXPECT_EQ(wideBack.toString(), "Tensor([3,0,2] x UInt8)");
  // Encoding the decoded value again must give the same bytes, so neither shape nor type may be
  // lost on the way.
  EXPECT_EQ(Io::encode(back).bytes, bytes.bytes);

  // The same from records spelled out, with or without a blob; a negative
  // axis still fails, and so does an element type without a size.
  struct Case {
    const char* shape;
    const char* type;
    bool withBlob;
    const char* text;  // or the failure
  } cases[] = {
      {"[0]", "Int16", true, "Tensor([0] x Int16)"},
      {"[2,0]", "Float16", false, "Tensor([2,0] x Float16)"},
      {"[0,-1]", "Int16", true, "Shape has a negative dimension"},
      {"[0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,"
       "1,1,1,1,1,1,1,1,1,1,1,1]",
       "Int16", true, "Invalid shape length"},
      {"[0]", "Boolean", true, "Could not determine tensor type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " " + c.type);
    // The container holds one empty blob in each case. dataId 0 names it, while dataId 5 lies
    // beyond it and stands for a record without a blob.
    const std::string json = std::string(R"({"_tensor_":true,"dataId":)") + (c.withBlob ? "0" : "5") +
                             R"(,"type":")" + c.type + R"(","shape":)" + c.shape + "}";
    std::string text;
    const std::string message = failure([&] { text = Tensor::fromHandle(decode(container(json, {{}}))).toString(); });
    // An empty message means that decoding worked, so the tensor's text is compared; otherwise the
    // message is.
    EXPECT_EQ(message.empty() ? text : message, c.text);
  }
}

TEST_F(IoTest, ValueWithoutTensorsHasNoBlobsAndNullIsWritten) {
  Dyn v = record({{"n", hostrt::makeInt(3)}, {"x", hostrt::makeFloat(2.5)}, {"s", hostrt::makeString("ab")},
                  {"none", Dyn()}, {"l", list({Dyn(), hostrt::makeBool(false)})}});
  const nme::ByteArray bytes = Io::encode(v);
  Reader r{bytes.bytes};
  r.pos = 8;
  r.pos += static_cast<size_t>(r.i32()) + 8;
  EXPECT_EQ(r.i32(), 0);
  // The blob count of 0 is the last field; nothing may follow it.
  EXPECT_EQ(r.pos, bytes.length());
  // Compared as JSON text, where a dropped null, or 2.5 turned into another number, would show.
  EXPECT_EQ(corvane::json::stringify(Io::decodeBytes(bytes)), corvane::json::stringify(v));
  EXPECT_EQ(corvane::json::stringify(Io::decodeBytes(Io::encode(Dyn()))), "null");
}

TEST_F(IoTest, TheSameTensorTwiceIsOneBlobAndTwoNewTensors) {
  Tensor t = f32({7, 8}, {2});
  const nme::ByteArray bytes = Io::encode(list({t.handle(), t.handle()}));
  Reader r{bytes.bytes};
  r.pos = 8;
  const std::string json = [&] {
    const int32_t l = r.i32();
    return r.text(static_cast<size_t>(l));
  }();
  Dyn records = corvane::json::parse(json);
  // Both records must name blob 0, since the same handle was listed twice.
  EXPECT_EQ(hostrt::toInt(hostrt::getField(at(records, 0), "dataId")), 0);
  EXPECT_EQ(hostrt::toInt(hostrt::getField(at(records, 1), "dataId")), 0);
  // Steps over the reserved field and the data magic to the blob count.
  r.pos += 8;
  EXPECT_EQ(r.i32(), 1);

  Dyn back = Io::decodeBytes(bytes);
  Tensor a = Tensor::fromHandle(at(back, 0)), b = Tensor::fromHandle(at(back, 1));
  // Sharing a blob in the file does not mean sharing a tensor after decoding.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(values(a), (std::vector<double>{7, 8}));
  EXPECT_EQ(values(b), (std::vector<double>{7, 8}));
}

TEST_F(IoTest, ThreeTensorsOfDifferentTypesAndOtherMembersRoundTrip) {
  Tensor f = f32({1.5f, -2}, {1, 2});
  Tensor i = Tensor::create(ints({1, -2, 3}), DataType::Int32, ints({3}));
  Tensor u = Tensor::create(ints({200, 1, 2, 3}), DataType::UInt8, ints({2, 2}));
  // The tensors sit at three places: directly in the object, inside a nested object and inside a
  // list. Their blobs take 8, 12 and 4 bytes, and the name has characters of several bytes, so the
  // JSON length differs from its character count.
  Dyn v = record({{"name", hostrt::makeString("dump ✓ é")}, {"f", f.handle()},
                  {"inner", record({{"i", i.handle()}, {"k", hostrt::makeInt(4)}})}, {"u", list({u.handle()})}});
  Dyn back = Io::decodeBytes(Io::encode(v));
  EXPECT_EQ(hostrt::toText(hostrt::getField(back, "name")), "dump ✓ é");
  EXPECT_EQ(hostrt::toInt(hostrt::getField(hostrt::getField(back, "inner"), "k")), 4);
  Tensor f2 = Tensor::fromHandle(hostrt::getField(back, "f"));
  Tensor i2 = Tensor::fromHandle(hostrt::getField(hostrt::getField(back, "inner"), "i"));
  Tensor u2 = Tensor::fromHandle(at(hostrt::getField(back, "u"), 0));
  EXPECT_EQ(f2.toString(), "Tensor([1,2] x Float32)");
  EXPECT_EQ(i2.toString(), "Tensor([3] x Int32)");
  EXPECT_EQ(u2.toString(), "Tensor([2,2] x UInt8)");
  EXPECT_EQ(values(f2), values(f));
  EXPECT_EQ(values(i2), values(i));
  EXPECT_EQ(values(u2), values(u));
}

// Each (reserved, size) pair directly followed by its blob: the other order
// a writer may settle on for two or more tensors.
std::vector<uint8_t> pairByPairContainer(const std::string& json, const std::vector<std::vector<uint8_t>>& blobs) {
  // With one blob this gives the same bytes as container(). With blobs of 16 and 8 bytes the
  // second pair starts 24 bytes after the first here, but 8 bytes after it in the other order.
  corvane::io::BytesOutput out;
  out.writeString("tqio");
  out.writeInt32(1);
  out.writeInt32(static_cast<int32_t>(json.size()));
  out.writeString(json);
  out.writeInt32(0);
  out.writeString("tqxd");
  out.writeInt32(static_cast<int32_t>(blobs.size()));
  for (const auto& b : blobs) {
    out.writeInt32(0);
    out.writeInt32(static_cast<int32_t>(b.size()));
    out.writeBytes(b.data(), b.size());
  }
  return out.take();
}

TEST_F(IoTest, SeveralBlobsReadInEitherPairOrder) {
  // The shapes need 16, 8 and 3 bytes. Both orders give containers of equal length, so the length
  // cannot tell them apart. In the "zeros" case, pair by pair, reading all pairs first would find
  // the sizes 16, 0 and 0, and the last two do not fit these shapes.
  const std::string json = R"([{"_tensor_":true,"dataId":0,"type":"Float32","shape":[4]},)"
                           R"({"_tensor_":true,"dataId":1,"type":"Float32","shape":[2]},)"
                           R"({"_tensor_":true,"dataId":2,"type":"UInt8","shape":[3]}])";
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> blobs;
  } cases[] = {
      {"values", {floatBytes({1, 2, 3, 4}), floatBytes({-5, 6}), {7, 8, 9}}},
      // Zeros at the start of the first blob read like a (0, 0) pair.
      {"zeros", {floatBytes({0, 0, 0, 0}), floatBytes({0, 0}), {0, 0, 0}}},
      {"zeros then values", {floatBytes({0, 0, 0, 0}), floatBytes({1, 2}), {3, 4, 5}}},
  };
  for (const Case& c : cases) {
    for (bool writersOrder : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (writersOrder ? ", pairs first" : ", pair by pair"));
      const Dyn back = decode(writersOrder ? container(json, c.blobs) : pairByPairContainer(json, c.blobs));
      for (int k = 0; k < 3; ++k) {
        Tensor t = Tensor::fromHandle(at(back, k));
        const Dyn bytes = hostrt::getField(t.getBytes(), "b");
        // Raw bytes are compared, so a blob read from a shifted position shows up even where few
        // values differ.
        EXPECT_EQ(hostrt::as<hostrt::ByteArrayValue>(bytes)->items, c.blobs[static_cast<size_t>(k)]) << k;
      }
    }
  }
  // The writer's own containers, read from a stream that goes on after them.
  Tensor a = f32({1, 2, 3}, {3});
  Tensor b = f32({4}, {1});
  auto bytes = Io::encode(list({a.handle(), b.handle()})).bytes;
  // The added bytes look like one more (0, 1) pair and must not be taken as part of the container.
  // They go in before the input is built, because insert may move the vector's storage.
  bytes.insert(bytes.end(), {0, 0, 0, 0, 1, 0, 0, 0});
  corvane::io::BytesInput in(bytes.data(), bytes.size());
  const Dyn back = Io::decode(in);
  EXPECT_EQ(values(Tensor::fromHandle(at(back, 0))), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(values(Tensor::fromHandle(at(back, 1))), (std::vector<double>{4}));
  // Decoding stops right after the last blob and leaves the 8 added bytes to the caller.
  EXPECT_EQ(in.remaining(), 8u);
}

TEST_F(IoTest, ReadsWhatTheWriterLeavesUntested) {
  const auto blob = floatBytes({1, 2, 3, 4, 5, 6});
  // First another version with reserved fields of 0, then version 1 with 7 in the header's
  // reserved field and in the pair. Neither may change the result.
  for (auto [version, reserved] : {std::pair{2, 0}, std::pair{1, 7}}) {
    Tensor t = Tensor::fromHandle(decode(container(kRecord, {blob}, version, reserved)));
    EXPECT_EQ(values(t), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  }
  // A longer blob is accepted.
  auto longer = blob;
  // Grows the blob from 24 to 40 bytes; the element count still comes from the shape.
  longer.resize(40);
  EXPECT_EQ(Tensor::fromHandle(decode(container(kRecord, {longer}))).elementCount(), 6);
}

TEST_F(IoTest, RecordsThatAreNotTensorsStayRecords) {
  // The outer object is marked but has no dataId, and the inner one has a dataId but is marked
  // false. A record needs both to be taken for a tensor.
  Dyn noId = decode(container(R"({"_tensor_":true,"type":"Float32","v":{"_tensor_":false,"dataId":0}})", {}));
  EXPECT_EQ(noId.type(), htObject);
  EXPECT_EQ(hostrt::getField(noId, "v").type(), htObject);
  EXPECT_EQ(hostrt::toText(hostrt::getField(noId, "type")), "Float32");
}

// A record whose dataId names no blob is a tensor of its type and shape
// (its elements zero); numbers written as whole floats by another writer
// count as the integers they are.
TEST_F(IoTest, RecordsWithoutABlobAndWholeFloatNumbersDecode) {
  // Present even in cases whose dataId does not name it: the expected zeros then show that it was
  // not picked up by mistake.
  const auto blob = floatBytes({1, 2, 3, 4, 5, 6});
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::vector<uint8_t>> blobs;
    std::string tensor;
    std::vector<double> elements;
  } cases[] = {
      {"dataId beyond the blobs", R"({"_tensor_":true,"dataId":1,"type":"Int16","shape":[2,2]})", {blob},
       "Tensor([2,2] x Int16)", {0, 0, 0, 0}},
      {"no blobs at all", R"({"_tensor_":true,"dataId":0,"type":"Float32","shape":[3]})", {}, "Tensor([3] x Float32)",
       {0, 0, 0}},
      {"a negative dataId", R"({"_tensor_":true,"dataId":-1,"type":"UInt8","shape":[2]})", {blob},
       "Tensor([2] x UInt8)", {0, 0}},
      {"dataId and shape as whole floats", R"({"_tensor_":true,"dataId":0.0,"type":"Float32","shape":[2.0,3e0]})",
       {blob}, "Tensor([2,3] x Float32)", {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tensor t = Tensor::fromHandle(decode(container(c.json, c.blobs)));
    EXPECT_EQ(t.toString(), c.tensor);
    EXPECT_EQ(values(t), c.elements);
  }
  // Records with and without a blob side by side, each in its own place.
  const Dyn mixed = decode(container(R"([{"_tensor_":true,"dataId":3,"type":"Int16","shape":[2,2]},)"
                                     R"({"k":{"_tensor_":true,"dataId":0,"type":"Float32","shape":[2,3]}},)"
                                     R"({"_tensor_":true,"dataId":-1,"type":"UInt8","shape":[2]}])",
                                     {blob}));
  EXPECT_EQ(values(Tensor::fromHandle(at(mixed, 0))), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(values(Tensor::fromHandle(hostrt::getField(at(mixed, 1), "k"))), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Tensor::fromHandle(at(mixed, 2)).toString(), "Tensor([2] x UInt8)");
}

TEST_F(IoTest, DamagedContainersFailWithClearMessages) {
  const auto blob = floatBytes({1, 2, 3, 4, 5, 6});
  const auto good = container(kRecord, {blob});
  // Returns a copy of the good container with the four bytes at pos replaced, so each case damages
  // a single field.
  auto withInt = [&](size_t pos, int32_t v) {
    auto b = good;
    std::memcpy(b.data() + pos, &v, 4);
    return b;
  };
  // Where the reserved field after the JSON starts. From here the blob count is 8 bytes on and the
  // size of the first blob 16 bytes on.
  const size_t afterJson = 12 + kRecord.size();
  const std::string eoi = corvane::io::kEndOfInputMessage;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // The sizes behind the limits: [65536,65536] of Float64 would take 2^35 bytes. In the combined
  // case the first two records without a blob ask for 2^27 bytes each, and the last one adds a
  // single byte. The empty blob under [8192,8192] is different: its dataId names a blob, so it
  // must fail on the length and not as a record without data.
  const std::vector<Case> cases = {
      {"bad magic", {'t', 'q', 'i', 'x'}, "Bad magic"},
      {"short magic", {'t', 'q'}, eoi},
      {"bad data magic", container(kRecord, {blob}, 1, 0, "tqxx"), "Bad data magic"},
      {"negative json length", withInt(8, -1), "Bad JSON length"},
      {"json length beyond the input", withInt(8, 1 << 30), eoi},
      {"negative blob count", withInt(afterJson + 8, -2), "Bad blob count"},
      {"blob count beyond the input", withInt(afterJson + 8, 1 << 28), eoi},
      {"negative blob size", withInt(afterJson + 16, -24), "Bad blob size"},
      {"blob size beyond the input", withInt(afterJson + 16, 0x7fffffff), eoi},
      {"cut inside the blob", std::vector<uint8_t>(good.begin(), good.end() - 3), eoi},
      {"unknown type", container(R"({"_tensor_":true,"dataId":0,"type":"float","shape":[6]})", {blob}),
       "Unknown type float"},
      {"dataId with a fraction", container(R"({"_tensor_":true,"dataId":0.5,"type":"Float32","shape":[6]})", {blob}),
       "Bad dataId"},
      {"shape with a fraction", container(R"({"_tensor_":true,"dataId":0,"type":"Float32","shape":[6.5]})", {blob}),
       "Bad shape"},
      {"a huge shape without a blob",
       container(R"({"_tensor_":true,"dataId":1,"type":"Float64","shape":[65536,65536]})", {blob}),
       "Io - tensor without data too large"},
      // Each within the bound, together beyond it: a few dozen bytes per
      // record must not ask for the bound again and again.
      {"records without a blob beyond the bound together",
       container(R"([{"_tensor_":true,"dataId":1,"type":"Float32","shape":[8192,4096]},)"
                 R"({"_tensor_":true,"dataId":-1,"type":"UInt8","shape":[4096,8192,4]},)"
                 R"({"_tensor_":true,"dataId":0,"type":"Float32","shape":[6]},)"
                 R"({"_tensor_":true,"dataId":7,"type":"Int8","shape":[1]}])",
                 {blob}),
       "Io - tensor without data too large"},
      {"dataId as text", container(R"({"_tensor_":true,"dataId":"0","type":"Float32","shape":[6]})", {blob}),
       "Bad dataId"},
      {"shape not integers", container(R"({"_tensor_":true,"dataId":0,"type":"Float32","shape":["6"]})", {blob}),
       "Bad shape"},
      {"short blob", container(kRecord, {floatBytes({1, 2})}),
       "provided data length does not match the requested shape"},
      {"empty blob", container(kRecord, {{}}), "provided data length does not match the requested shape"},
      {"empty blob under a large shape",
       container(R"({"_tensor_":true,"dataId":0,"type":"Float32","shape":[8192,8192]})", {{}}),
       "provided data length does not match the requested shape"},
  };
  // The whole message must match. A container that decodes without error gives "" and fails here
  // too.
  for (const Case& c : cases) EXPECT_EQ(failure([&] { decode(c.bytes); }), c.message) << c.what;
  EXPECT_NE(failure([&] { decode(container("{\"a\":", {})); }).find("JSON - "), std::string::npos);
  // The brackets are balanced, so the text is valid JSON and its depth is the sole reason to
  // refuse it.
  EXPECT_NE(failure([&] { decode(container(std::string(5000, '[') + std::string(5000, ']'), {})); })
                .find("nesting too deep"),
            std::string::npos);
}

TEST_F(IoTest, EncodingInsideAScopeLeavesTheCallersTensorsAlone) {
  Tensor t = f32({1, 2}, {2});
  // t was made before this scope opened, so closing the scope must not release it, even though it
  // was encoded inside.
  Tensor::startScope();
  const nme::ByteArray bytes = Io::encode(record({{"t", t.handle()}}));
  Tensor::endScope();
  EXPECT_FALSE(t.isReleased());
  EXPECT_EQ(values(t), (std::vector<double>{1, 2}));
  EXPECT_GT(bytes.length(), 0u);
}

TEST_F(IoTest, FilesRoundTrip) {
  // The process id keeps test runs that share the temporary directory from using the same file.
  const auto path = std::filesystem::temp_directory_path() / ("io_test_" + std::to_string(::getpid()) + ".tqio");
  Tensor t = f32({3, 4}, {1, 2});
  Io::writeFile(path.string(), t.handle());
  Tensor back = Tensor::fromHandle(Io::readFile(path.string()));
  EXPECT_EQ(values(back), (std::vector<double>{3, 4}));
  std::filesystem::remove(path);
  // The file has just been removed, so reading must throw; the wording is left open.
  EXPECT_NE(failure([&] { Io::readFile(path.string()); }), "");
}

// Mutated containers either decode or fail with an exception; never worse
// (the sanitizers watch the rest).
TEST_F(IoTest, MutatedContainersFailCleanly) {
  Tensor f = f32({1, 2, 3, 4, 5, 6}, {2, 3});
  Tensor i = Tensor::create(ints({1, 2, 3}), DataType::Int32, ints({3}));
  // f appears twice, so the starting container has a shared blob as well as nested records and
  // plain text.
  const nme::ByteArray seed = Io::encode(record({{"a", f.handle()}, {"b", list({i.handle(), f.handle()})},
                                                 {"s", hostrt::makeString("text")}}));
  // A fixed seed gives the same edits in each run, so a failing round can be repeated.
  std::mt19937 random(12345);
  int decoded = 0, failed = 0;
  for (int round = 0; round < 1500; ++round) {
    std::vector<uint8_t> bytes = seed.bytes;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[pos] = static_cast<uint8_t>(random()); break;
        case 1: bytes[pos] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        // Cuts the container at pos, which may be 0 and leave nothing.
        case 2: bytes.resize(pos); break;
        // Inserting a byte shifts all later fields, so lengths and magics are read from the wrong
        // places.
        default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<uint8_t>(random()));
      }
      // The next edit takes a remainder by the size, which must not be zero.
      if (bytes.empty()) bytes.push_back(0);
    }
    try {
      Dyn v = decode(bytes);
      ++decoded;
    } catch (const std::exception&) {
      ++failed;
    }
  }
  // Both outcomes must occur. If nothing failed, the edits did no damage; if nothing decoded, they
  // would exercise little beyond the first checks.
  EXPECT_GT(failed, 0);
  EXPECT_GT(decoded, 0);
}

}  // namespace
