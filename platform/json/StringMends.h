#pragma once
// Strings that strict readers refuse but that stand in texts other writers
// make, mended before the text is parsed:
//
// - Control characters left raw.  Strict JSON wants every byte below 32 in
//   a string escaped; writers that escape only quote, backslash, \b \f \n \r
//   and \t (the dataset catalog's form allows it) leave the others as they
//   are.  Such a byte is written \u00XX, so it reads as itself.
// - Lone surrogates.  The grammar allows a \u escape of half a surrogate
//   pair without its other half (writers of UTF-16 text put one there for a
//   broken name), and the parser refuses the whole text for it.  Such an
//   escape is written \ufffd, the replacement character, so one damaged
//   name does not make a file unreadable.  Pairs stay as they are.
//
// Outside strings nothing changes, so a control character there stays an
// error of the text.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::json {

// The text with the mends above; none when nothing needs one (the text
// reads as it is).
std::optional<std::string> mendStrings(std::string_view text);

}  // namespace corvane::json
