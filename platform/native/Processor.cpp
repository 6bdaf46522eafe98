/*
 * Reads x86 processor state through CPUID and XGETBV, compiled out for other processors, and asks
 * the system for the number of online processors.
 */
#include "platform/native/Processor.h"

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define TESSEL_X86 1
#endif

namespace tessel::platform {

CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegisters r;
#ifdef TESSEL_X86
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

uint64_t readXcr0() {
#ifdef TESSEL_X86
  if (!(cpuid(1, 0).ecx & (1u << 27))) return 0;  // no OSXSAVE: XGETBV would fault
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
#else
  return 0;
#endif
}

int32_t logicalProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure, which becomes 1; the result stays within 1 to 4096.
  return n < 1 ? 1 : n > 4096 ? 4096 : static_cast<int32_t>(n);
}

}  // namespace tessel::platform
