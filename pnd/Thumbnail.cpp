#include "pnd/Thumbnail.h"

#include <mutex>
#include <stdexcept>

#include "platform/nme/Point.h"

namespace pnd {

namespace {

// The thumbnails holding pixels, least recently used first.  Main-thread
// work, but a thumbnail may be destroyed on another thread (a source closed
// by a worker), so the list keeps a lock of its own.
struct Holders {
  std::mutex mutex;
  std::list<Thumbnail*> order;
  size_t bytes = 0;
};

// Never destroyed: a worker still running while the process ends may free
// a thumbnail after the static objects are gone.
Holders& holders() {
  static Holders& h = *new Holders;
  return h;
}

}  // namespace

ThumbnailRef Thumbnail::create(int width, int height) {
  if (width < 1 || height < 1) throw std::invalid_argument("Thumbnail - size must be positive");
  return ThumbnailRef(new Thumbnail(width, height));
}

Thumbnail::~Thumbnail() {
  // Looked at under the lock: `trim` on the main thread may be dropping the
  // pixels of a thumbnail that a worker is freeing.
  Holders& h = holders();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!pixels_) return;
  h.order.erase(held_);
  h.bytes -= pixelBytes();
}

void Thumbnail::touch() {
  Holders& h = holders();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.order.splice(h.order.end(), h.order, held_);
}

nme::BitmapDataRef Thumbnail::pixels() {
  if (pixels_) {
    touch();
    return pixels_;
  }
  auto made = nme::BitmapData::create(width_, height_, false, 0xFF000000);
  Holders& h = holders();
  std::lock_guard<std::mutex> lock(h.mutex);
  pixels_ = std::move(made);
  held_ = h.order.insert(h.order.end(), this);
  h.bytes += pixelBytes();
  return pixels_;
}

void Thumbnail::fill(const nme::BitmapData& loaded) {
  nme::BitmapDataRef target = pixels();
  target->copyPixels(loaded, nme::Rectangle(0, 0, width_, height_), nme::Point(0, 0));
  filled_ = true;
  needsReload_ = false;
}

void Thumbnail::drop() {
  Holders& h = holders();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!pixels_) return;
  dropHeld();
  h.order.erase(held_);
}

// With the holders' lock taken; the caller unlinks `held_`.
void Thumbnail::dropHeld() {
  holders().bytes -= pixelBytes();
  pixels_.reset();
  if (filled_) {
    needsReload_ = true;
    ++drops_;
  }
  filled_ = false;
}

void Thumbnail::trim(size_t limit) {
  Holders& h = holders();
  std::lock_guard<std::mutex> lock(h.mutex);
  for (auto it = h.order.begin(); it != h.order.end() && h.order.size() > limit;) {
    Thumbnail* t = *it;
    if (t->isPinned()) {
      ++it;
      continue;
    }
    t->dropHeld();
    it = h.order.erase(it);
  }
}

Thumbnail::Usage Thumbnail::usage() {
  Holders& h = holders();
  std::lock_guard<std::mutex> lock(h.mutex);
  return {h.order.size(), h.bytes};
}

}  // namespace pnd
