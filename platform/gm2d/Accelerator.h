#pragma once
// Keyboard accelerators of menu items: "Ctrl+", "Shift+" and "Alt+" in any
// order, then one key name: a letter, a digit, "Del", "PgUp", "PgDn",
// "Home", "End", "Ins", "[", "]", "Space", "Tab", "Enter", "Esc",
// "Backspace" or "F1" to "F12".  A key event matches when its key code and
// all three modifiers are the same.

#include <optional>
#include <string>

#include "platform/nme/Event.h"

namespace gm2d {

struct Accelerator {
  int keyCode = 0;
  bool ctrl = false, shift = false, alt = false;
  bool operator==(const Accelerator&) const = default;

  // Whether the key is safe from typing: with Ctrl or Alt held, a text
  // field never takes it.
  bool isCommandKey() const { return ctrl || alt; }
  bool matches(const nme::KeyboardEvent& e) const {
    return e.keyCode == keyCode && e.ctrlKey == ctrl && e.shiftKey == shift && e.altKey == alt;
  }
};

// None for an empty text or one the parser does not know.
std::optional<Accelerator> parseAccelerator(const std::string& text);

// Key codes of the named keys.
namespace KeyCode {
inline constexpr int BACKSPACE = 8, TAB = 9, ENTER = 13, ESCAPE = 27, SPACE = 32;
inline constexpr int PAGE_UP = 33, PAGE_DOWN = 34, END = 35, HOME = 36;
inline constexpr int INSERT = 45, DELETE = 46;
inline constexpr int F1 = 112;
inline constexpr int LEFT_BRACKET = 219, RIGHT_BRACKET = 221;
}  // namespace KeyCode

}  // namespace gm2d
