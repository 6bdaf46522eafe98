// The mean of each channel over all positions, in two passes.
// GlobalPoolHoriz: global (W, C), local (1, 1): partial[x * C + c] = the
// mean over the H rows of column x, channel c.  GlobalPool: global (C),
// local (1): out[c] = the mean of the W partial values of channel c.
// Sums are kept in single precision; FP16_BUFFERS: half elements.

#pragma OPENCL FP_CONTRACT OFF

#ifdef FP16_BUFFERS
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
typedef half T;
#else
typedef float T;
#endif

__kernel void GlobalPoolHoriz(const __global T* in, int height, __global T* partial, int channels) {
  const int x = get_global_id(0), c = get_global_id(1), width = get_global_size(0);
  float sum = 0.0f;
  for (int y = 0; y < height; ++y) sum += (float)in[(y * width + x) * channels + c];
  partial[x * channels + c] = (T)(height > 0 ? sum / (float)height : 0.0f);
}

__kernel void GlobalPool(const __global T* partial, __global T* out, int width, int channels) {
  const int c = get_global_id(0);
  float sum = 0.0f;
  for (int x = 0; x < width; ++x) sum += (float)partial[x * channels + c];
  out[c] = (T)(width > 0 ? sum / (float)width : 0.0f);
}
