#pragma once
// Reading the program's dynamic values as the label file and the COCO
// annotations need them: members looked up by interned field id, a null
// member counted as absent, and every value of the wrong kind a failure
// that names what was expected ("\"x\" is not a number").  Numbers read
// into Int fields saturate (nme::saturatingInt).

#include <string>
#include <string_view>

#include "hostrt/Value.h"

namespace pnd::jsonvalues {

// A member name with its field id, interned once.
struct Key {
  std::string_view name;
  int id;
  explicit Key(std::string_view name) : name(name), id(hostrt::fieldId(name)) {}
};

// The member name in quotes, for messages.
std::string quoted(std::string_view name);

// A record; anything else fails "<what> is not an object".
const hostrt::ObjectValue& object(const hostrt::Dyn& v, std::string_view what);
// The record's member; null when absent or null.
inline hostrt::Dyn member(const hostrt::ObjectValue& record, const Key& key) { return record.get(key.id); }

// Any number (integer or float); anything else fails "<what> is not a number".
double number(const hostrt::Dyn& v, std::string_view what);
// A number truncated toward zero, saturating at the 32-bit ends; NaN is 0.
int integer(const hostrt::Dyn& v, std::string_view what);
// A string; anything else fails "<what> is not a string".
std::string text(const hostrt::Dyn& v, std::string_view what);
// A list; anything else fails "<what> is not a list".
hostrt::ArrayValue& list(const hostrt::Dyn& v, std::string_view what);

// Members by key, `fallback` when absent.
double numberOr(const hostrt::ObjectValue& record, const Key& key, double fallback);
int integerOr(const hostrt::ObjectValue& record, const Key& key, int fallback);

}  // namespace pnd::jsonvalues
