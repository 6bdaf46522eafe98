#include "tessel/native/core/Accelerator.h"

#include <vector>

#include "tessel/native/core/Tensor.h"

namespace tessel {

namespace {
// One per thread, so converted transfers on several threads never share
// it; grown to the largest converted transfer of the thread, never shrunk.
thread_local std::vector<unsigned char> threadScratch;

std::vector<unsigned char>& conversionScratch(size_t bytes) {
  if (threadScratch.size() < bytes) threadScratch.resize(bytes);  // new bytes are zero
  return threadScratch;
}
}  // namespace

size_t Accelerator::conversionScratchBytes() { return threadScratch.size(); }

bool Accelerator::setImageAccelerator(Ref<Accelerator>) { return false; }

Ref<Tensor> Accelerator::runNetwork(Ref<Tensor>, Layer*, Ref<Tensor>) { return nullptr; }

int32_t blurRadiusFor(int32_t width, int32_t height) {
  double r = static_cast<double>(width < height ? width : height) * 0.04 * 0.5;
  int32_t radius = static_cast<int32_t>(r);  // toward zero
  return radius < 1 ? 1 : radius;
}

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
