/*
 * Turns dynamic values into plain C++ numbers, strings, records and lists, or throws a
 * runtime_error that names the offending item. The checked readers fail through one helper. The
 * member readers look the key up first, so an absent or null member gives the fallback, while a
 * present member of the wrong kind still throws.
 */
#include "pnd/labels/JsonValues.h"

#include <stdexcept>

#include "platform/nme/Number.h"

namespace pnd::jsonvalues {

namespace {
// Being noreturn, this lets number() end its switch here without a value to return.
[[noreturn]] void wrongKind(std::string_view what, const char* kind) {
  throw std::runtime_error(std::string(what) + " is not " + kind);
}
}  // namespace

std::string quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.append(1, '"').append(name).append(1, '"');
  return out;
}

const hostrt::ObjectValue& object(const hostrt::Dyn& v, std::string_view what) {
  auto* o = hostrt::as<hostrt::ObjectValue>(v);
  if (!o) wrongKind(what, "an object");
  return *o;
}

double number(const hostrt::Dyn& v, std::string_view what) {
  switch (v.type()) {
    case htInt: return static_cast<hostrt::IntValue*>(v.get())->value;
    case htFloat: return static_cast<hostrt::FloatValue*>(v.get())->value;
    default: wrongKind(what, "a number");
  }
}

int integer(const hostrt::Dyn& v, std::string_view what) {
  // An integer is returned as it is; a float goes through the saturating conversion, and other
  // kinds throw inside number().
  if (v.type() == htInt) return static_cast<hostrt::IntValue*>(v.get())->value;
  return nme::saturatingInt(number(v, what));
}

std::string text(const hostrt::Dyn& v, std::string_view what) {
  auto* s = hostrt::as<hostrt::StringValue>(v);
  if (!s) wrongKind(what, "a string");
  return s->text;
}

hostrt::ArrayValue& list(const hostrt::Dyn& v, std::string_view what) {
  auto* a = hostrt::as<hostrt::ArrayValue>(v);
  if (!a) wrongKind(what, "a list");
  return *a;
}

// The message names the member only when it is needed.
double numberOr(const hostrt::ObjectValue& record, const Key& key, double fallback) {
  hostrt::Dyn v = member(record, key);
  if (!v) return fallback;
  // A float returns before the quoted name is built; an integer such as 3 goes on to number(),
  // which widens it to 3.0.
  if (v.type() == htFloat) return static_cast<hostrt::FloatValue*>(v.get())->value;
  return number(v, quoted(key.name));
}

int integerOr(const hostrt::ObjectValue& record, const Key& key, int fallback) {
  hostrt::Dyn v = member(record, key);
  if (!v) return fallback;
  if (v.type() == htInt) return static_cast<hostrt::IntValue*>(v.get())->value;
  return integer(v, quoted(key.name));
}

}  // namespace pnd::jsonvalues
