/*
 * Splits a configuration text into sections and reads numbers out of their values. parseConfig
 * cleans the text, then tries each line first as a section header and then as a key line, storing
 * values as unread text in the latest section. Numbers are interpreted only when a Section reading
 * asks for them, by the free functions that work on bare text.
 */
#include "tessel/host/DarknetConfig.h"

#include <charconv>
#include <limits>

#include "platform/io/NumberText.h"
#include "tessel/host/ModelText.h"

namespace tessel::darknet {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t skipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

}  // namespace

// ---- readings

int32_t integerReading(std::string_view text) {
  size_t i = skipBlanks(text, 0);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // Growth stops once the value passes the 32-bit maximum, so it stays below 2^35 and cannot
  // overflow 64 bits. "99999999999" stops at 9999999999 and is then cut to 2147483647.
  for (; i < text.size() && isDigit(text[i]); ++i)
    if (value <= std::numeric_limits<int32_t>::max()) value = value * 10 + (text[i] - '0');
  // Negated before the range tests, so "-2147483648" is read exactly.
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

std::optional<double> numberReading(std::string_view text) {
  std::string_view number = text.substr(skipBlanks(text, 0));
  number = number.substr(0, corvane::io::decimalNumberLength(number));
  if (number.empty()) return std::nullopt;
  // from_chars takes no "+".
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Beyond the double range: no value, so it equals nothing.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<int32_t> wholeNumberReading(std::string_view text) { return modeltext::readNumber(text); }

// ---- patterns

std::optional<std::string_view> matchSection(std::string_view line) {
  // The brackets may stand anywhere in the line: "x[a]b]" gives "a]b", while "][" does not match.
  const size_t open = line.find('[');
  const size_t close = line.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return line.substr(open + 1, close - open - 1);
}

std::optional<std::pair<std::string_view, std::string_view>> matchKey(std::string_view line) {
  // A failed start inside a run of non-blanks fails for every later start
  // in the same run, so only the starts of runs are tried.
  size_t i = 0;
  // For "my key = 3" the run "my" has no "=" after or inside it and is passed over; the next run
  // gives "key" and "3".
  while (true) {
    i = skipBlanks(line, i);
    if (i >= line.size()) return std::nullopt;
    size_t runEnd = i;
    while (runEnd < line.size() && !isSpace(line[runEnd])) ++runEnd;
    // Greedy key: the whole run followed by blanks and "=", else the run up
    // to its last "=" past the first character.
    size_t equals = skipBlanks(line, runEnd);
    size_t keyEnd = runEnd;
    if (equals >= line.size() || line[equals] != '=') {
      // The search starts one character in because a key needs at least one: "=5" has none. In
      // "a=b=c" the last "=" splits the run into "a=b" and "c".
      const size_t last = line.substr(i + 1, runEnd - i - 1).rfind('=');
      if (last == std::string_view::npos) {
        i = runEnd;
        continue;
      }
      equals = i + 1 + last;
      keyEnd = equals;
    }
    // Only blanks before the value are dropped; those at its end stay in the text, and a value may
    // be empty.
    const size_t value = skipBlanks(line, equals + 1);
    return std::make_pair(line.substr(i, keyEnd - i), line.substr(value));
  }
}

std::vector<Section> parseConfig(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r') clean.push_back(c);
  std::vector<Section> sections;
  bool open = false;
  // The line views point into `clean`, which must not change or go away while the loop runs.
  std::string_view rest = clean;
  while (true) {
    // On the last line `end` is npos, so substr takes all that is left and text without a final
    // line feed is still read.
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.front() != '#') {
      // The section pattern goes first, so a key line whose value holds "[...]" opens a section.
      if (const auto name = matchSection(line)) {
        sections.emplace_back(*name);
        open = true;
      } else if (const auto key = matchKey(line); key && open) {
        // back() needs an existing section, which `open` guarantees.
        sections.back().setText(key->first, key->second);
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return sections;
}

// ---- Section

Section::Section(std::string_view className) { setText("class_name", className); }

hostrt::Dyn Section::get(std::string_view name) const {
  const auto it = fields_.find(name);
  return it == fields_.end() ? hostrt::Dyn() : it->second;
}

void Section::set(std::string_view name, hostrt::Dyn value) {
  // The lookup works on the view itself; a string for the name is built only when the field is
  // new.
  const auto it = fields_.find(name);
  if (it != fields_.end())
    it->second = std::move(value);
  else
    fields_.emplace(std::string(name), std::move(value));
}

void Section::setText(std::string_view name, std::string_view value) { set(name, hostrt::makeString(value)); }

bool Section::has(std::string_view name) const { return fields_.find(name) != fields_.end(); }

std::optional<std::string> Section::text(std::string_view name) const {
  const hostrt::Dyn v = get(name);
  // A field set to something other than text, such as an integer array, reads as absent here, so
  // integer() gives 0 and equals() false.
  if (v.isNull() || v.type() != htString) return std::nullopt;
  return hostrt::toText(v);
}

std::string Section::className() const { return text("class_name").value_or(""); }

int32_t Section::integer(std::string_view name) const {
  const auto t = text(name);
  return t ? integerReading(*t) : 0;
}

bool Section::truth(std::string_view name) const { return integer(name) != 0; }

bool Section::equals(std::string_view name, double value) const {
  const auto t = text(name);
  if (!t) return false;
  const std::optional<double> n = numberReading(*t);
  // The comparison is numeric and exact: "1" and "1.0" both equal 1.
  return n && *n == value;
}

std::optional<int32_t> Section::wholeNumber(std::string_view name) const {
  const auto t = text(name);
  return t ? wholeNumberReading(*t) : std::nullopt;
}

}  // namespace tessel::darknet
