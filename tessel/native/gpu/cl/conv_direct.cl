// The direct convolution program: "Conv2Do8i8" (CONV2D_O8I8) and "Conv2D"
// (CONV2D_3x3, CONV2D_1x1, CONV2D_SIMPLE).  Tensors are height x width x
// channels; output channel o of pixel (x, y) is written at
// (y * width + x) * stride + offset + o.

#if defined(CONV2D_O8I8)

// Weights in blocks of 8 outputs x 8 inputs per tap:
// [O/8][I/8][FILTER_Y][FILTER_X][8 outputs][8 inputs].
// Work: (ceil(W / TW), ceil(H / TH), O) with work-groups of 8 output
// channels; each item computes a TW x TH tile of one output channel.
// Stride 1; PAD_X, PAD_Y are the left and top padding.
__kernel void Conv2Do8i8(__global const InType* src, __global DestType* dst, __global const WType* weights,
                         __global const WType* bias, int outOffset, int srcW, int srcH, int inputs, int dstW,
                         int dstH, int outStride) {
  const int o = get_global_id(2);
  const int ob = o >> 3, oo = o & 7;
  const int x0 = get_global_id(0) * TW, y0 = get_global_id(1) * TH;
  const int blocks = inputs >> 3;
  float sum[TH][TW];
  const float b = (float)bias[o];
  for (int ty = 0; ty < TH; ++ty)
    for (int tx = 0; tx < TW; ++tx) sum[ty][tx] = b;
  for (int ib = 0; ib < blocks; ++ib)
    for (int ky = 0; ky < FILTER_Y; ++ky)
      for (int kx = 0; kx < FILTER_X; ++kx) {
        __global const WType* w = weights + ((((ob * blocks + ib) * FILTER_Y + ky) * FILTER_X + kx) << 6) + oo * 8;
        for (int ty = 0; ty < TH; ++ty) {
          const int sy = y0 + ty - PAD_Y + ky;
          if (sy < 0 || sy >= srcH) continue;
          for (int tx = 0; tx < TW; ++tx) {
            const int sx = x0 + tx - PAD_X + kx;
            if (sx < 0 || sx >= srcW) continue;
            __global const InType* s = src + ((size_t)sy * srcW + sx) * inputs + ib * 8;
            float a = 0.0f;
            for (int i = 0; i < 8; ++i) a += (float)s[i] * (float)w[i];
            sum[ty][tx] += a;
          }
        }
      }
  for (int ty = 0; ty < TH; ++ty) {
    const int y = y0 + ty;
    if (y >= dstH) break;
    for (int tx = 0; tx < TW; ++tx) {
      const int x = x0 + tx;
      if (x >= dstW) break;
      __global DestType* place = dst + ((size_t)y * dstW + x) * outStride + outOffset + o;
#if FILTER_X == 1 && FILTER_Y == 1
      // A 1x1 output whose pixel lies outside the image is 0.
      if (x - PAD_X < 0 || y - PAD_Y < 0 || x - PAD_X >= srcW || y - PAD_Y >= srcH) {
        STORE_ZERO(*place);
        continue;
      }
#endif
      STORE_ACTIVATED(*place, sum[ty][tx]);
    }
  }
}

#else

// The plain variants: weights as stored, [O][FY][FX][INPUTS] ([O][FY][FX]
// with DEPTHWISE, where output o reads input channel o).  Destination size
// and output stride are compiled in; the window of output (x, y) starts at
// (x * STRIDE_X + dMin, y * STRIDE_Y + dMinY); positions outside the image
// contribute nothing.
#ifndef dMinY
#define dMinY dMin
#endif

float convSum(__global const InType* src, __global const WType* weights, __global const WType* bias, int srcW,
              int srcH, int x, int y, int o) {
  float sum = (float)bias[o];
  const int sx0 = x * STRIDE_X + dMin, sy0 = y * STRIDE_Y + dMinY;
  for (int ky = 0; ky < FY; ++ky) {
    const int sy = sy0 + ky;
    if (sy < 0 || sy >= srcH) continue;
    for (int kx = 0; kx < FX; ++kx) {
      const int sx = sx0 + kx;
      if (sx < 0 || sx >= srcW) continue;
#ifdef DEPTHWISE
      sum += (float)src[((size_t)sy * srcW + sx) * INPUTS + o] * (float)weights[(o * FY + ky) * FX + kx];
#else
      __global const InType* s = src + ((size_t)sy * srcW + sx) * INPUTS;
      __global const WType* w = weights + ((size_t)(o * FY + ky) * FX + kx) * INPUTS;
      for (int i = 0; i < INPUTS; ++i) sum += (float)s[i] * (float)w[i];
#endif
    }
  }
  return sum;
}

// One output value; a 1x1 output whose pixel lies outside the image is 0.
void convStore(__global const InType* src, __global DestType* dst, __global const WType* weights,
               __global const WType* bias, int outOffset, int srcW, int srcH, int x, int y, int o) {
  __global DestType* place = dst + ((size_t)y * DEST_W + x) * OUTPUT_STRIDE + outOffset + o;
#if FX == 1 && FY == 1
  const int sx = x * STRIDE_X + dMin, sy = y * STRIDE_Y + dMinY;
  if (sx < 0 || sx >= srcW || sy < 0 || sy >= srcH) {
    STORE_ZERO(*place);
    return;
  }
#endif
  STORE_ACTIVATED(*place, convSum(src, weights, bias, srcW, srcH, x, y, o));
}

__kernel void Conv2D(__global const InType* src, __global DestType* dst, __global const WType* weights,
                     __global const WType* bias, int outOffset, int srcW, int srcH) {
#if defined(CONV2D_3x3)
  // Work over the source: (H, ceil(W / 6), OVEC) with OVEC channels a
  // work-group; item (r, c, v) takes rows r, r + H', ..., six columns from
  // 6c (then 6c + 6W', ...) and channels v, v + OVEC, ..., so every output
  // is written whatever the padding makes of the destination size.
  const int rowStep = get_global_size(0), columnStep = get_global_size(1) * 6;
  for (int y = get_global_id(0); y < DEST_H; y += rowStep)
    for (int x0 = get_global_id(1) * 6; x0 < DEST_W; x0 += columnStep)
      for (int o = get_global_id(2); o < OUTPUTS; o += OVEC)
        for (int x = x0; x < x0 + 6 && x < DEST_W; ++x)
          convStore(src, dst, weights, bias, outOffset, srcW, srcH, x, y, o);
#else
  // CONV2D_1x1 and CONV2D_SIMPLE: one item per output pixel, every channel.
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= DEST_W || y >= DEST_H) return;
  for (int o = 0; o < OUTPUTS; ++o) convStore(src, dst, weights, bias, outOffset, srcW, srcH, x, y, o);
#endif
}

#endif
