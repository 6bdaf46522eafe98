// The subgroup convolution program: "Conv2D_1x1" (SUBGROUP_TILED_1X1),
// "Conv2D_3X3X3" (SUBGROUP_TILED_3X3X3, _3X3X4, _3X3X6) and "Conv2D_3x3"
// (SUBGROUP_TILED_3X3).  A work-group of THREAD_COUNT items is one
// subgroup; item (lane) l of group g computes output channel g * T + l.
//
// Two bodies:
//   SMDNN_SUBGROUP_INTEL  cl_intel_subgroups: the lanes share input values
//                         by shuffles and read their weights by block reads
//                         (weights laid inputs outer, lanes inner);
//   otherwise             the subgroup emulated in local memory: the lanes
//                         load the work-group's input tile together, then
//                         each reads it (SMDNN_SUBGROUP_LOCAL).
// The geometry comes as arguments (FUNCTION_GEOM); PADX and PADY are the
// left and top padding.  Outputs are written at
// (y * dstW + x) * outStride + outOffset + o.

#ifndef FUNCTION_GEOM
#error "the subgroup convolutions take their geometry as arguments"
#endif

#define T THREAD_COUNT

#if defined(SMDNN_SUBGROUP_INTEL)
#if defined(TQX_FP16_WEIGHTS) || defined(FP16_BUFFERS)
#define LANE_WEIGHT(p) ((float)as_half(intel_sub_group_block_read_us((const __global ushort*)(p))))
#else
#define LANE_WEIGHT(p) as_float(intel_sub_group_block_read((const __global uint*)(p)))
#endif
#endif

// What a padding position reads: the fill value of the channel for byte
// input (the first-layer kernels), nothing otherwise.
#if defined(INPUT_UINT8) && defined(FILL0)
#define OUTSIDE(c) ((c) % 3 == 0 ? FILL0 : (c) % 3 == 1 ? FILL1 : FILL2)
#else
#define OUTSIDE(c) 0.0f
#endif

float inputAt(__global const InType* src, int srcW, int srcH, int channels, int x, int y, int c) {
  if (x < 0 || y < 0 || x >= srcW || y >= srcH) return OUTSIDE(c);
  return (float)src[((size_t)y * srcW + x) * channels + c];
}

#if defined(SUBGROUP_TILED_1X1)

// Stride 1.  Work: (ceil(W * H / T), 1, O), groups of T channels; group
// (p, g) computes pixels p * T .. p * T + T - 1 of channels g * T + lane.
// Weights per block of T outputs and T inputs (see the layer's order).
// A pixel outside the image (explicit padding) is 0.
__kernel void Conv2D_1x1(__global const InType* src, __global DestType* dst, __global const WType* weights,
                         __global const WType* bias, int outOffset, int inputs, int srcW, int srcH, int dstW,
                         int dstH, int outStride) {
  const int lane = get_local_id(2), ob = get_group_id(2), o = ob * T + lane;
  const int p0 = get_global_id(0) * T, pixels = dstW * dstH;
  const int blocks = inputs / T;
  float sum[T];
  const float b = (float)bias[o];
  for (int pp = 0; pp < T; ++pp) sum[pp] = b;
#if !defined(SMDNN_SUBGROUP_INTEL)
  __local float tile[T * T];
#endif
  for (int ib = 0; ib < blocks; ++ib) {
    __global const WType* w = weights + (size_t)(ob * blocks + ib) * T * T;
#if defined(SMDNN_SUBGROUP_INTEL)
    float mine[T];
    for (int pp = 0; pp < T; ++pp) {
      const int p = p0 + pp;
      mine[pp] = p < pixels ? inputAt(src, srcW, srcH, inputs, p % dstW - PADX, p / dstW - PADY, ib * T + lane) : 0.0f;
    }
    for (int it = 0; it < T; ++it) {
      const float wv = LANE_WEIGHT(w + it * T);
      for (int pp = 0; pp < T; ++pp) sum[pp] += intel_sub_group_shuffle(mine[pp], (uint)it) * wv;
    }
#else
    for (int k = lane; k < T * T; k += T) {
      const int p = p0 + k / T;
      tile[k] = p < pixels ? inputAt(src, srcW, srcH, inputs, p % dstW - PADX, p / dstW - PADY, ib * T + k % T) : 0.0f;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int it = 0; it < T; ++it) {
#if THREAD_COUNT <= 8
      const float wv = (float)w[lane * T + it];
#else
      const float wv = (float)w[(it >> 3) * (T * 8) + lane * 8 + (it & 7)];
#endif
      for (int pp = 0; pp < T; ++pp) sum[pp] += tile[pp * T + it] * wv;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
#endif
  }
  for (int pp = 0; pp < T; ++pp) {
    const int p = p0 + pp;
    if (p >= pixels) break;
    const int x = p % dstW, y = p / dstW, sx = x - PADX, sy = y - PADY;
    __global DestType* place = dst + ((size_t)y * dstW + x) * outStride + outOffset + o;
    if (sx < 0 || sy < 0 || sx >= srcW || sy >= srcH)
      STORE_ZERO(*place);
    else
      STORE_ACTIVATED(*place, sum[pp]);
  }
}

#elif defined(SUBGROUP_TILED_3X3X3) || defined(SUBGROUP_TILED_3X3X4) || defined(SUBGROUP_TILED_3X3X6)

// The first layer: 3x3, stride 2, 3, 4 or 6 input channels.  Work:
// (ceil(W / R), ceil(H / 6), O) with R 7 for 16 lanes, else 3; each item
// computes an R x 6 tile of its channel.  Weights per block of T outputs:
// [tap][input][lane].
#if defined(SUBGROUP_TILED_3X3X3)
#define NIN 3
#elif defined(SUBGROUP_TILED_3X3X4)
#define NIN 4
#else
#define NIN 6
#endif
#if THREAD_COUNT == 16
#define RT 7
#else
#define RT 3
#endif
#define PATCH_W (2 * RT + 1)
#define PATCH_H 13

__kernel void Conv2D_3X3X3(__global const InType* src, __global DestType* dst, __global const WType* weights,
                           __global const WType* bias, int outOffset, int srcW, int srcH, int dstW, int dstH,
                           int outStride) {
  const int lane = get_local_id(2), ob = get_group_id(2), o = ob * T + lane;
  const int x0 = get_global_id(0) * RT, y0 = get_global_id(1) * 6;
  const int sx0 = x0 * 2 - PADX, sy0 = y0 * 2 - PADY;
  __global const WType* w = weights + (size_t)ob * 9 * NIN * T;
  float sum[6][RT];
  const float b = (float)bias[o];
  for (int ty = 0; ty < 6; ++ty)
    for (int tx = 0; tx < RT; ++tx) sum[ty][tx] = b;
#if !defined(SMDNN_SUBGROUP_INTEL)
  __local float patch[PATCH_H * PATCH_W * NIN];
  for (int k = lane; k < PATCH_H * PATCH_W * NIN; k += T) {
    const int c = k % NIN, px = (k / NIN) % PATCH_W, py = k / (NIN * PATCH_W);
    patch[k] = inputAt(src, srcW, srcH, NIN, sx0 + px, sy0 + py, c);
  }
  barrier(CLK_LOCAL_MEM_FENCE);
#endif
  for (int ky = 0; ky < 3; ++ky)
    for (int kx = 0; kx < 3; ++kx)
      for (int it = 0; it < NIN; ++it) {
        __global const WType* wp = w + ((ky * 3 + kx) * NIN + it) * T;
#if defined(SMDNN_SUBGROUP_INTEL)
        const float wv = LANE_WEIGHT(wp);
#else
        const float wv = (float)wp[lane];
#endif
        for (int ty = 0; ty < 6; ++ty)
          for (int tx = 0; tx < RT; ++tx) {
#if defined(SMDNN_SUBGROUP_INTEL)
            const float v = inputAt(src, srcW, srcH, NIN, sx0 + 2 * tx + kx, sy0 + 2 * ty + ky, it);
#else
            const float v = patch[((2 * ty + ky) * PATCH_W + 2 * tx + kx) * NIN + it];
#endif
            sum[ty][tx] += v * wv;
          }
      }
  for (int ty = 0; ty < 6; ++ty) {
    const int y = y0 + ty;
    if (y >= dstH) break;
    for (int tx = 0; tx < RT; ++tx) {
      const int x = x0 + tx;
      if (x >= dstW) break;
      STORE_ACTIVATED(dst[((size_t)y * dstW + x) * outStride + outOffset + o], sum[ty][tx]);
    }
  }
}

#elif defined(SUBGROUP_TILED_3X3)

// 3x3, stride 1, I and O multiples of 8.  Work: (ceil(W / 4), ceil(H / 4),
// O); each item computes a 4 x 4 tile of its channel.  Weights per block of
// T outputs and 8 inputs, per tap: [lane][input] (inputs outer with Intel
// subgroups).  The input count is compiled in up to 64, else an argument.
#ifdef INPUT0_FEATURE_NUM
#define INPUT_COUNT_PARAM
#define INPUT_COUNT INPUT0_FEATURE_NUM
#else
#define INPUT_COUNT_PARAM , int inputCount
#define INPUT_COUNT inputCount
#endif

__kernel void Conv2D_3x3(__global const InType* src, __global DestType* dst, __global const WType* weights,
                         __global const WType* bias, int outOffset INPUT_COUNT_PARAM, int srcW, int srcH, int dstW,
                         int dstH, int outStride) {
  const int lane = get_local_id(2), ob = get_group_id(2), o = ob * T + lane;
  const int x0 = get_global_id(0) * 4, y0 = get_global_id(1) * 4;
  const int sx0 = x0 - PADX, sy0 = y0 - PADY;
  const int inputs = INPUT_COUNT, blocks = inputs / 8;
  float sum[4][4];
  const float b = (float)bias[o];
  for (int ty = 0; ty < 4; ++ty)
    for (int tx = 0; tx < 4; ++tx) sum[ty][tx] = b;
#if !defined(SMDNN_SUBGROUP_INTEL)
  __local float tile[6 * 6 * 8];
#endif
  for (int ib = 0; ib < blocks; ++ib) {
    __global const WType* w = weights + (size_t)(ob * blocks + ib) * 9 * T * 8;
#if defined(SMDNN_SUBGROUP_INTEL)
    for (int ky = 0; ky < 3; ++ky)
      for (int kx = 0; kx < 3; ++kx) {
        float mine[4][4];
        for (int ty = 0; ty < 4; ++ty)
          for (int tx = 0; tx < 4; ++tx)
            mine[ty][tx] = inputAt(src, srcW, srcH, inputs, sx0 + tx + kx, sy0 + ty + ky, ib * 8 + (lane & 7));
        for (int it = 0; it < 8; ++it) {
          const float wv = LANE_WEIGHT(w + ((ky * 3 + kx) * 8 + it) * T);
          for (int ty = 0; ty < 4; ++ty)
            for (int tx = 0; tx < 4; ++tx) sum[ty][tx] += intel_sub_group_shuffle(mine[ty][tx], (uint)it) * wv;
        }
      }
#else
    for (int k = lane; k < 6 * 6 * 8; k += T) {
      const int c = k & 7, px = (k >> 3) % 6, py = k / 48;
      tile[k] = inputAt(src, srcW, srcH, inputs, sx0 + px, sy0 + py, ib * 8 + c);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int ky = 0; ky < 3; ++ky)
      for (int kx = 0; kx < 3; ++kx)
        for (int it = 0; it < 8; ++it) {
          const float wv = (float)w[((ky * 3 + kx) * T + lane) * 8 + it];
          for (int ty = 0; ty < 4; ++ty)
            for (int tx = 0; tx < 4; ++tx) sum[ty][tx] += tile[((ty + ky) * 6 + tx + kx) * 8 + it] * wv;
        }
    barrier(CLK_LOCAL_MEM_FENCE);
#endif
  }
  for (int ty = 0; ty < 4; ++ty) {
    const int y = y0 + ty;
    if (y >= dstH) break;
    for (int tx = 0; tx < 4; ++tx) {
      const int x = x0 + tx;
      if (x >= dstW) break;
      STORE_ACTIVATED(dst[((size_t)y * dstW + x) * outStride + outOffset + o], sum[ty][tx]);
    }
  }
}

#endif
