// A strict, depth-limited JSON scanner: it checks the text
// and collects the top-level object's member names, nothing else.
#include "tessel/native/graph/InfoJson.h"

#include <cstdint>

namespace tessel {

namespace {

constexpr int kMaxDepth = 512;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  bool document(std::string_view member, bool& found) {
    skipSpace();
    if (!value(0, &member, &found)) return false;
    skipSpace();
    return pos_ == s_.size();
  }

 private:
  bool value(int depth, std::string_view* member, bool* found) {
    if (depth > kMaxDepth || pos_ >= s_.size()) return false;
    switch (s_[pos_]) {
      case '{': return object(depth, member, found);
      case '[': return array(depth);
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int depth, std::string_view* member, bool* found) {
    ++pos_;
    skipSpace();
    if (peek('}')) return ++pos_, true;
    for (;;) {
      std::string name;
      skipSpace();
      if (!peek('"') || !string(&name)) return false;
      if (member && name == *member) *found = true;
      skipSpace();
      if (!peek(':')) return false;
      ++pos_;
      skipSpace();
      if (!value(depth + 1, nullptr, nullptr)) return false;
      skipSpace();
      if (peek(',')) {
        ++pos_;
        continue;
      }
      if (peek('}')) return ++pos_, true;
      return false;
    }
  }

  bool array(int depth) {
    ++pos_;
    skipSpace();
    if (peek(']')) return ++pos_, true;
    for (;;) {
      skipSpace();
      if (!value(depth + 1, nullptr, nullptr)) return false;
      skipSpace();
      if (peek(',')) {
        ++pos_;
        continue;
      }
      if (peek(']')) return ++pos_, true;
      return false;
    }
  }

  // A string starting at the quote; its raw characters (escapes kept as
  // their decoded ASCII where simple) go to `out` when given.
  bool string(std::string* out) {
    ++pos_;
    while (pos_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        if (out) out->push_back(static_cast<char>(c));
        continue;
      }
      if (pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      switch (e) {
        case '"': case '\\': case '/':
          if (out) out->push_back(e);
          break;
        case 'b': case 'f': case 'n': case 'r': case 't':
          if (out) out->push_back('\x01');  // never part of a plain name
          break;
        case 'u':
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= s_.size() || !isHex(s_[pos_])) return false;
            ++pos_;
          }
          if (out) out->push_back('\x01');
          break;
        default: return false;
      }
    }
    return false;
  }

  bool number() {
    const size_t start = pos_;
    if (peek('-')) ++pos_;
    if (peek('0')) {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.')) {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++pos_;
      if (peek('+') || peek('-')) ++pos_;
      if (!digits()) return false;
    }
    return pos_ > start;
  }

  bool digits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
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
  size_t pos_ = 0;
};

}  // namespace

bool jsonObjectHasMember(std::string_view text, std::string_view name) {
  bool found = false;
  Scanner scanner(text);
  return scanner.document(name, found) && found;
}

}  // namespace tessel
