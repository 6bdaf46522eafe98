#include "tessel/native/core/Accelerator.h"

#include <vector>

#include "tessel/native/core/Tensor.h"

namespace tessel {

namespace {
// Grown to the largest converted transfer so far, never shrunk; it lives
// until the process ends (never destroyed, so no static destructor races a
// late transfer).
std::vector<unsigned char>& conversionScratch(size_t bytes) {
  static auto* scratch = new std::vector<unsigned char>();
  if (scratch->size() < bytes) scratch->resize(bytes);  // new bytes are zero
  return *scratch;
}
}  // namespace

void Accelerator::downloadConverted(void* dst, AcceleratorBuffer src, size_t bytes, uint8_t layout,
                                    const Tensor* owner) {
  auto& scratch = conversionScratch(bytes);
  download(scratch.data(), src, bytes);
  if (layout != 0)
    owner->convertToNchw(dst, scratch.data());
  else
    owner->convertToNhwc(dst, scratch.data());
}

void Accelerator::uploadConverted(AcceleratorBuffer dst, const void* src, size_t bytes, uint8_t layout,
                                  const Tensor* owner) {
  auto& scratch = conversionScratch(bytes);
  if (layout != 0)
    owner->convertToNchw(scratch.data(), src);
  else
    owner->convertToNhwc(scratch.data(), src);
  upload(dst, scratch.data(), bytes);
}

}  // namespace tessel
