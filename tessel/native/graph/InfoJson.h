// The one question the model reader asks of a model file's information
// text: is it a JSON object with a member of a given name?
#pragma once

#include <string>
#include <string_view>

namespace tessel {

// True when `text` is one well-formed JSON value (RFC 8259; surrounding
// white space allowed) that is an object with a member named exactly
// `name`, the member's name taken as JSON reads it (escapes decoded).  Text that does not parse, or nests deeper than 512 levels,
// answers false.
bool jsonObjectHasMember(std::string_view text, std::string_view name);

}  // namespace tessel
