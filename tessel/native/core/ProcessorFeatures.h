// The processor's instruction-set features, read once: they decide whether
// the vector kernels and the 8-bit model path may be used.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/native/Processor.h"

namespace tessel {

struct ProcessorFeatures {
  uint32_t leaf1Ecx = 0;    // cpuid leaf 1, ECX
  uint32_t leaf7Ebx = 0;    // cpuid leaf 7 sub-leaf 0, EBX; 0 when the highest leaf is below 7
  bool osSavesAvx = false;  // OSXSAVE set and XCR0 has the SSE and AVX state bits
  bool osSavesAvx512 = false;  // and the opmask and both halves of the upper ZMM state

  bool hasFma() const { return leaf1Ecx & (1u << 12); }
  bool hasSse41() const { return leaf1Ecx & (1u << 19); }
  // AVX and AVX2 count only with FMA and with the wide registers saved by
  // the operating system.
  bool hasAvx() const { return (leaf1Ecx & (1u << 28)) && hasFma() && osSavesAvx; }
  bool hasAvx2() const { return (leaf7Ebx & (1u << 5)) && hasFma() && osSavesAvx; }
  // AVX-512 Foundation counts only with AVX2 and the 512-bit state saved.
  bool hasAvx512f() const { return (leaf7Ebx & (1u << 16)) && hasAvx2() && osSavesAvx512; }
};

using CpuidFunction = std::function<platform::CpuidRegisters(uint32_t leaf, uint32_t subleaf)>;
using Xcr0Function = std::function<uint64_t()>;

// Reads the words through the given instructions (tests pass synthetic
// ones); XCR0 is asked only when leaf 1 reports OSXSAVE.
ProcessorFeatures readProcessorFeatures(const CpuidFunction& cpuid, const Xcr0Function& xcr0);

// This processor's features, read on first use and constant afterwards.
const ProcessorFeatures& processorFeatures();

// The answers the kernels and the convolution factory act on: this
// processor's features less those a test has switched off.
bool cpuHasAvx512f();
bool cpuHasAvx2();
bool cpuHasAvx();
bool cpuHasSse41();

// A test seam: switches features off for the whole process (never on: a
// feature the processor lacks stays absent).  Switching AVX with FMA off
// switches AVX2 and AVX-512 off too; switching AVX2 off switches AVX-512
// off.  Takes effect for layers run and made afterwards; not meant to
// change while kernels run.
struct ProcessorFeatureMask {
  bool avx = true;   // AVX with FMA
  bool avx2 = true;
  bool avx512 = true;  // AVX-512 Foundation
};
void maskProcessorFeatures(const ProcessorFeatureMask& mask);
ProcessorFeatureMask processorFeatureMask();

// Masks for its lifetime and restores the previous mask.
class ScopedProcessorFeatureMask {
 public:
  explicit ScopedProcessorFeatureMask(const ProcessorFeatureMask& mask) : previous_(processorFeatureMask()) {
    maskProcessorFeatures(mask);
  }
  ~ScopedProcessorFeatureMask() { maskProcessorFeatures(previous_); }
  ScopedProcessorFeatureMask(const ScopedProcessorFeatureMask&) = delete;
  ScopedProcessorFeatureMask& operator=(const ScopedProcessorFeatureMask&) = delete;

 private:
  ProcessorFeatureMask previous_;
};

}  // namespace tessel
