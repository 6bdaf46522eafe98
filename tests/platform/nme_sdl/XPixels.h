#pragma once
// The window's pixels as the X server holds them (0xRRGGBB per pixel).

#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

namespace nme::sdl::testing {

struct XPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

// Empty when the window is not an X11 window.
XPixels grabWindow(SDL_Window* window);

// Keeps the window's contents off screen (Composite, automatic redirection),
// so windows of tests running beside it on the same server cannot cover
// what grabWindow reads.  Answers false when the server cannot.
bool keepWindowContents(SDL_Window* window);

}  // namespace nme::sdl::testing
