// The mean over the channels of every pixel (C consecutive elements):
//  - 8-, 16- and 32-bit integers add in a wrapping signed 32-bit sum (u32
//    as its 32-bit pattern) and divide by C signed, truncating toward zero;
//  - s64 adds wrapping in 64 bits and divides signed, u64 unsigned;
//  - floating types add as double in index order (Float16 through single
//    precision), divide by C in double and round to the type (Float16
//    through single precision).
// The result is stored by the plain low-bit rule for integers.
#pragma once

#include <cstdint>

namespace tessel {

// Writes one mean per pixel (`fill` false) or the mean into all C elements
// of the pixel (`fill` true).  `pixels` pixels of `channels` (>= 1) elements.
template <class Tag>
void MeanOverChannelsKernel(const typename Tag::Elem* src, typename Tag::Elem* dst, int64_t pixels,
                            int64_t channels, bool fill);

}  // namespace tessel
