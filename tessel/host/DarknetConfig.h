// The configuration text of a Darknet network: bracketed sections, each
// followed by "key = value" lines, and the readings of the value texts.
//
// The two line patterns are matched by hand, with the semantics of an
// unanchored, leftmost, greedy regular-expression search over the bytes of
// the line (white space is ASCII: blank, tab, line feed, carriage return,
// form feed, vertical tab):
//   section  "\[(.*)\]"            the text from the first "[" to the last "]"
//   key      "(\S+)\s*=\s*(.*)"    the key, and the value to the end of line
// A library regular expression recurses per character and can run out of
// stack on a long line; these are linear.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessel/host/Layer.h"

namespace tessel::darknet {

// One section: the field "class_name" holds the bracketed name, every key
// line a field holding its value text as matched (a later line replaces an
// earlier one).  The importer adds its own fields before handing the
// section to a layer class as its definition.
class Section : public Definition {
 public:
  explicit Section(std::string_view className);

  hostrt::Dyn get(std::string_view name) const override;
  void set(std::string_view name, hostrt::Dyn value);
  void setText(std::string_view name, std::string_view value);
  bool has(std::string_view name) const;
  // The field's text; nullopt when absent or not a text.
  std::optional<std::string> text(std::string_view name) const;
  // The text of "class_name" ("" when a key line replaced it by nothing).
  std::string className() const;
  // Every field, by name.
  const std::map<std::string, hostrt::Dyn, std::less<>>& fields() const { return fields_; }

  // ---- the readings of a field's text
  // The leading decimal integer (leading blanks, an optional sign, digits);
  // 0 when absent or without digits; saturates at the 32-bit range.
  int32_t integer(std::string_view name) const;
  // integer() other than 0.
  bool truth(std::string_view name) const;
  // Whether the leading decimal number (fraction and exponent allowed)
  // equals `value`; an absent field equals nothing.
  bool equals(std::string_view name, double value) const;
  // Decimal or "0x" hexadecimal after leading blanks and a sign; nullopt
  // without digits (or when absent).
  std::optional<int32_t> wholeNumber(std::string_view name) const;

 private:
  std::map<std::string, hostrt::Dyn, std::less<>> fields_;
};

// The readings on a bare text, as Section applies them.
int32_t integerReading(std::string_view text);
// nullopt without digits, and for a number beyond the double range.
std::optional<double> numberReading(std::string_view text);
std::optional<int32_t> wholeNumberReading(std::string_view text);

// The section pattern's group, when the line matches.
std::optional<std::string_view> matchSection(std::string_view line);
// The key pattern's two groups, when the line matches.
std::optional<std::pair<std::string_view, std::string_view>> matchKey(std::string_view line);

// The sections of a whole configuration text: carriage returns removed,
// lines split at line feeds, lines starting with "#" skipped, key lines
// before the first section ignored, any other line ignored.
std::vector<Section> parseConfig(std::string_view text);

}  // namespace tessel::darknet
