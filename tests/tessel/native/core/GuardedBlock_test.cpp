#include "tessel/native/core/GuardedBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "CoreTestSupport.h"

namespace tessel {
namespace {

using coretest::failureOf;

uint64_t headerSize(const unsigned char* p) {
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= static_cast<uint64_t>(p[-10 + i]) << (8 * i);
  return n;
}

TEST(GuardedBlock, LayoutForSeveralSizes) {
  EXPECT_EQ(guardedRawSize(0), 128u);
  EXPECT_EQ(guardedRawSize(1), 128u);
  EXPECT_EQ(guardedRawSize(55), 192u);
  EXPECT_EQ(guardedRawSize(SIZE_MAX - 100), 0u);
  for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}, size_t{4096},
                   kHugeGuardedBlock - 137, kHugeGuardedBlock + 12345}) {
    SCOPED_TRACE(n);
    auto* p = static_cast<unsigned char*>(allocCpuAligned(n));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_EQ(headerSize(p), n);
    EXPECT_GE(p[-2], 10);
    EXPECT_LE(p[-2], 73);
    EXPECT_EQ(p[-1], 'C');
    EXPECT_EQ(p[n], 'D');
    std::memset(p, 0xAB, n);  // every data byte is usable (ASan checks the bounds)
    freeCpuAligned(p);
  }
}

#ifdef __linux__
// Raw blocks from the huge-page size on start on a 2 MB boundary (the
// alignment the system's huge pages need).
TEST(GuardedBlock, LargeBlocksStartOnHugePages) {
  for (size_t n : {kHugeGuardedBlock - 137, kHugeGuardedBlock, size_t{3} * kHugeGuardedBlock + 1}) {
    SCOPED_TRACE(n);
    ASSERT_GE(guardedRawSize(n), kHugeGuardedBlock);
    auto* p = static_cast<unsigned char*>(allocCpuAligned(n));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p - p[-2]) % (size_t{2} << 20), 0u);
    freeCpuAligned(p);
  }
  // A raw size whose whole pages would wrap around is refused, not rounded
  // down to a small block.
  EXPECT_THROW(allocCpuAligned(SIZE_MAX - 1000), std::bad_alloc);
}
#endif

TEST(GuardedBlock, DamagedGuardsAreDetected) {
  EXPECT_EQ(failureOf([] { freeCpuAligned(nullptr); }), "freeCpuAligned - null pointer");
  for (size_t n : {size_t{0}, size_t{17}}) {
    auto* p = static_cast<unsigned char*>(allocCpuAligned(n));
    p[n] = 0;
    EXPECT_EQ(failureOf([&] { freeCpuAligned(p); }), "TensorData overwrite");
    p[n] = 'D';
    p[-1] = 0;
    EXPECT_EQ(failureOf([&] { freeCpuAligned(p); }), "TensorData underwrite");
    p[-1] = 'C';
    freeCpuAligned(p);  // repaired: freed normally
  }
}

TEST(GuardedBlock, ImpossibleSizeFails) {
  EXPECT_EQ(failureOf([] { allocCpuAligned(SIZE_MAX - 10); }), "Error creating tensor - bad size");
}

}  // namespace
}  // namespace tessel
