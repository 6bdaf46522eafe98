#pragma once
// Processing instructions taken out of a document before it is parsed.
//
// The parser accepts an instruction only among the document's first nodes
// and fails on one anywhere else ("<?xml-stylesheet ...?>" after a comment,
// "<?php ... ?>" left inside an element), though the text is well formed.
// No instruction means anything to the program, so every one but the XML
// declaration is dropped; comments, CDATA sections and tags (their quoted
// attribute values included) are copied as they are.

#include <string>
#include <string_view>

namespace corvane::xml {

// The text without its processing instructions other than "<?xml ...?>"; each
// dropped instruction leaves its line breaks, so the parser's line numbers
// stay right.  An instruction that never ends is kept for the parser to refuse.
std::string withoutInstructions(std::string text);

}  // namespace corvane::xml
