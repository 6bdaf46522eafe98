#pragma once
// The order of node names in the dataset tree: UTF-16 code units, left to
// right, case-sensitive, a proper prefix before the longer name, and an
// absent name before every present one.
//
// Names are held as UTF-8.  UTF-8 byte order is code point order, which is
// the UTF-16 order except where a character above U+FFFF (a surrogate pair,
// units D800-DFFF) meets one in U+E000-U+FFFF: UTF-16 puts the pair first.

#include <optional>
#include <string>
#include <string_view>

namespace pnd {

// True when a comes before b (never for equal names).
bool utf16Less(std::string_view a, std::string_view b);
bool nameLess(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace pnd
