#pragma once
// Small rules of the window host that need no window.

#include <optional>
#include <string>

namespace nme::sdl {

// Valid UTF-8 as it is; every byte of an invalid sequence (overlong forms,
// surrogates, values above U+10FFFF, cut sequences) becomes U+FFFD.  Titles
// and any text made from file names pass through it before reaching SDL.
std::string validUtf8(const std::string& text);

// The skin scale: the override when it is a number above 0 (tests pin it
// with CORVANE_SKIN_SCALE, since Xvfb reports its own DPI), else the
// display's DPI / 96, at least 1 (an unknown DPI gives 1).
double skinScaleFor(std::optional<double> dpi, const std::optional<std::string>& override);

}  // namespace nme::sdl
