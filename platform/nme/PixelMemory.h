#pragma once
// The memory of bitmap pixels.
//
// Sizing a pixel vector leaves the new pixels unset (the bitmap's
// constructor fills them, or a codec writes every one): a decoded picture is
// written once, not filled first.  Large blocks are taken in whole huge pages
// where the system offers them (Linux), so a new 12-megapixel picture costs
// a few dozen page faults instead of twelve thousand; the block goes back to
// the system when freed, as before.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace nme {

// Blocks from this size on are taken in huge pages.
inline constexpr size_t kHugePixelBlock = size_t(8) << 20;

// Throws std::bad_alloc.  `bytes` is handed back to freePixels.
void* allocatePixels(size_t bytes);
void freePixels(void* p, size_t bytes) noexcept;

template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocatePixels(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { freePixels(p, n * sizeof(T)); }
  // Value-less construction default-initialises: pixels stay unset.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using PixelVector = std::vector<T, PixelAllocator<T>>;

}  // namespace nme
