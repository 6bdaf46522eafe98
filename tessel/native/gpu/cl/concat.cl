// Channel concatenation: output pixel p holds IN0 units of the first input
// (its pixel p, or its only pixel under BROADCAST) followed by IN1 units of
// the second input's pixel p.  Units are moved as bits: 32-bit words, or
// 16-bit halves under FP16_BUFFERS (packed halves move as 32-bit words).
//
// Work: global (pixels, 16), local (1, 16) when both channel counts are
// multiples of 16; else global (max(1, pixels / 8), 8), local (1, 8), each
// item row taking a block of 8 pixels (the last block the rest).

#ifdef FP16_BUFFERS
typedef ushort U;
#else
typedef uint U;
#endif

static void copyPixel(const __global U* a, const __global U* b, __global U* out, int p, int lane, int lanes) {
#ifdef BROADCAST
  const __global U* pa = a;
#else
  const __global U* pa = a + p * IN0;
#endif
  const __global U* pb = b + p * IN1;
  __global U* po = out + p * (IN0 + IN1);
  for (int c = lane; c < IN0; c += lanes) po[c] = pa[c];
  for (int c = lane; c < IN1; c += lanes) po[IN0 + c] = pb[c];
}

__kernel void Concat(const __global U* a, const __global U* b, __global U* out, int pixels) {
  const int lane = get_global_id(1), lanes = get_global_size(1);
  if (lanes == 16) {
    copyPixel(a, b, out, get_global_id(0), lane, lanes);
    return;
  }
  const int block = get_global_id(0), blocks = get_global_size(0);
  const int end = block == blocks - 1 ? pixels : block * 8 + 8;
  for (int p = block * 8; p < end; ++p) copyPixel(a, b, out, p, lane, lanes);
}
