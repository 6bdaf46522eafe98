// The deconvolution program: "Deconv2D" built as DECONV_8881, ODD_DECONV2D,
// INTEL_DECONV2D or DECONV2D.  Strides are powers of two (SHIFT_X, SHIFT_Y);
// the kernel is a whole number of taps per phase.
//
// Output (x, y) belongs to source cell (qx, qy) = ((x + PAD_X) >> SHIFT_X,
// (y + PAD_Y) >> SHIFT_Y) and phase (px, py), the remainders; it sums, over
// the taps (tx, ty), source pixel (qx - TAPS_X / 2 + tx, qy - TAPS_Y / 2 +
// ty) times W[o][(ty * SY + py + FILTER_Y / 2) % FILTER_Y][(tx * SX + px +
// FILTER_X / 2) % FILTER_X][i].  A work item takes one cell (SRC_TX x SRC_TY
// cells cover the destination) and all of its phases.  The output is
// DEST_W x DEST_H x OUTPUTS, never linked.  SMDNN_SUBGROUP_LOCAL needs no
// sharing here: each lane reads the source itself.

#define SX (1 << SHIFT_X)
#define SY (1 << SHIFT_Y)
#define TAPS_X (FILTER_X >> SHIFT_X)
#define TAPS_Y (FILTER_Y >> SHIFT_Y)

float srcAt(__global const InType* src, int x, int y, int c) {
  if (x < 0 || y < 0 || x >= SRC_W || y >= SRC_H) return 0.0f;
  return (float)src[((size_t)y * SRC_W + x) * INPUTS + c];
}

// The cell of work item t, and whether output (x, y) exists.
#define CELL_X(t) ((PAD_X >> SHIFT_X) + (t) % SRC_TX)
#define CELL_Y(t) ((PAD_Y >> SHIFT_Y) + (t) / SRC_TX)
#define INSIDE_DEST(x, y) ((x) >= 0 && (y) >= 0 && (x) < DEST_W && (y) < DEST_H)
#define DEST_AT(x, y, o) dst[((size_t)(y) * DEST_W + (x)) * OUTPUTS + (o)]

#if defined(DECONV_8881)

// One output channel, stride 8, 16 x 16 kernel.  Work: (cells, 8) in
// groups of 8 lanes; lane l sums input channels 8k + l for all 64 phases,
// then the lanes' sums are added.  Weights: [I/8][py][ty][tx][px][8].
__kernel void Deconv2D(__global const InType* src, __global DestType* dst, __global const WType* weights,
                       __global const WType* bias) {
  const int t = get_global_id(0), lane = get_local_id(1);
  const int qx = CELL_X(t), qy = CELL_Y(t);
  float part[SY * SX];
  for (int ph = 0; ph < SY * SX; ++ph) part[ph] = 0.0f;
  for (int ib = 0; ib < INPUTS / 8; ++ib)
    for (int py = 0; py < SY; ++py)
      for (int ty = 0; ty < TAPS_Y; ++ty)
        for (int tx = 0; tx < TAPS_X; ++tx) {
          const float v = srcAt(src, qx - TAPS_X / 2 + tx, qy - TAPS_Y / 2 + ty, ib * 8 + lane);
          __global const WType* w = weights + ((((size_t)ib * SY + py) * TAPS_Y + ty) * TAPS_X + tx) * SX * 8;
          for (int px = 0; px < SX; ++px) part[py * SX + px] += v * (float)w[px * 8 + lane];
        }
  const float b = (float)bias[0];
#if defined(SMDNN_SUBGROUP_INTEL)
  for (int ph = 0; ph < SY * SX; ++ph) {
    const float s = sub_group_reduce_add(part[ph]);
    if ((ph & 7) != lane) continue;
    const int x = qx * SX + (ph % SX) - PAD_X, y = qy * SY + (ph / SX) - PAD_Y;
    if (INSIDE_DEST(x, y)) STORE_ACTIVATED(DEST_AT(x, y, 0), s + b);
  }
#else
  __local float lanes[8 * SY * SX];
  for (int ph = 0; ph < SY * SX; ++ph) lanes[lane * SY * SX + ph] = part[ph];
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int ph = lane; ph < SY * SX; ph += 8) {
    float s = b;
    for (int l = 0; l < 8; ++l) s += lanes[l * SY * SX + ph];
    const int x = qx * SX + (ph % SX) - PAD_X, y = qy * SY + (ph / SX) - PAD_Y;
    if (INSIDE_DEST(x, y)) STORE_ACTIVATED(DEST_AT(x, y, 0), s);
  }
#endif
}

#elif defined(ODD_DECONV2D)

// Any channel counts.  Work: one item per cell, every phase and channel.
// Weights: [py][px][o][i][ty][tx].
__kernel void Deconv2D(__global const InType* src, __global DestType* dst, __global const WType* weights,
                       __global const WType* bias) {
  const int t = get_global_id(0);
  if (t >= SRC_TX * SRC_TY) return;
  const int qx = CELL_X(t), qy = CELL_Y(t);
  for (int py = 0; py < SY; ++py)
    for (int px = 0; px < SX; ++px) {
      const int x = qx * SX + px - PAD_X, y = qy * SY + py - PAD_Y;
      if (!INSIDE_DEST(x, y)) continue;
      for (int o = 0; o < OUTPUTS; ++o) {
        float sum = (float)bias[o];
        __global const WType* w = weights + (((size_t)(py * SX + px) * OUTPUTS + o) * INPUTS) * TAPS_Y * TAPS_X;
        for (int i = 0; i < INPUTS; ++i)
          for (int ty = 0; ty < TAPS_Y; ++ty)
            for (int tx = 0; tx < TAPS_X; ++tx)
              sum += srcAt(src, qx - TAPS_X / 2 + tx, qy - TAPS_Y / 2 + ty, i) * (float)w[(i * TAPS_Y + ty) * TAPS_X + tx];
        STORE_ACTIVATED(DEST_AT(x, y, o), sum);
      }
    }
}

#else

// DECONV2D and INTEL_DECONV2D: I and O multiples of 8.  Work: (cells, O/8,
// 8) in groups of 8 lanes, lane l computing output channel 8g + l.
// Weights: [O/8][I/8][py][px][ty][tx][8 outputs][8 inputs].
__kernel void Deconv2D(__global const InType* src, __global DestType* dst, __global const WType* weights,
                       __global const WType* bias) {
  const int t = get_global_id(0), ob = get_global_id(1), lane = get_local_id(2), o = ob * 8 + lane;
  const int qx = CELL_X(t), qy = CELL_Y(t);
  const float b = (float)bias[o];
  for (int py = 0; py < SY; ++py)
    for (int px = 0; px < SX; ++px) {
      const int x = qx * SX + px - PAD_X, y = qy * SY + py - PAD_Y;
#if !defined(INTEL_DECONV2D)
      if (!INSIDE_DEST(x, y)) continue;
#endif
      float sum = b;
      for (int ib = 0; ib < INPUTS / 8; ++ib)
        for (int ty = 0; ty < TAPS_Y; ++ty)
          for (int tx = 0; tx < TAPS_X; ++tx) {
            const int sx = qx - TAPS_X / 2 + tx, sy = qy - TAPS_Y / 2 + ty;
            __global const WType* w =
                weights + (((((size_t)(ob * (INPUTS / 8) + ib) * SY + py) * SX + px) * TAPS_Y + ty) * TAPS_X + tx) * 64 +
                lane * 8;
#if defined(INTEL_DECONV2D)
            const float mine = srcAt(src, sx, sy, ib * 8 + lane);
            for (int it = 0; it < 8; ++it) sum += intel_sub_group_shuffle(mine, (uint)it) * (float)w[it];
#else
            for (int it = 0; it < 8; ++it) sum += srcAt(src, sx, sy, ib * 8 + it) * (float)w[it];
#endif
          }
#if defined(INTEL_DECONV2D)
      if (INSIDE_DEST(x, y))
#endif
        STORE_ACTIVATED(DEST_AT(x, y, o), sum);
    }
}

#endif
