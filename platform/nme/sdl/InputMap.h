#pragma once
// SDL input in the kit's terms: key codes (the common browser codes, from
// the key the layout produces, so "V" and Ctrl+Z are the keys the user
// sees), modifiers, mouse buttons and wheel notches.

#include <SDL2/SDL.h>

#include <optional>

#include "platform/nme/MouseInput.h"

namespace nme::sdl {

// The kit's key code of an SDL key, 0 for keys the program has no code for.
int keyCodeFor(SDL_Keycode key);
// The character of a printable ASCII key (letters upper-case with Shift), else 0.
int charCodeFor(SDL_Keycode key, bool shift);
KeyModifiers modifiersFor(Uint16 mod);
// Left, middle, right; none for other buttons.
std::optional<MouseButton> buttonFor(Uint8 sdlButton);

// Turns scrolling (whole or fractional, up positive) into whole notches:
// fractions add up until they make one.  A zero or horizontal-only scroll
// gives no notch.
class WheelNotches {
 public:
  // Answers the whole notches now due (positive up).
  int add(double amount);

 private:
  double carry_ = 0;
};

}  // namespace nme::sdl
