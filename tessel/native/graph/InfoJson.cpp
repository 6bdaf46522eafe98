// The information text's JSON as the model format reads it: the grammar of
// the JSON parser the format is defined with, which is RFC 8259 read
// leniently in four places (see InfoJson.h).  The scanner keeps an explicit
// stack of open containers instead of recursing, so any depth the text
// holds is read, and it collects only the top-level object's member names.
#include "tessel/native/graph/InfoJson.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessel {

namespace {

class Scanner {
 public:
  // The text ends at its first NUL byte, as the parser reads it.
  Scanner(std::string_view text, std::string_view member)
      : s_(text.substr(0, text.find('\0'))), member_(member) {}

  // True when the text is one value; found() then tells whether it is an
  // object with the member.  Containers are entered and left in one loop
  // over an explicit stack, so no nesting depth is too deep.
  bool document() {
    bool needValue = true;
    for (;;) {
      skipSpace();
      if (needValue) {
        if (peek('{') || peek('[')) {
          const char kind = s_[pos_++];
          open_.push_back(kind);
          skipSpace();
          if (peek(closeOf(kind))) {
            ++pos_;
            open_.pop_back();
            needValue = false;
          } else if (kind == '{' && !name()) {
            return false;
          }
          continue;
        }
        if (!scalar()) return false;
        needValue = false;
        continue;
      }
      if (open_.empty()) break;
      const char close = closeOf(open_.back());
      if (peek(close)) {
        ++pos_;
        open_.pop_back();
        continue;
      }
      if (!peek(',')) return false;
      ++pos_;
      skipSpace();
      // A comma may end the container: [1,] and {"a": 1,} are read.
      if (peek(close)) {
        ++pos_;
        open_.pop_back();
        continue;
      }
      if (open_.back() == '{' && !name()) return false;
      needValue = true;
    }
    return pos_ == s_.size();
  }

  bool found() const { return found_; }

 private:
  static char closeOf(char open) { return open == '{' ? '}' : ']'; }

  // A member's name and its colon, inside the object on top of the stack;
  // the names of the top-level object are compared with the member sought.
  bool name() {
    const bool topLevel = open_.size() == 1;
    std::string text;
    if (!peek('"') || !string(topLevel ? &text : nullptr)) return false;
    if (topLevel && text == member_) found_ = true;
    skipSpace();
    if (!peek(':')) return false;
    ++pos_;
    return true;
  }

  bool scalar() {
    if (pos_ >= s_.size()) return false;
    switch (s_[pos_]) {
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // A string starting at the quote; its value goes to `out` when given.
  // Any byte but the quote and the backslash stands for itself (control
  // characters too); a backslash before a character without an escape of
  // its own stands for that character.
  bool string(std::string* out) {
    ++pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        if (out) out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      char plain = e;
      switch (e) {
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          uint32_t code;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            const size_t mark = pos_;
            pos_ += 2;
            uint32_t low;
            if (hex4(low) && low >= 0xDC00 && low < 0xE000) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = mark;  // a lone high surrogate; the next escape stands alone
            }
          }
          if (out) appendUtf8(*out, code);
          continue;
        }
        default: break;
      }
      if (out) out->push_back(plain);
    }
    return false;
  }

  bool hex4(uint32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size() || !isHex(s_[pos_])) return false;
      const char h = s_[pos_++];
      code = code * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return true;
  }

  static void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | code >> 6));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | code >> 12));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | code >> 18));
      out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // RFC 8259's number, except that a minus sign alone (or before an
  // exponent: "-e5") reads as a number without integer digits.
  bool number() {
    bool integerDigits = false;
    if (peek('-')) {
      ++pos_;
    } else if (!peekDigit()) {
      return false;
    }
    if (peek('0')) {
      ++pos_;
      if (peekDigit()) return false;  // no leading zero
      integerDigits = true;
    } else {
      integerDigits = digits();
    }
    if (peek('.')) {
      if (!integerDigits) return false;
      ++pos_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++pos_;
      if (peek('+') || peek('-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  bool peekDigit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  bool digits() {
    const size_t start = pos_;
    while (peekDigit()) ++pos_;
    return pos_ > start;
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  static bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  std::string_view s_;
  std::string_view member_;
  size_t pos_ = 0;
  std::vector<char> open_;  // the open containers, '{' or '[', outermost first
  bool found_ = false;
};

}  // namespace

bool jsonObjectHasMember(std::string_view text, std::string_view name) {
  Scanner scanner(text, name);
  return scanner.document() && scanner.found();
}

}  // namespace tessel
