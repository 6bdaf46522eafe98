/*
 * Reads the processor's feature words once and answers each query from them combined with a
 * process-wide mask. The mask lives in separate flags and is only ever ANDed in, so it can hide a
 * feature but not add one.
 */
#include "tessel/native/core/ProcessorFeatures.h"

#include <atomic>

namespace tessel {

ProcessorFeatures readProcessorFeatures(const CpuidFunction& cpuid, const Xcr0Function& xcr0) {
  ProcessorFeatures f;
  // Leaf 0 reports the highest basic leaf; words of leaves beyond it are not meaningful and stay
  // 0.
  const uint32_t highest = cpuid(0, 0).eax;
  if (highest >= 1) f.leaf1Ecx = cpuid(1, 0).ecx;
  if (highest >= 7) f.leaf7Ebx = cpuid(7, 0).ebx;
  constexpr uint32_t kOsxsave = 1u << 27;
  constexpr uint64_t kSseAndAvxState = 0x6;
  constexpr uint64_t kAvx512State = 0xE6;  // SSE, AVX, opmask, ZMM upper halves, ZMM16-31
  // Reading XCR0 without OSXSAVE raises an invalid-opcode fault, so the flag must be tested first.
  if (f.leaf1Ecx & kOsxsave) {
    const uint64_t saved = xcr0();
    // All bits of the mask must be present: 0x7 passes for AVX but not for AVX-512, 0xE7 passes
    // for both.
    f.osSavesAvx = (saved & kSseAndAvxState) == kSseAndAvxState;
    f.osSavesAvx512 = (saved & kAvx512State) == kAvx512State;
  }
  return f;
}

const ProcessorFeatures& processorFeatures() {
  static const ProcessorFeatures features = readProcessorFeatures(&platform::cpuid, &platform::readXcr0);
  return features;
}

namespace {

std::atomic<bool> avxAllowed{true};
std::atomic<bool> avx2Allowed{true};
std::atomic<bool> avx512Allowed{true};

}  // namespace

void maskProcessorFeatures(const ProcessorFeatureMask& mask) {
  avxAllowed.store(mask.avx, std::memory_order_relaxed);
  avx2Allowed.store(mask.avx2, std::memory_order_relaxed);
  avx512Allowed.store(mask.avx512, std::memory_order_relaxed);
}

ProcessorFeatureMask processorFeatureMask() {
  return {avxAllowed.load(std::memory_order_relaxed), avx2Allowed.load(std::memory_order_relaxed),
          avx512Allowed.load(std::memory_order_relaxed)};
}

bool cpuHasAvx512f() {
  // Going through cpuHasAvx2 makes the AVX and AVX2 masks apply here as well.
  return processorFeatures().hasAvx512f() && cpuHasAvx2() && avx512Allowed.load(std::memory_order_relaxed);
}
bool cpuHasAvx2() {
  return processorFeatures().hasAvx2() && avxAllowed.load(std::memory_order_relaxed) &&
         avx2Allowed.load(std::memory_order_relaxed);
}
bool cpuHasAvx() { return processorFeatures().hasAvx() && avxAllowed.load(std::memory_order_relaxed); }
bool cpuHasSse41() { return processorFeatures().hasSse41(); }

}  // namespace tessel
