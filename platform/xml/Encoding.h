#pragma once
// The bytes of an XML document as UTF-8, the one encoding the parser reads.
// UTF-16 (marked by its byte order mark, or by "<?" written in sixteen-bit
// units) and a document that declares ISO-8859-1 are transcoded; anything
// else is handed on unchanged.

#include <string>
#include <string_view>

namespace corvane::xml {

std::string asUtf8(std::string_view bytes);

}  // namespace corvane::xml
