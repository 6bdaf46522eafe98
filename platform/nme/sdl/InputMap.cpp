/*
 * Translates SDL key, modifier, button and wheel values by table, range and accumulation. Only
 * WheelNotches keeps state between calls.
 */
#include "platform/nme/sdl/InputMap.h"

#include <cmath>

namespace nme::sdl {
namespace {

// Keys with a code of their own; digits, letters and F1-F12 are ranges.
#define NME_SDL_KEYS(X)                                                                    \
  X(SDLK_BACKSPACE, 8) X(SDLK_TAB, 9) X(SDLK_RETURN, 13) X(SDLK_KP_ENTER, 13)               \
  X(SDLK_LSHIFT, 16) X(SDLK_RSHIFT, 16) X(SDLK_LCTRL, 17) X(SDLK_RCTRL, 17)                  \
  X(SDLK_LALT, 18) X(SDLK_RALT, 18) X(SDLK_ESCAPE, 27) X(SDLK_SPACE, 32)                     \
  X(SDLK_PAGEUP, 33) X(SDLK_PAGEDOWN, 34) X(SDLK_END, 35) X(SDLK_HOME, 36)                   \
  X(SDLK_LEFT, 37) X(SDLK_UP, 38) X(SDLK_RIGHT, 39) X(SDLK_DOWN, 40) X(SDLK_INSERT, 45)     \
  X(SDLK_DELETE, 46) X(SDLK_LEFTBRACKET, 219) X(SDLK_RIGHTBRACKET, 221)

}  // namespace

int keyCodeFor(SDL_Keycode key) {
  switch (key) {
// Each table entry becomes a case label, so listing a key twice does not compile.
#define NME_SDL_KEY_CASE(sdl, code) \
  case sdl:                         \
    return code;
    NME_SDL_KEYS(NME_SDL_KEY_CASE)
#undef NME_SDL_KEY_CASE
    default:
      break;
  }
  // SDL numbers each of these ranges without gaps, so an offset is enough: SDLK_v is 21 past
  // SDLK_a and gives 86.
  if (key >= SDLK_0 && key <= SDLK_9) return 48 + (key - SDLK_0);
  if (key >= SDLK_a && key <= SDLK_z) return 65 + (key - SDLK_a);
  if (key >= SDLK_F1 && key <= SDLK_F12) return 112 + (key - SDLK_F1);
  return 0;
}

int charCodeFor(SDL_Keycode key, bool shift) {
  if (key < 32 || key > 126) return 0;
  // SDL names letter keys by their lower-case character; 97 less 32 is 65. Shift changes nothing
  // else, so Shift+1 still gives 49.
  if (shift && key >= SDLK_a && key <= SDLK_z) return key - 32;
  return key;
}

KeyModifiers modifiersFor(Uint16 mod) {
  KeyModifiers m;
  m.shift = mod & KMOD_SHIFT;
  m.ctrl = mod & KMOD_CTRL;
  m.alt = mod & KMOD_ALT;
  return m;
}

std::optional<MouseButton> buttonFor(Uint8 sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT:
      return MouseButton::Left;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::Middle;
    case SDL_BUTTON_RIGHT:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

// Three calls with 0.4 answer 0, 0 and 1 and carry about 0.2. Truncating toward zero treats both
// directions alike: -1.5 gives -1 and carries -0.5.
int WheelNotches::add(double amount) {
  if (!std::isfinite(amount)) return 0;
  carry_ += amount;
  const double whole = std::trunc(carry_);
  carry_ -= whole;
  return int(whole);
}

}  // namespace nme::sdl
