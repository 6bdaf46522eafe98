/*
 * Parses XML text into a tree of elements, each with its name, attributes, children and starting
 * line. Reader works from front to back by recursive descent: document() handles what surrounds
 * the root, and element() calls itself for each child. Position and line count move together in
 * advance(), so errors can name the line reached. Text content is checked but not kept; attribute
 * values are kept with their entities decoded. The first fault ends the parse with an SvgError.
 */
#include "platform/nme/SvgXml.h"

#include <cstdint>

#include "platform/io/AppendUtf8.h"
#include "platform/nme/SvgDrawing.h"

namespace nme::svg {

// Returns null when the attribute is missing. The pointer leads into this element's own list, so
// it holds only while the element lives and its attributes stay unchanged. Names must match
// exactly, case and prefix included.
const std::string* XmlElement::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes)
    if (k == key) return &v;
  return nullptr;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameStart(char c) {
  // Bytes from 0x80 up are taken as they are, so names in UTF-8 pass without being decoded. The
  // cast is needed because char may be signed, and such bytes would then compare as negative.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

using corvane::io::appendUtf8;

class Reader {
 public:
  Reader(std::string_view text, int maxDepth, int maxElements)
      : s_(text), maxDepth_(maxDepth), maxElements_(maxElements) {}

  XmlElement document() {
    skipMisc(true);
    if (!at('<') || !isNameStart(peek(1))) fail("no root element");
    XmlElement root = element(1);
    // False rules out a doctype here, which is then reported as content after the root.
    skipMisc(false);
    if (pos_ < s_.size()) fail("content after the root element");
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw SvgError("SVG - " + what + " (line " + std::to_string(line_) + ")");
  }
  // Past the end this gives '\0', which is neither a space, a quote nor a name character, so the
  // tests on it fail without a bounds check of their own.
  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool startsWith(std::string_view t) const { return s_.substr(pos_, t.size()) == t; }
  void advance(size_t n = 1) {
    // Stops at the end of the text. pos_ therefore never passes s_.size(), which the substr() in
    // startsWith needs in order not to throw.
    for (size_t i = 0; i < n && pos_ < s_.size(); ++i, ++pos_)
      if (s_[pos_] == '\n') ++line_;
  }
  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) advance();
  }
  // Skips up to and past `end`; fails when it never comes.
  void skipPast(std::string_view end, const char* what) {
    size_t at = s_.find(end, pos_);
    // Raised before moving, so the error names the line where the search began and not the last
    // line of the text.
    if (at == std::string_view::npos) fail(std::string("unterminated ") + what);
    advance(at + end.size() - pos_);
  }

  // Comments, processing instructions and (before the root) the declaration
  // and doctype; text between them is not allowed outside the root.
  void skipMisc(bool prolog) {
    for (;;) {
      skipSpace();
      if (startsWith("<!--")) {
        skipPast("-->", "comment");
      } else if (startsWith("<?")) {
        skipPast("?>", "processing instruction");
      } else if (prolog && startsWith("<!DOCTYPE")) {
        skipDoctype();
      } else {
        return;
      }
    }
  }

  void skipDoctype() {
    // Entity declarations are not expanded: the internal subset is skipped.
    while (pos_ < s_.size() && !at('>') && !at('[')) advance();
    if (at('[')) skipPast("]", "doctype");
    skipSpace();
    if (!at('>')) fail("unterminated doctype");
    advance();
  }

  std::string name() {
    if (!isNameStart(peek())) fail("expected a name");
    size_t start = pos_;
    while (pos_ < s_.size() && isNameChar(s_[pos_])) advance();
    return std::string(s_.substr(start, pos_ - start));
  }

  std::string attributeValue() {
    const char quote = peek();
    if (quote != '"' && quote != '\'') fail("attribute value without quotes");
    advance();
    std::string out;
    while (!at(quote)) {
      // At the end of the text at(quote) is false as well, so this check is what stops the loop.
      if (pos_ >= s_.size()) fail("unterminated attribute value");
      if (at('<')) fail("'<' in an attribute value");
      if (at('&')) {
        entity(out);
      } else {
        out += s_[pos_];
        advance();
      }
    }
    advance();
    return out;
  }

  void entity(std::string& out) {
    size_t semi = s_.find(';', pos_);
    // The search for ";" may run far ahead, so a stray "&" is caught by the distance. The longest
    // code point written plainly in hex, "&#x10FFFF;", has its ";" at distance 9.
    if (semi == std::string_view::npos || semi - pos_ > 12) fail("malformed entity");
    std::string_view e = s_.substr(pos_ + 1, semi - pos_ - 1);
    if (e == "amp") out += '&';
    else if (e == "lt") out += '<';
    else if (e == "gt") out += '>';
    else if (e == "quot") out += '"';
    else if (e == "apos") out += '\'';
    else if (e.size() > 1 && e[0] == '#') {
      const bool hex = e[1] == 'x';
      std::string_view digits = e.substr(hex ? 2 : 1);
      if (digits.empty()) fail("malformed character reference");
      uint32_t cp = 0;
      for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (d < 0) fail("malformed character reference");
        // "&#233;" builds up 2, 23, 233. The range test after each digit keeps cp small enough
        // that the next multiplication cannot overflow 32 bits.
        cp = cp * (hex ? 16 : 10) + uint32_t(d);
        if (cp > 0x10FFFF) fail("character reference out of range");
      }
      // Surrogates are not characters and have no valid UTF-8 form, and XML does not allow the
      // character 0.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) fail("character reference out of range");
      appendUtf8(out, cp);
    } else {
      fail("unknown entity &" + std::string(e) + ";");
    }
    advance(semi + 1 - pos_);
  }

  // At '<' of a start tag.
  XmlElement element(int depth) {
    // Each level is one more recursive call, so this limit also bounds the use of the stack.
    if (depth > maxDepth_) fail("elements nested too deeply");
    // Counts over the whole document, as the counter belongs to the reader and not to one level.
    if (++elements_ > maxElements_) fail("too many elements");
    XmlElement el;
    // Taken before moving on, so that later errors about the element point to the line of its
    // start tag.
    el.line = line_;
    advance();  // '<'
    el.name = name();
    for (;;) {
      // Noted before the blanks are skipped. It makes a="1"b="2" an error, while "/>" and ">" are
      // tested first and need no space before them.
      const bool spaced = isSpace(peek());
      skipSpace();
      if (startsWith("/>")) {
        advance(2);
        return el;
      }
      if (at('>')) {
        advance();
        break;
      }
      if (!spaced) fail("expected a space before an attribute");
      std::string key = name();
      skipSpace();
      if (!at('=')) fail("attribute " + key + " without a value");
      advance();
      skipSpace();
      std::string value = attributeValue();
      // Must come before key is moved into the list; it also ensures that a lookup by name has at
      // most one match.
      if (el.attribute(key)) fail("attribute " + key + " given twice");
      el.attributes.emplace_back(std::move(key), std::move(value));
    }
    // Content up to the end tag.
    for (;;) {
      if (pos_ >= s_.size()) fail("element " + el.name + " is not closed");
      if (startsWith("</")) {
        advance(2);
        std::string end = name();
        if (end != el.name) fail("end tag " + end + " does not match " + el.name);
        skipSpace();
        if (!at('>')) fail("malformed end tag");
        advance();
        return el;
      }
      if (startsWith("<!--")) {
        skipPast("-->", "comment");
      } else if (startsWith("<![CDATA[")) {
        skipPast("]]>", "CDATA section");
      } else if (startsWith("<?")) {
        skipPast("?>", "processing instruction");
      } else if (at('<')) {
        el.children.push_back(element(depth + 1));
      } else if (at('&')) {
        std::string ignored;
        // The decoded character is dropped, but a malformed or unknown entity in text still fails.
        entity(ignored);
      } else {
        advance();  // text
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
  int maxDepth_, maxElements_;
  int elements_ = 0;
};

}  // namespace

// The reader only views the text, while the tree holds strings of its own and may outlive it.
XmlElement parseXml(std::string_view text, int maxDepth, int maxElements) {
  return Reader(text, maxDepth, maxElements).document();
}

}  // namespace nme::svg
