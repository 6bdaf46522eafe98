/*
 * Reads a window's pixels back from the X server, using the display and window handles that SDL
 * reports. Redirection applies from the moment it is requested, so keepWindowContents belongs
 * before the grabWindow call it is meant to protect.
 */
#include "XPixels.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace nme::sdl::testing {

bool keepWindowContents(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL reads this version to know the layout of info, so it must be set before the query.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* d = info.info.x11.display;
  int event = 0, error = 0;
  if (!XCompositeQueryExtension(d, &event, &error)) return false;
  XCompositeRedirectWindow(d, info.info.x11.window, CompositeRedirectAutomatic);
  XSync(d, False);
  return true;
}

XPixels grabWindow(SDL_Window* window) {
  XPixels out;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return out;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  // Waits until the server has handled the requests already sent on this connection, so the image
  // includes them.
  XSync(d, False);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return out;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return out;
  out.width = a.width, out.height = a.height;
  out.rgb.resize(size_t(a.width) * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) out.rgb[size_t(y) * a.width + x] = XGetPixel(img, x, y) & 0xFFFFFF;
  XDestroyImage(img);
  return out;
}

}  // namespace nme::sdl::testing
