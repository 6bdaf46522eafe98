/*
 * Converts loosely typed host values into plain integers, doubles, flags, text and lists. The
 * overloads taking a field name fetch the field and pass it to the overload taking a value. Those
 * first send an absent value to the default, then choose by the value's type. What unreadable text
 * gives differs by target: the default for integers, NaN for doubles, false for flags.
 */
#include "tessel/host/DefinitionReaders.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <string>

#include "tessel/host/Layer.h"
#include "tessel/host/ModelText.h"

namespace tessel::definition {

namespace {

// An empty handle and an explicit null both count as missing; the handle is tested first, before
// its type is asked for.
bool absent(const hostrt::Dyn& v) { return v.isNull() || v.type() == htNull; }

// The pointer borrows the string held inside the value, so it must not be used after that value is
// gone.
const std::string* textOf(const hostrt::Dyn& v) {
  if (v.type() != htString) return nullptr;
  return &static_cast<hostrt::StringValue*>(v.get())->text;
}

}  // namespace

double readDouble(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  text.remove_prefix(i);
  // from_chars takes no "+"; a second sign after it is no number ("+-1").
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::numeric_limits<double>::quiet_NaN();
  }
  double value = 0;
  // Parsing stops at the first character that does not fit and the rest is ignored: "12px" reads
  // as 12.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range (from_chars leaves the value unset): strtod's
    // reading of the same digits in the "C" locale, an infinity or a signed
    // zero.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // The copy ends where from_chars stopped, which gives strtod a terminated string of just the
    // matched characters; "1e999" becomes infinity.
    const std::string digits(text.data(), end);
    return strtod_l(digits.c_str(), nullptr, cLocale);
  }
  if (ec != std::errc() || end == text.data()) return std::numeric_limits<double>::quiet_NaN();
  return value;
}

int32_t asInteger(const hostrt::Dyn& v, int32_t fallback) {
  if (absent(v)) return fallback;
  switch (v.type()) {
    case htInt:
    case htBool:
      return hostrt::toInt(v);
    case htFloat: {
      const double d = hostrt::toNumber(v);
      // The open bounds admit fractions that truncate into range: 2147483647.9 gives 2147483647,
      // while 2147483648.0 gives the default. The negated test also sends NaN there, before a cast
      // that would be undefined.
      if (!(d > -2147483649.0 && d < 2147483648.0)) return fallback;
      return static_cast<int32_t>(d);
    }
    case htString:
      return modeltext::readNumber(*textOf(v)).value_or(fallback);
    default:
      return fallback;
  }
}

double asNumber(const hostrt::Dyn& v, double fallback) {
  if (absent(v)) return fallback;
  switch (v.type()) {
    case htInt:
    case htBool:
    case htFloat:
      return hostrt::toNumber(v);
    case htString:
      // Text that does not read gives NaN and not the fallback, so a caller that needs a usable
      // number has to test for it.
      return readDouble(*textOf(v));
    default:
      return fallback;
  }
}

bool asBool(const hostrt::Dyn& v, bool fallback) {
  if (absent(v)) return fallback;
  switch (v.type()) {
    case htBool:
    case htInt:
      return hostrt::toBool(v);
    case htFloat:
      return hostrt::toNumber(v) != 0;
    case htString:
      // Other text, such as "yes", is false even when the fallback is true.
      return *textOf(v) == "true" || *textOf(v) == "1";
    default:
      return fallback;
  }
}

std::optional<std::string> asText(const hostrt::Dyn& v) {
  if (absent(v)) return std::nullopt;
  if (const std::string* t = textOf(v)) return *t;
  return modeltext::value(v);
}

std::optional<std::vector<int32_t>> asIntegerList(const Definition& d, std::string_view name) {
  const hostrt::Dyn v = d.get(name);
  if (absent(v)) return std::nullopt;
  std::vector<int32_t> out;
  if (auto* a = hostrt::as<hostrt::ArrayValue>(v)) {
    // An unreadable entry becomes 0 and is not skipped, so later entries keep their positions. An
    // empty array gives an empty list, which differs from nullopt for a missing field.
    for (int i = 0; i < a->length(); ++i) out.push_back(asInteger(a->at(i), 0));
    return out;
  }
  out.push_back(asInteger(v, 0));
  return out;
}

int32_t asInteger(const Definition& d, std::string_view name, int32_t fallback) {
  return asInteger(d.get(name), fallback);
}
double asNumber(const Definition& d, std::string_view name, double fallback) {
  return asNumber(d.get(name), fallback);
}
bool asBool(const Definition& d, std::string_view name, bool fallback) { return asBool(d.get(name), fallback); }
std::optional<std::string> asText(const Definition& d, std::string_view name) { return asText(d.get(name)); }

}  // namespace tessel::definition
