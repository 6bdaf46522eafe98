#pragma once
// Control characters left raw inside JSON strings.  Strict JSON wants every
// byte below 32 in a string escaped; writers that escape only quote,
// backslash, \b \f \n \r and \t (the dataset catalog's form allows it) leave
// the others as they are.  The reader takes such a byte as itself.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::json {

// The text with every byte below 32 that stands inside a string written
// \u00XX; none when there is no such byte (the text reads as it is).
// Outside strings nothing changes, so a control character there stays an
// error of the text.
std::optional<std::string> escapeRawControls(std::string_view text);

}  // namespace corvane::json
