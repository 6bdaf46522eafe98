// The window host: presenting a 1920x1080 software frame (streaming texture
// against SDL's window surface) and the time from a worker's post to the job
// running in the idle loop.  Needs a display (DISPLAY, e.g. Xvfb).
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/nme/BitmapData.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/sdl/SdlHost.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// SDL_WasInit makes this cheap to repeat: video is started by the first benchmark that needs it
// and found running by later ones. SkipWithError only marks the run as failed, so a caller must
// return at once when this gives false.
bool videoReady(benchmark::State& state) {
  if (SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  state.SkipWithError("no display");
  return false;
}

nme::BitmapDataRef testFrame() {
  auto f = nme::BitmapData::create(kW, kH, false, 0xFF404040);
  // The product wraps modulo 2^32 and scatters the colours of the bands, while the OR forces the
  // top byte to opaque. For y = 7 it is 0x538453D7, giving 0xFF8453D7.
  for (int y = 0; y < kH; y += 7) f->fillRect(nme::Rectangle(0, y, kW, 2), 0xFF000000u | (y * 2654435761u));
  return f;
}

void BM_PresentStreamingTexture(benchmark::State& state) {
  if (!videoReady(state)) return;
  SDL_Window* w = SDL_CreateWindow("bench", 0, 0, kW, kH, SDL_WINDOW_SHOWN);
  SDL_Renderer* r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED);
  // Without an accelerated renderer the run goes on in software. The label set below names the
  // renderer in use, since timings from the two are not comparable.
  if (!r) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
  SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kW, kH);
  auto frame = testFrame();
  SDL_RendererInfo info;
  SDL_GetRendererInfo(r, &info);
  state.SetLabel(info.name);
  for (auto _ : state) {
    void* px;
    int pitch;
    SDL_LockTexture(t, nullptr, &px, &pitch);
    // The texture's pitch is chosen by SDL and may exceed the 7680 bytes of a row, so rows are
    // copied one at a time. Locked pixels are write-only and may not hold the previous frame,
    // hence every row is written.
    for (int y = 0; y < kH; ++y) std::memcpy(static_cast<char*>(px) + size_t(y) * pitch, frame->argbRow(y), kW * 4);
    SDL_UnlockTexture(t);
    SDL_RenderCopy(r, t, nullptr, nullptr);
    SDL_RenderPresent(r);
  }
  state.SetItemsProcessed(state.iterations());
  SDL_DestroyTexture(t);
  SDL_DestroyRenderer(r);
  SDL_DestroyWindow(w);
}
BENCHMARK(BM_PresentStreamingTexture)->Unit(benchmark::kMillisecond);

void BM_PresentWindowSurface(benchmark::State& state) {
  if (!videoReady(state)) return;
  SDL_Window* w = SDL_CreateWindow("bench", 0, 0, kW, kH, SDL_WINDOW_SHOWN);
  SDL_Surface* s = SDL_GetWindowSurface(w);
  // The copy below moves kW * 4 bytes per row, which fits only a surface with four bytes per
  // pixel.
  if (!s || s->format->BytesPerPixel != 4) {
    state.SkipWithError("window surface is not 32-bit");
    SDL_DestroyWindow(w);
    return;
  }
  auto frame = testFrame();
  for (auto _ : state) {
    SDL_LockSurface(s);
    for (int y = 0; y < kH; ++y)
      std::memcpy(static_cast<char*>(s->pixels) + size_t(y) * s->pitch, frame->argbRow(y), kW * 4);
    SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(w);
  }
  state.SetItemsProcessed(state.iterations());
  // The surface belongs to the window and goes with it, so it is not freed separately.
  SDL_DestroyWindow(w);
}
BENCHMARK(BM_PresentWindowSurface)->Unit(benchmark::kMillisecond);

// From a worker's post to the job running in a loop asleep in SDL_WaitEvent.
void BM_PostToRun(benchmark::State& state) {
  if (!videoReady(state)) return;
  nme::sdl::SdlHost host;
  nme::WindowOptions o;
  o.width = 320, o.height = 240;
  host.openWindow(o);
  // Gives the events of opening the window a chance to be handled before the first measurement.
  for (int i = 0; i < 20; ++i) host.turn(0.002);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    // The job writes to these locals by reference, so the iteration must not end before it has
    // run. It sets `started` before `ran`, so the time is complete once the loop below sees the
    // flag.
    std::atomic<bool> ran{false};
    Clock::time_point posted, started;
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // the loop is asleep by now
      posted = Clock::now();
      nme::runOnMainThread([&] {
        started = Clock::now();
        ran = true;
      });
    });
    while (!ran) host.turn(-1);
    // Joining also makes the worker's write to `posted` visible here before it is read.
    worker.join();
    // Only post to start is reported; thread creation and the 200 microsecond sleep stay out.
    state.SetIterationTime(std::chrono::duration<double>(started - posted).count());
  }
}
BENCHMARK(BM_PostToRun)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
