/*
 * Turns numbers, optional integers, lists and runtime values into text, and reads an integer back
 * from the start of a text. The writer for runtime values calls itself for nested records and
 * lists and sends floats through the same number format as the rest.
 */
#include "tessel/host/ModelText.h"

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <limits>

namespace tessel::modeltext {

std::string number(double value) {
  char buf[40];
  // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 is written as 0.3, but the text
  // need not read back as the identical double.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

std::string optionalInt(const std::optional<int32_t>& value) { return value ? std::to_string(*value) : "null"; }

std::string intList(const std::vector<int32_t>& values) {
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(values[i]);
  }
  return s + "]";
}

std::string value(const hostrt::Dyn& v) {
  if (auto* o = hostrt::as<hostrt::ObjectValue>(v)) {
    std::string s = "{";
    bool first = true;
    for (const auto& [id, field] : o->fields) {
      if (!first) s += ", ";
      first = false;
      s += hostrt::fieldName(id) + ": " + value(field);
    }
    return s + "}";
  }
  if (auto* a = hostrt::as<hostrt::ValueArray>(v)) {
    std::string s = "[";
    for (int i = 0; i < a->length(); ++i) {
      if (i) s += ",";
      s += value(a->at(i));
    }
    return s + "]";
  }
  if (v.type() == htFloat) return number(hostrt::toNumber(v));
  return hostrt::toText(v);
}

std::optional<int32_t> readNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // The prefix counts only when a hexadecimal digit follows it; "0x" alone reads as decimal 0 and
  // stops at the x.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
    base = 16;
    i += 2;
  }
  int64_t value = 0;
  bool any = false;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (std::isdigit(c))
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c))
      digit = std::tolower(c) - 'a' + 10;
    else
      break;
    any = true;
    // Past 32 bits the value stops growing while the digits are still consumed, so int64_t cannot
    // overflow and the clamp below still saturates: "99999999999" gives 2147483647.
    if (value < (int64_t{1} << 32)) value = value * base + digit;
  }
  if (!any) return std::nullopt;
  if (negative) value = -value;
  value = std::min<int64_t>(std::max<int64_t>(value, std::numeric_limits<int32_t>::min()),
                            std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(value);
}

}  // namespace tessel::modeltext
