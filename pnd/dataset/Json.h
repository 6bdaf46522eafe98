#pragma once
// The dataset catalog's JSON text: the program's one JSON writer
// (corvane::json::stringify) with the catalog's options.
//
// Floats: a whole value from -1 to 255 is written as that integer (-0.0 as
// "0"), any other finite value as "%.15g" gives it, NaN and the infinities
// as null.  A function is written "<fun>" where it stands as an element, as
// the top value or as what the replacer answers; a member whose value is a
// function is left out.  Compact without `space`; otherwise one copy of
// `space` per level, a blank after each colon, "[]" and "{}" inline, and no
// line feed after the last character.

#include <optional>
#include <string>

#include "hostrt/Value.h"
#include "platform/json/Json.h"

namespace pnd {

class Json {
 public:
  // Called with the key ("" for the top value, the position for an element,
  // the name for a member) and the value; answers the value to write.
  using Replacer = corvane::json::KeyedReplacer;

  static std::string encode(const hostrt::Dyn& value, const Replacer& replacer = nullptr,
                            const std::optional<std::string>& space = std::nullopt);

  // The writer options `encode` uses.
  static corvane::json::WriteOptions options(const Replacer& replacer, const std::optional<std::string>& space);
};

}  // namespace pnd
