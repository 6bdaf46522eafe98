// A source's thumbnail: a fixed size from creation, and pixels only while
// somebody needs them.
//
// A thumbnail holds no pixels until the tile showing it asks for them
// (`pixels`: an opaque black bitmap of its size, made once) or a loaded image
// is copied in (`fill`, into that same bitmap object, so a display object
// already showing it sees the change).  `drop` gives the pixels back; a
// thumbnail that had been filled then reports that it needs a reload.  The
// browser pins the thumbnails of the tiles it shows and trims the rest to a
// budget, least recently shown or filled first.
//
// Threads: the size may be read on any thread (the image cache's loader reads
// it); everything else runs on the main thread.
#pragma once

#include <cstddef>
#include <list>
#include <memory>

#include "platform/nme/BitmapData.h"

namespace pnd {

class Thumbnail;
using ThumbnailRef = std::shared_ptr<Thumbnail>;

class Thumbnail {
 public:
  // A thumbnail of that size without pixels.  Throws std::invalid_argument
  // "Thumbnail - size must be positive" for a side below 1.
  static ThumbnailRef create(int width, int height);
  ~Thumbnail();
  Thumbnail(const Thumbnail&) = delete;
  Thumbnail& operator=(const Thumbnail&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes the pixels take while held.
  size_t pixelBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4; }

  // The pixels, made opaque black on first use; the same bitmap until dropped.
  // Counts as shown for `trim`.
  nme::BitmapDataRef pixels();
  bool hasPixels() const { return pixels_ != nullptr; }

  // Copies the loaded image into the pixels (made first when absent) from the
  // top-left corner, over the thumbnail's area; what the image does not cover
  // stays as it was.  The thumbnail then counts as filled and as recently shown.
  void fill(const nme::BitmapData& loaded);
  bool isFilled() const { return filled_; }

  // Gives the pixels back (a display object still holding the bitmap keeps
  // it alive until it lets go).  A filled thumbnail then needs a reload.
  void drop();
  // True after the pixels of a filled thumbnail were dropped, until the next fill.
  bool needsReload() const { return needsReload_; }
  // How many times the pixels of a filled thumbnail were dropped: a reload
  // asked for one drop is not the reload of the next.
  unsigned long long drops() const { return drops_; }

  // Pinned thumbnails (shown by a tile) are never dropped by `trim`.
  void pin() { ++pins_; }
  void unpin() {
    if (pins_ > 0) --pins_;
  }
  bool isPinned() const { return pins_ > 0; }

  // Drops the pixels of the least recently shown or filled unpinned
  // thumbnails until at most `limit` thumbnails hold pixels (pinned ones may
  // keep the count above the limit).
  static void trim(size_t limit);

  // Thumbnails of the whole process that hold pixels, and their bytes.
  struct Usage {
    size_t thumbnails = 0;
    size_t bytes = 0;
  };
  static Usage usage();

 private:
  Thumbnail(int width, int height) : width_(width), height_(height) {}
  // Moves this thumbnail to the most recent end of the holders' list.
  void touch();
  void dropHeld();

  const int width_;
  const int height_;
  nme::BitmapDataRef pixels_;
  bool filled_ = false;
  bool needsReload_ = false;
  unsigned long long drops_ = 0;
  int pins_ = 0;
  // Place in the process-wide list of holders, oldest use first.
  std::list<Thumbnail*>::iterator held_;
};

}  // namespace pnd
