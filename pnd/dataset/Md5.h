#pragma once
// The MD5 digest (RFC 1321) of bytes, as 32 lower-case hexadecimal digits.
// Names of cached files only: never for anything that must resist forgery.

#include <string>
#include <string_view>

namespace pnd {

std::string md5Hex(std::string_view bytes);

}  // namespace pnd
