/*
 * Checks how processor features are derived from CPUID and XCR0 words, and that kernel selection
 * respects them. FakeCpu feeds chosen words to readProcessorFeatures, so combinations the test
 * machine lacks can be tried. The later tests use the real processor: first its cached features
 * against the cpuHas helpers, then the selected kernels while a scoped mask hides those features.
 */
#include "tessel/native/core/ProcessorFeatures.h"

#include <gtest/gtest.h>

#include <map>

#include "tessel/native/filter/FilterHalf.h"
#include "tessel/native/filter/FilterHalfVector.h"
#include "tessel/native/layers/VectorLevel.h"

namespace tessel {
namespace {

// The first row holds bits of leaf 1 ECX, the second bits of leaf 7 EBX.
constexpr uint32_t kFma = 1u << 12, kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16;

// A synthetic processor: the highest leaf, leaf 1 ECX, leaf 7 EBX and XCR0.
struct FakeCpu {
  uint32_t highest;
  uint32_t ecx1;
  uint32_t ebx7;
  uint64_t xcr0;
  // Mutable so that the const read() can count how often the XCR0 callback runs.
  mutable int xcr0Reads = 0;

  ProcessorFeatures read() const {
    return readProcessorFeatures(
        [this](uint32_t leaf, uint32_t) {
          platform::CpuidRegisters r;
          if (leaf == 0) r.eax = highest;
          if (leaf == 1) r.ecx = ecx1;
          // Answered even when highest is below 7, so the reader itself has to respect the highest
          // leaf.
          if (leaf == 7) r.ebx = ebx7;
          return r;
        },
        [this] {
          ++xcr0Reads;
          return xcr0;
        });
  }
};

TEST(ProcessorFeatures, FromSyntheticWords) {
  struct Case {
    const char* what;
    FakeCpu cpu;
    bool avx2, avx, sse41;
    bool avx512f = false;
  };
  const uint32_t all1 = kFma | kSse41 | kOsxsave | kAvx;
  // XCR0 0x7 covers the x87, SSE and AVX state, and 0x3 lacks AVX. AVX-512 also needs the opmask
  // and both ZMM bits, 0xE0 together: 0xE7 passes, while 0x27 and 0xC7 each miss a part. Without
  // FMA, AVX and AVX2 are reported absent too. SSE4.1 needs no saved AVX state.
  const Case cases[] = {
      {"everything, saved by the OS", {7, all1, kAvx2, 0x7}, true, true, true},
      {"AVX2 without FMA", {7, all1 & ~kFma, kAvx2, 0x7}, false, false, true},
      {"highest leaf below 7", {6, all1, kAvx2, 0x7}, false, true, true},
      {"OS does not save the AVX state", {7, all1, kAvx2, 0x3}, false, false, true},
      {"no OSXSAVE", {7, all1 & ~kOsxsave, kAvx2, 0x7}, false, false, true},
      {"SSE4.1 only", {1, kSse41, 0, 0}, false, false, true},
      {"no leaves at all", {0, all1, kAvx2, 0x7}, false, false, false},
      {"AVX-512, saved by the OS", {7, all1, kAvx2 | kAvx512f, 0xE7}, true, true, true, true},
      {"AVX-512, upper ZMM state not saved", {7, all1, kAvx2 | kAvx512f, 0x27}, true, true, true, false},
      {"AVX-512, opmask not saved", {7, all1, kAvx2 | kAvx512f, 0xC7}, true, true, true, false},
      {"AVX-512 without AVX2", {7, all1, kAvx512f, 0xE7}, false, true, true, false},
      {"AVX-512 without FMA", {7, all1 & ~kFma, kAvx2 | kAvx512f, 0xE7}, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessorFeatures f = c.cpu.read();
    EXPECT_EQ(f.hasAvx512f(), c.avx512f);
    EXPECT_EQ(f.hasAvx2(), c.avx2);
    EXPECT_EQ(f.hasAvx(), c.avx);
    EXPECT_EQ(f.hasSse41(), c.sse41);
  }
}

TEST(ProcessorFeatures, Xcr0IsReadOnlyWithOsxsave) {
  // The XCR0 word here would permit AVX, so only the missing OSXSAVE bit can keep the callback
  // from running.
  FakeCpu without{7, kAvx | kFma, kAvx2, 0x7};
  without.read();
  EXPECT_EQ(without.xcr0Reads, 0);  // XGETBV would fault
  FakeCpu with{7, kAvx | kFma | kOsxsave, kAvx2, 0x7};
  with.read();
  EXPECT_EQ(with.xcr0Reads, 1);
}

TEST(ProcessorFeatures, ThisProcessorIsConsistent) {
  const ProcessorFeatures& f = processorFeatures();
  EXPECT_EQ(&f, &processorFeatures());  // read once
  EXPECT_EQ(cpuHasAvx2(), f.hasAvx2());
  EXPECT_EQ(cpuHasAvx512f(), f.hasAvx512f());
  EXPECT_EQ(cpuHasAvx(), f.hasAvx());
  EXPECT_EQ(cpuHasSse41(), f.hasSse41());
#if defined(__x86_64__)
  // One direction only: AVX2 implies saved AVX state, but a processor without AVX2 proves nothing
  // about it.
  if (cpuHasAvx2()) {
    EXPECT_TRUE(f.osSavesAvx);
  }
#endif
}

// The kernels' choices follow the mask at every call, also after they were
// first made unmasked, and go back when the mask is lifted: a test that
// switches AVX off does run the narrower forms.
TEST(ProcessorFeatures, MaskedFeaturesReachEveryKernelChoice) {
  // Without AVX the masked and unmasked choices would not differ, and the first assertion would
  // fail.
  if (!processorFeatures().hasAvx()) GTEST_SKIP() << "this processor has no AVX with FMA";
  // Selects afresh at each call, so a choice remembered from before the mask would show up.
  const auto filterFor = [] { return selectFilterHalfKernel(TensorType::f32, TensorType::f32); };
  ASSERT_EQ(vectorLevel(), VectorLevel::Avx);
  ASSERT_EQ(filterFor(), findFilterHalfVectorKernel(TensorType::f32, TensorType::f32));
  {
    // The mask lasts as long as this object; the inner block ends it before the last two checks.
    ScopedProcessorFeatureMask noAvx({false, false, false});
    EXPECT_EQ(vectorLevel(), VectorLevel::Sse);
    EXPECT_EQ(filterFor(), findFilterHalfKernel(TensorType::f32, TensorType::f32));
  }
  EXPECT_EQ(vectorLevel(), VectorLevel::Avx);
  EXPECT_EQ(filterFor(), findFilterHalfVectorKernel(TensorType::f32, TensorType::f32));
}

}  // namespace
}  // namespace tessel
