// Host values of every kind converted into tensors of every element type and
// back, at the limits of each conversion, against results computed
// separately from the documented rules (tools/convfixtures/make_conversions.py).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "PrimTestSupport.h"

namespace hostconversions {

using namespace primtest;

// The test at the end reads a table of conversions line by line, performs each one through the
// path named first on its line, and compares the outcome as text. Writing paths put one value into
// a one-element tensor and compare the stored bytes in hex; the reading path stores given bytes
// and compares what the host kinds get back. Bit patterns are used in place of decimal numbers so
// that rounding and signed zeros show. The order of this list is the order of the result columns
// in the table.
const int kTypes[] = {Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float16, Float32, Float64};

// The low byte of a type code is the element's width in bits: 0x10 gives 16 / 8 = 2 bytes.
int elementBytes(int type) { return (type & 0xFF) / 8; }

std::string hexOf(const uint8_t* p, size_t n) {
  std::string s;
  // Two digits and the terminating zero.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

// The stored bytes of a tensor, in hex.
std::string bytesOf(const Dyn& t) {
  Dyn b = buffer(std::vector<uint8_t>(static_cast<size_t>(tdGetElementCount(t) * elementBytes(tdGetType(t)))));
  tdFillData(t, b);
  // This refers to the bytes inside the buffer, so the buffer has to stay alive until the hex text
  // is made.
  const auto& v = items<hostrt::ByteArrayValue>(b);
  return hexOf(v.data(), v.size());
}

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Digits are taken in pairs, and an odd one at the end is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A double or float written as its bits in hex, most significant first.
template <class F>
F fromBits(const std::string& hex) {
  // The integer has the same size as F, as the memcpy below copies exactly sizeof f bytes.
  std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t> bits = std::stoull(hex, nullptr, 16);
  F f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

template <class F>
std::string bitsOf(F f) {
  // Only NaN differs from itself. Its sign and payload are left out of the comparison, so any NaN
  // matches the word.
  if (f != f) return "nan";
  std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t> bits;
  std::memcpy(&bits, &f, sizeof f);
  char text[20];
  // Both formats expect an unsigned long long, hence the widening cast even for the 32 bits of a
  // float.
  std::snprintf(text, sizeof text, sizeof(F) == 8 ? "%016llx" : "%08llx", static_cast<unsigned long long>(bits));
  return text;
}

// One element of `type` from the source value `given`, by one path.
Dyn writeBy(const std::string& path, int type, const std::string& given) {
  // Both values are worked out before the path is known, and the length tells them apart: 16
  // digits for a double, 8 for a float. Anything else, such as a short decimal integer, is
  // replaced by "0"; the paths for integers never look at either value.
  const double d = fromBits<double>(given.size() == 16 ? given : "0");
  const float f = fromBits<float>(given.size() == 8 ? given : "0");
  auto one = [&] { return tdFromDynamic(nullptr, type, ints({1})); };
  // This is parsed only on demand, because std::stol throws on a bit pattern that starts with a
  // letter.
  auto integer = [&] { return static_cast<int32_t>(std::stol(given)); };
  if (path == "setArrayF64") {
    Dyn t = one();
    tdSetArray(t, doubles({d}), 0);
    return t;
  }
  if (path == "setArrayF32") {
    Dyn t = one();
    tdSetArray(t, floats({f}), 0);
    return t;
  }
  if (path == "setArrayI32") {
    Dyn t = one();
    tdSetArray(t, ints({integer()}), 0);
    return t;
  }
  if (path == "setAt") {
    Dyn t = one();
    // A known value goes in first, so the stored bytes are defined even if the next call were to
    // leave the element alone.
    tdSetArray(t, ints({3}), 0);
    tdSetAt(t, 0, d, 1);
    return t;
  }
  if (path == "setIf") {
    Dyn t = one();
    tdSetArray(t, ints({7}), 0);
    tdSetIf(t, d);
    return t;
  }
  if (path == "number") return tdFromDynamic(hostrt::makeFloat(d), type, ints({1}));
  if (path == "integer") return tdFromDynamic(hostrt::makeInt(integer()), type, ints({1}));
  // Typed arrays: flat, or as the one row of nested data.
  Dyn array;
  // The search is for capitals only, so the f of "flatF32" is passed over and "F32" remains. A
  // path without any of the three letters makes substr throw.
  const std::string kind = path.substr(path.find_first_of("IUF"));
  // The last branch takes both I8 and U8, as either is handed over as a byte buffer; the cast
  // turns -1 into 255.
  if (kind == "F64") array = doubles({d});
  else if (kind == "F32") array = floats({f});
  else if (kind == "I64") array = int64s({std::stoll(given)});
  else if (kind == "I32") array = ints({integer()});
  else if (kind == "I16") array = hostrt::makeTyped<hostrt::Int16Array>({static_cast<int16_t>(integer())});
  else array = buffer({static_cast<uint8_t>(integer())});
  // A name that starts with "nested" wraps the array as a single row, which changes how bytes are
  // taken when the type is inferred, though here the type is given.
  return tdFromDynamic(path.rfind("nested", 0) == 0 ? list({array}) : array, type, nullptr);
}

// Every element of `type` holding `bytes`, read back by every host kind.
std::string readBack(int type, const std::string& bytes) {
  Dyn t = tdFromDynamic(nullptr, type, ints({1}));
  tdWriteBytes(t, hostrt::makeBytes(fromHex(bytes)), 0, 0, -1);
  // One element in each array, to match the one-element tensor.
  Dyn f = floats({0}), d = doubles({0}), i = ints({0});
  Dyn b = hostrt::makeTyped<hostrt::BoolArray>(std::vector<hostrt::Bool>(1));
  tdGetArray(t, f);
  tdGetArray(t, d);
  tdGetArray(t, i);
  tdGetArray(t, b);
  // The order of the parts, float, double, integer, bool and then tdAt, has to match the expected
  // text in the table.
  return bitsOf(items<hostrt::FloatArray>(f)[0]) + "|" + bitsOf(items<hostrt::DoubleArray>(d)[0]) + "|" +
         std::to_string(items<hostrt::IntArray>(i)[0]) + "|" + (items<hostrt::BoolArray>(b)[0] ? "1" : "0") + "|" +
         bitsOf(tdAt(t, 0));
}

class HostConversions : public PrimTest {};

TEST_F(HostConversions, EveryHostKindIntoEveryElementTypeAndBackAtTheLimits) {
  std::ifstream in(std::string(PRIM_TEST_DATA) + "/conversions.txt");
  // Without this the loop would simply read no lines.
  ASSERT_TRUE(in) << "conversions.txt";
  // Looking up a path that never occurred gives 0, which is how the check after the loop notices a
  // path missing from the table.
  std::map<std::string, int> casesPerPath;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string path;
    // Lines are not filtered, so the table must not contain blank ones: an empty path would end in
    // the exception from substr.
    fields >> path;
    // These lines have a layout of their own: a type code in hex, the bytes, and one expected
    // text.
    if (path == "read") {
      std::string type, bytes, expected;
      fields >> type >> bytes >> expected;
      EXPECT_EQ(readBack(static_cast<int>(std::stoul(type, nullptr, 16)), bytes), expected) << type << " " << bytes;
      ++casesPerPath[path];
      continue;
    }
    std::string given;
    fields >> given;
    // One column is read for each type. On a line that is too short the expected text stays empty
    // and the comparison fails.
    for (int type : kTypes) {
      std::string expected;
      fields >> expected;
      EXPECT_EQ(bytesOf(writeBy(path, type, given)), expected) << path << " " << given << " into " << std::hex << type;
      ++casesPerPath[path];
    }
  }
  // Every path of the table was reached.
  for (const char* path : {"read", "setArrayF64", "setArrayF32", "setArrayI32", "setAt", "setIf", "number", "integer",
                           "flatI8", "flatI16", "flatI32", "flatI64", "flatF32", "flatF64", "nestedU8", "nestedI16",
                           "nestedI32", "nestedI64", "nestedF32", "nestedF64"})
    EXPECT_GT(casesPerPath[path], 0) << path;
  EXPECT_EQ(tdLiveTensorCount(), liveAtStart());
}

}  // namespace hostconversions
