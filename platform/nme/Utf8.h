#pragma once
// UTF-8 checks shared by text fields (typing, drawing) and the toolkit (file
// names shown readably).

#include <cstddef>
#include <string>

namespace nme {

// The length of the valid UTF-8 sequence starting at i (i < s.size()), 0
// when it is not one: overlong forms, surrogates, code points past U+10FFFF
// and NUL are invalid.
size_t utf8Length(const std::string& s, size_t i);

// Valid sequences as they are; every byte of an invalid one becomes U+FFFD.
std::string validUtf8(const std::string& s);

}  // namespace nme
