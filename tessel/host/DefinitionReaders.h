// The readers every layer type uses on its definition record: one rule for
// absent fields, numbers and text, so that layers built from files, from
// hand-written records and from other layers read settings alike.
//
// Absent and null fields give the caller's default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostrt/Value.h"

namespace tessel {

class Definition;

namespace definition {

// Integers as they are, floats truncated toward zero (outside the 32-bit
// range: the default), Bools as 0/1, numeric text through the model text
// reader (whole numbers, "0x" hexadecimal); anything else the default.
int32_t asInteger(const hostrt::Dyn& value, int32_t fallback);
int32_t asInteger(const Definition& d, std::string_view name, int32_t fallback);

// Numbers as they are, Bools as 0/1, text through strtod (NaN when nothing
// reads); anything else the default.
double asNumber(const hostrt::Dyn& value, double fallback);
double asNumber(const Definition& d, std::string_view name, double fallback);

// Bools as they are, numbers non-zero, text "true"/"1"; anything else the
// default.
bool asBool(const hostrt::Dyn& value, bool fallback);
bool asBool(const Definition& d, std::string_view name, bool fallback);

// Text as it is, numbers in the model text form; absent/null: nullopt.
std::optional<std::string> asText(const hostrt::Dyn& value);
std::optional<std::string> asText(const Definition& d, std::string_view name);

// A list of integers (each entry read as asInteger with 0); a single number
// gives a one-entry list; absent/null: nullopt.
std::optional<std::vector<int32_t>> asIntegerList(const Definition& d, std::string_view name);

// Reads a decimal number at the start of `text` (leading blanks skipped) as
// strtod does, locale-free: beyond the double range an infinity or a signed
// zero; NaN when nothing reads.
double readDouble(std::string_view text);

}  // namespace definition
}  // namespace tessel
