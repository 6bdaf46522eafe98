// Joins a colour frame and a mask into one four-channel byte image: the
// frame's three colour bytes in their own order, then the mask byte sampled
// nearest onto the result.  Without DIFFERENT_SIZES the frame has the
// result's size; with it the frame is sampled nearest into the region that
// leaves margins of offset x columns left and right and offset y rows above
// and below, and outside it all four bytes are 0.
//
// Build options: PIX_SIZE (3 or 4 bytes a frame pixel), RGB_IN (accepted;
// the colours keep the frame's order), DIFFERENT_SIZES.  Arguments: frame,
// frame width, frame height, stride (negative for a bottom-up frame), start
// offset, mask, mask width, mask height, output [height, width, 4]; with
// DIFFERENT_SIZES also width, height, offset x, offset y.  One work item
// writes two rows by four columns.
__kernel void AlphaCombine(__global const uchar* frame, int fw, int fh, int stride, int start,
                           __global const uchar* mask, int mw, int mh, __global uchar* out
#ifdef DIFFERENT_SIZES
                           , int width, int height, int ox, int oy
#endif
) {
#ifndef DIFFERENT_SIZES
  const int width = fw, height = fh;
#endif
  const int y0 = 2 * (int)get_global_id(0), x0 = 4 * (int)get_global_id(1);
  for (int y = y0; y < y0 + 2 && y < height; ++y) {
    for (int x = x0; x < x0 + 4 && x < width; ++x) {
      __global uchar* o = out + ((long)y * width + x) * 4;
#ifdef DIFFERENT_SIZES
      const int rw = width - 2 * ox, rh = height - 2 * oy;
      if (rw <= 0 || rh <= 0 || x < ox || x >= ox + rw || y < oy || y >= oy + rh) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      const int sx = (int)((long)(x - ox) * fw / rw), sy = (int)((long)(y - oy) * fh / rh);
#else
      const int sx = x, sy = y;
#endif
      __global const uchar* f = frame + (long)start + (long)sy * stride + (long)sx * PIX_SIZE;
      o[0] = f[0];
      o[1] = f[1];
      o[2] = f[2];
      o[3] = mask[(long)((long)y * mh / height) * mw + (long)x * mw / width];
    }
  }
}
