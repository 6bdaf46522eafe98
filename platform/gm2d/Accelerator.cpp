/*
 * Turns a text such as "Ctrl+Shift+S" into a key code and three modifier flags. The parser strips
 * modifiers from the front, then looks up what remains as a key name; a failure in either step
 * rejects the whole text.
 */
#include "platform/gm2d/Accelerator.h"

#include <cctype>
#include <utility>

namespace gm2d {

namespace {

std::optional<int> keyCodeOf(const std::string& name) {
  if (name.size() == 1) {
    // The character functions are undefined for negative values, which a plain char may hold.
    unsigned char c = static_cast<unsigned char>(name[0]);
    // Both "s" and "S" give 83, the code of the capital.
    if (std::isalpha(c)) return std::toupper(c);
    if (std::isdigit(c)) return c;
    if (c == '[') return KeyCode::LEFT_BRACKET;
    if (c == ']') return KeyCode::RIGHT_BRACKET;
    return std::nullopt;
  }
  static const std::pair<const char*, int> named[] = {
      {"Del", KeyCode::DELETE},   {"Delete", KeyCode::DELETE}, {"PgUp", KeyCode::PAGE_UP},
      {"PgDn", KeyCode::PAGE_DOWN}, {"Home", KeyCode::HOME},   {"End", KeyCode::END},
      {"Ins", KeyCode::INSERT},   {"Space", KeyCode::SPACE},   {"Tab", KeyCode::TAB},
      {"Enter", KeyCode::ENTER},  {"Esc", KeyCode::ESCAPE},    {"Backspace", KeyCode::BACKSPACE},
  };
  for (auto& [n, code] : named)
    if (name == n) return code;
  // "F5" gives 112 + 5 - 1 = 116; "F0", "F05" and "F13" are rejected.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 12 && name[1] != '0') return KeyCode::F1 + n - 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parseAccelerator(const std::string& text) {
  Accelerator a;
  std::string rest = text;
  // The key name may itself be "+"-free only; modifiers each end with "+".
  for (;;) {
    size_t plus = rest.find('+');
    // A leading "+" ends the loop too, so "Ctrl++" leaves "+", which is no key name and yields
    // none.
    if (plus == std::string::npos || plus == 0) break;
    std::string mod = rest.substr(0, plus);
    bool* flag = mod == "Ctrl" ? &a.ctrl : mod == "Shift" ? &a.shift : mod == "Alt" ? &a.alt : nullptr;
    // Unknown modifiers and repeated ones, as in "Ctrl+Ctrl+S", are refused; the spelling is
    // case-sensitive.
    if (!flag || *flag) return std::nullopt;
    *flag = true;
    rest = rest.substr(plus + 1);
  }
  auto code = keyCodeOf(rest);
  if (!code) return std::nullopt;
  a.keyCode = *code;
  return a;
}

}  // namespace gm2d
