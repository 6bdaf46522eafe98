// The one question the model reader asks of a model file's information
// text: is it a JSON object with a member of a given name?
#pragma once

#include <string>
#include <string_view>

namespace tessel {

// True when `text` is one JSON value (surrounding white space allowed) that
// is an object with a member named exactly `name`, the member's name taken
// as JSON reads it (escapes decoded).  The text is read as the model format
// reads it, with the grammar of its JSON parser: RFC 8259 but for four
// leniencies -- a comma may close an object or array ({"a": 1,}, [1,]);
// any byte but the quote and the backslash stands for itself in a string
// (control characters too), and a backslash before a character without an
// escape of its own stands for that character ("\q" is "q"); a minus sign
// needs no digits ("-" and "-e5" are numbers); the text ends at its first
// NUL byte.  Any nesting depth is read.  Text that does not parse answers
// false.
bool jsonObjectHasMember(std::string_view text, std::string_view name);

}  // namespace tessel
