#pragma once
// The bytes of an XML document as UTF-8, the one encoding the parser reads.
// UTF-16 (marked by its byte order mark, or known by its first characters
// written in sixteen-bit units), a document that declares ISO-8859-1 or
// windows-1252, and one without a UTF-8 mark whose bytes cannot be UTF-8,
// whatever else it declares (read as ISO-8859-1), are transcoded; anything
// else is handed on unchanged.

#include <string>
#include <string_view>

namespace corvane::xml {

std::string asUtf8(std::string_view bytes);

}  // namespace corvane::xml
