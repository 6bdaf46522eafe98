#include "platform/xml/Instructions.h"

#include <cstdint>

namespace corvane::xml {

namespace {

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || uint8_t(c) >= 0x80;
}

// The end (one past) of the construct that opens at `i` with `open` and
// closes with `close`; the text's end when it never closes.
size_t pastClose(std::string_view text, size_t i, std::string_view open, std::string_view close) {
  const size_t end = text.find(close, i + open.size());
  return end == std::string_view::npos ? text.size() : end + close.size();
}

// One past the ">" that ends the tag opening at `i`, quoted values skipped.
size_t pastTag(std::string_view text, size_t i) {
  char quote = 0;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return text.size();
}

bool isDeclaration(std::string_view instruction) {
  if (!instruction.starts_with("<?xml") || instruction.size() < 6) return false;
  const char c = instruction[5];
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '?';
}

// Whether every "<?" of the text opens an XML declaration (most documents:
// one declaration at the start).
bool onlyDeclarations(std::string_view text) {
  for (size_t i = text.find("<?"); i != std::string_view::npos; i = text.find("<?", i + 2))
    if (!isDeclaration(text.substr(i, 6))) return false;
  return true;
}

}  // namespace

std::string withoutInstructions(std::string document) {
  if (onlyDeclarations(document)) return document;
  const std::string_view text = document;
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this is in `out`
  for (size_t i = text.find('<'); i != std::string_view::npos && i < text.size(); i = text.find('<', i)) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = pastClose(text, i, "<!--", "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = pastClose(text, i, "<![CDATA[", "]]>");
    } else if (rest.starts_with("<?")) {
      const size_t end = text.find("?>", i + 2);
      if (end == std::string_view::npos) break;  // left for the parser to refuse
      const std::string_view instruction = text.substr(i, end + 2 - i);
      if (!isDeclaration(instruction)) {
        out.append(text, copied, i - copied);
        for (char c : instruction)
          if (c == '\n') out += c;
        copied = end + 2;
      }
      i = end + 2;
    } else if (rest.size() > 1 && (isNameStart(rest[1]) || rest[1] == '/')) {
      i = pastTag(text, i);
    } else {
      ++i;
    }
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace corvane::xml
