#pragma once
// The program's JSON reader and writer over its dynamic value.
//
// Writing: records become objects with their members in insertion order
// (members whose value is a function are left out), lists and typed arrays
// become arrays, integers and floats stay apart, null is null.  Every value
// passes through the replacer before it is written: the top-level value,
// each member value and each list element.  The writer produces the text
// itself; the options choose the indentation and how numbers are written,
// so every file format of the program is written by this one writer.
//
// Reading: objects become records, arrays lists of values, integers that fit
// 32 bits integers and every other number a float; a number beyond the
// range of a double reads as the infinity of its sign.  A control character
// left raw inside a string (a writer that escapes only the short escapes)
// is taken as itself, and a \u escape of half a surrogate pair as U+FFFD.
//
// Both sides refuse nesting deeper than kMaxDepth, so a damaged text cannot
// exhaust the stack and a cyclic value fails instead of looping.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "hostrt/Value.h"

namespace corvane::json {

inline constexpr int kMaxDepth = 256;

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sees each value before it is written and answers the value to write.
using Replacer = std::function<hostrt::Dyn(const hostrt::Dyn&)>;
// The same with the value's key: "" for the top value, the position (an
// integer) for a list element, the name for a member.
using KeyedReplacer = std::function<hostrt::Dyn(const hostrt::Dyn& key, const hostrt::Dyn& value)>;

// How floats become text (integers are always plain decimal; a float that
// is not finite is always null).
enum class NumberRule {
  // The shortest text that reads back as the same double; whole values keep
  // ".0" so they read back as floats (30.0, -0.0, 1e+300).
  RoundTrip,
  // "%.15g": at most 15 significant digits, whole values without a point
  // (30, -0), exponent form below 1e-4 and from 1e15 (1e-07, 1e+15).
  Digits15,
  // As Digits15, except that a whole value from -1 to 255 is written as that
  // integer, so -0.0 is "0".
  Digits15SmallWholeAsInteger,
};

struct WriteOptions {
  // Absent: one line without blanks.  Present: every member and element on
  // a line of its own, indented by one copy of `indent` per level, a blank
  // after each colon, "[]" and "{}" inline; "" gives the line feeds and the
  // blanks without indentation.  Never a line feed after the last character.
  std::optional<std::string> indent;
  NumberRule numbers = NumberRule::RoundTrip;
  // At most one of the two is usually set; with both, `replacer` runs first.
  Replacer replacer;
  KeyedReplacer keyedReplacer;
  // false: a function (as an element, the top value or what the replacer
  // answers for a member) is written null or left out, and a native value
  // fails.  true: a function is written as the text "<fun>" and a native
  // value as "???".  Members whose value is a function as read are left out
  // either way.
  bool placeholders = false;
};

// The options of the program's formats.  The label file of one image: one
// blank per level, "%.15g".
WriteOptions labelFileOptions();

// The JSON text of `value`.  Throws JsonError ("JSON - " and the reason) for
// a native value (without placeholders), a text that is not UTF-8, or
// nesting beyond kMaxDepth; a failure of a replacer passes out unchanged.
std::string stringify(const hostrt::Dyn& value, const WriteOptions& options);

// The same with the round-trip number rule.  indent < 0 writes one line;
// otherwise each nesting level is indented by `indent` blanks.
std::string stringify(const hostrt::Dyn& value, const Replacer& replacer = nullptr, int indent = -1);

// The value of a JSON text.  Throws JsonError ("JSON - " and the reason).
hostrt::Dyn parse(std::string_view text);

}  // namespace corvane::json
