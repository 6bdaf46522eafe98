// Element type codes: the kind in the high bits, the bit count in the low
// byte.  The native library uses the same numbers.
#pragma once

#include <string>
#include <string_view>

namespace tessel {

class DataType {
 public:
  static constexpr int SignedInteger = 0x1000000;
  static constexpr int UnsignedInteger = 0x2000000;
  static constexpr int Floating = 0x4000000;
  static constexpr int AsciiString = 0x8000000;
  static constexpr int Boolean = 0x10000000;
  static constexpr int BitsMask = 0xFF;
  static constexpr int Float32 = 0x4000020;
  static constexpr int Float64 = 0x4000040;
  static constexpr int UInt8 = 0x2000008;
  static constexpr int UInt16 = 0x2000010;
  static constexpr int UInt32 = 0x2000020;
  static constexpr int UInt64 = 0x2000040;
  static constexpr int Int8 = 0x1000008;
  static constexpr int Int16 = 0x1000010;
  static constexpr int Int32 = 0x1000020;
  static constexpr int Int64 = 0x1000040;

  // The display name ("Float32", "Void" for -1, "Bad Type" for no kind).
  static std::string string(int type);
  // The code of a name; fails with "Unknown type <name>".
  static int fromString(std::string_view name);
  // Bytes per element, or -1 for text, boolean and invalid codes.
  static int size(int type);
};

}  // namespace tessel
