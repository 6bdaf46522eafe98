// Element-wise product (OP 0), sum (OP 1) or maximum (OP 2) of two
// channels-last buffers, each value rounded once, then ACTIVATION(x).
// Under BROADCAST the second input is one pixel applied to every pixel of
// the first.  Rows are `rowA`, `rowB` and `rowOut` elements long; the
// inputs are read from `offsetA` and `offsetB` elements on (crop windows).
//
// Work: global (width, height, 8), local (1, 1, 8): eight lanes over the
// CHANNELS of a pixel.

#pragma OPENCL FP_CONTRACT OFF

#ifdef FP16_BUFFERS
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
typedef half T;
#else
typedef float T;
#endif

static T combine(T a, T b) {
#if OP == 0
  return b * a;
#elif OP == 1
  return b + a;
#else
  return b > a ? b : a;
#endif
}

__kernel void Eltwise(const __global T* a, const __global T* b, __global T* out, int rowA, int rowB, int rowOut,
                      int offsetA, int offsetB) {
  const int x = get_global_id(0), y = get_global_id(1);
  const __global T* pa = a + offsetA + y * rowA + x * CHANNELS;
#ifdef BROADCAST
  const __global T* pb = b;
#else
  const __global T* pb = b + offsetB + y * rowB + x * CHANNELS;
#endif
  __global T* po = out + y * rowOut + x * CHANNELS;
  for (int c = get_global_id(2); c < CHANNELS; c += 8) {
    const T v = combine(pa[c], pb[c]);
    po[c] = ACTIVATION(v);
  }
}
