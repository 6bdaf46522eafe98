// The one question the model reader asks of a model file's information
// text: is it a JSON object with a member of a given name?
#pragma once

#include <string>
#include <string_view>

namespace tessel {

// True when json-parser reads `text` as an object with a member named
// exactly `name`, the member's name taken as it reads it (escapes decoded,
// compared in full).  Text it does not read answers false.  The parser is
// lenient where RFC 8259 is not (a comma may close a container, control
// characters stand for themselves in strings); its reading is the format's.
bool jsonObjectHasMember(std::string_view text, std::string_view name);

}  // namespace tessel
