// Tensor::print: the elements as nested bracketed lists, one innermost row
// per line.
#include <algorithm>

#include "tessel/native/core/Tensor.h"

namespace tessel {

void Tensor::print(int32_t limit, std::FILE* out) const { printAxis("", 0, 0, limit, out); }

void Tensor::printAxis(const std::string& indent, int64_t offset, int32_t axis, int32_t limit,
                       std::FILE* out) const {
  const int64_t axes = dims();
  if (axis < 0 || axis >= axes) return;
  const int64_t n = shape_[static_cast<size_t>(axis)];
  // Each axis further out shows four items fewer, and every axis at least two.
  const int64_t budget = std::max<int64_t>(static_cast<int64_t>(limit) - 4 * (axes - 1 - axis), 2);
  const bool skips = n > budget;
  const int64_t shown = skips ? budget - 1 : n;
  const char* in = indent.c_str();

  if (axis == axes - 1) {
    const bool floating = isFloatType(type_);
    // Every item but the one after the ellipsis is followed by a blank.
    auto item = [&](int64_t i, bool blank) {
      const uint64_t at = static_cast<uint64_t>(offset + i);
      if (floating)
        std::fprintf(out, blank ? "%g " : "%g", getAsDouble(at));
      else
        std::fprintf(out, blank ? "%d " : "%d", getAsInt(at));
    };
    std::fprintf(out, "%s[ ", in);
    for (int64_t i = 0; i < shown; ++i) item(i, true);
    if (skips) {
      std::fprintf(out, "... ");
      item(n - 1, false);
    }
    std::fprintf(out, "]\n");
    return;
  }

  const std::string inner = indent + "  ";
  const int64_t stride = strides_[static_cast<size_t>(axis)];
  std::fprintf(out, "%s[\n", in);
  for (int64_t i = 0; i < shown; ++i) printAxis(inner, offset + i * stride, axis + 1, limit, out);
  if (skips) {
    std::fprintf(out, "%s   ...\n", in);
    printAxis(inner, offset + (n - 1) * stride, axis + 1, limit, out);
  }
  std::fprintf(out, "%s]\n", in);
}

}  // namespace tessel
