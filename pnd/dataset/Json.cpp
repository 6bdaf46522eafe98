/*
 * Hands the shared writer one fixed set of options, so only the replacer and the indentation can
 * vary between calls of `encode`.
 */
#include "pnd/dataset/Json.h"

namespace pnd {

corvane::json::WriteOptions Json::options(const Replacer& replacer, const std::optional<std::string>& space) {
  corvane::json::WriteOptions o;
  o.indent = space;
  o.numbers = corvane::json::NumberRule::Digits15SmallWholeAsInteger;
  o.keyedReplacer = replacer;
  o.placeholders = true;
  return o;
}

std::string Json::encode(const hostrt::Dyn& value, const Replacer& replacer, const std::optional<std::string>& space) {
  return corvane::json::stringify(value, options(replacer, space));
}

}  // namespace pnd
