// The clDNN runtime as the back end reaches it: the entry points (resolved
// by name from the runtime library on first use, or a test's table), the
// call with its status word, and the error text of a failed call.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "tessel/native/gpu/CldnnApi.h"

namespace tessel::cldnn {

// The entries in use.  The runtime library ("clDNN64") is loaded once, on
// the first call; a missing library or entry leaves its slot null.
const Runtime& runtime();

// Test seam: puts `table` in place of the runtime's entries (null: the
// runtime library again) and answers the table it replaces (null: the
// library's).
const Runtime* replaceRuntime(const Runtime* table);

// Calls an entry with the status word preset to failure; a missing entry
// leaves it failed and answers the result type's zero.
template <class Fn, class... A>
auto call(Fn fn, Status& status, A&&... a) {
  status = kError;
  using R = decltype(fn(std::forward<A>(a)..., &status));
  if (!fn) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
  }
  return fn(std::forward<A>(a)..., &status);
}

// Raises `message` + ": " + the runtime's last error text ("?" when that
// entry is missing).
[[noreturn]] void fail(const std::string& message);

// A record of the runtime's tensor: batch, features, x, y (others 1).
Tensor tensor(int32_t batch, int32_t features, int32_t x, int32_t y);
// An f32 (or u8) bfyx layout of those sizes, no padding.
Layout layout(int32_t batch, int32_t features, int32_t x, int32_t y, size_t dataType = kDataF32);

}  // namespace tessel::cldnn
