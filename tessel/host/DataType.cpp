/*
 * Translates element type codes to names and sizes by testing their kind bits and low byte, and
 * names to codes through a fixed table.
 */
#include "tessel/host/DataType.h"

#include "tessel/host/Error.h"

namespace tessel {

std::string DataType::string(int type) {
  int bits = type & BitsMask;
  // Must come before the kind tests: -1 has all bits set and would otherwise print as "Int255".
  if (bits == 255) return "Void";
  if (type & SignedInteger) return "Int" + std::to_string(bits);
  if (type & UnsignedInteger) return "UInt" + std::to_string(bits);
  if (type & Floating) return "Float" + std::to_string(bits);
  if (type & AsciiString) return "AsciiString";
  if (type & Boolean) return "Boolean";
  return "Bad Type";
}

// The match is exact and case-sensitive, so each accepted spelling needs its own row; "double" and
// "ushort" are aliases that string() does not give back.
int DataType::fromString(std::string_view name) {
  static const struct {
    const char* name;
    int code;
  } kNames[] = {
      {"Float32", Float32}, {"float32", Float32}, {"Float64", Float64}, {"float64", Float64},
      {"double", Float64},  {"UInt8", UInt8},     {"uint8", UInt8},     {"UInt16", UInt16},
      {"uint16", UInt16},   {"ushort", UInt16},   {"UInt32", UInt32},   {"UInt64", UInt64},
      {"Int8", Int8},       {"int8", Int8},       {"Int16", Int16},     {"int16", Int16},
      {"short", Int16},     {"Int32", Int32},     {"int32", Int32},     {"int", Int32},
      {"Int64", Int64},     {"int64", Int64},     {"Boolean", Boolean}, {"bool", Boolean},
      {"AsciiString", AsciiString},
  };
  for (const auto& n : kNames)
    if (name == n.name) return n.code;
  throw Error("Unknown type " + std::string(name));
}

int DataType::size(int type) {
  // The low byte counts bits, so Float32 (0x4000020) gives 32 >> 3 = 4 bytes.
  if (type & (SignedInteger | UnsignedInteger | Floating)) return (type & 255) >> 3;
  return -1;
}

}  // namespace tessel
