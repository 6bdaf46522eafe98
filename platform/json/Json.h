#pragma once
// The program's JSON reader and writer over its dynamic value.
//
// Writing: records become objects with their members in insertion order
// (members whose value is a function are left out), lists and typed arrays
// become arrays, integers and floats stay apart (1 and 1.0), null is null.
// Every value passes through the replacer before it is written: the
// top-level value, each member value and each list element.
//
// Reading: objects become records, arrays lists of values, integers that fit
// 32 bits integers and every other number a float.
//
// Both sides refuse nesting deeper than kMaxDepth, so a damaged text cannot
// exhaust the stack and a cyclic value fails instead of looping.

#include <functional>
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

using Replacer = std::function<hostrt::Dyn(const hostrt::Dyn&)>;

// The JSON text of `value`.  indent < 0 writes one line; otherwise each
// nesting level is indented by `indent` blanks.  Throws JsonError for a
// native value the replacer left in place, a text that is not UTF-8, or
// nesting beyond kMaxDepth.
std::string stringify(const hostrt::Dyn& value, const Replacer& replacer = nullptr, int indent = -1);

// The value of a JSON text.  Throws JsonError ("JSON - " and the reason).
hostrt::Dyn parse(std::string_view text);

}  // namespace corvane::json
