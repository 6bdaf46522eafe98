// Draws an overlay into an image in place, over the first rows x cols
// pixels.  Blending rounds to the nearest byte:
//   image = (overlay w + image (255 - w) + 127) / 255.
//
// COL_SPACE 2, 3 and 4 (the four-input form): the weight w is the second
// overlay input's byte (one a pixel, rows as long as the overlay's),
// multiplied, with WITH_OPTIONAL, by the optional input's byte / 255
// (rounded).  The overlay has three bytes a pixel: Y, U, V in colour
// spaces 2 and 3, colours in the image's order in colour space 4.
//   2: the image is a two-plane frame in one tensor: ih luma rows, then
//      ih / 2 rows of interleaved U, V pairs; a pair is blended with the
//      weight and the overlay chroma of its 2 x 2 block's top-left pixel.
//   3: the image is Y0, U, Y1, V pixel pairs: a pixel's Y byte is blended
//      with the overlay's Y, its second byte with the overlay's U (even x)
//      or V (odd x).
//   4: packed colour of PIX_SIZE bytes a pixel (3 unless given): the three
//      colour bytes are blended, a fourth byte is kept.
// Arguments: cols, rows, image, image width, ih, overlay, second overlay
// input, optional input (a placeholder without WITH_OPTIONAL), overlay
// width.
//
// COL_SPACE 0 and 1 (the raw two-tensor form): arguments cols, rows, image,
// image width, overlay, overlay width.
//   0: one byte a pixel: the image byte becomes the larger of the two.
//   1: the image has three bytes a pixel and the overlay four: three colours
//      blended with the overlay's fourth byte as weight.
//
// One work item draws two rows by four columns.
#ifndef PIX_SIZE
#define PIX_SIZE 3
#endif

uchar blend(uint over, uint under, uint w) { return (uchar)((over * w + under * (255u - w) + 127u) / 255u); }

#if COL_SPACE >= 2
__kernel void Overlay(int cols, int rows, __global uchar* image, int imageWidth, int ih,
                      __global const uchar* overlay, __global const uchar* second, __global const uchar* optional,
                      int overlayWidth) {
  const int y0 = 2 * (int)get_global_id(0), x0 = 4 * (int)get_global_id(1);
  for (int y = y0; y < y0 + 2 && y < rows; ++y) {
    for (int x = x0; x < x0 + 4 && x < cols; ++x) {
      const long ov = (long)y * overlayWidth + x;
      uint w = second[ov];
#ifdef WITH_OPTIONAL
      w = (w * optional[ov] + 127u) / 255u;
#endif
      __global const uchar* o = overlay + ov * 3;
#if COL_SPACE == 2
      __global uchar* luma = image + (long)y * imageWidth + x;
      luma[0] = blend(o[0], luma[0], w);
      if (((x | y) & 1) == 0 && x + 1 < imageWidth && y / 2 < ih / 2) {
        __global uchar* pair = image + ((long)ih + y / 2) * imageWidth + x;
        pair[0] = blend(o[1], pair[0], w);
        pair[1] = blend(o[2], pair[1], w);
      }
#elif COL_SPACE == 3
      __global uchar* p = image + ((long)y * imageWidth + x) * 2;
      p[0] = blend(o[0], p[0], w);
      p[1] = blend((x & 1) == 0 ? o[1] : o[2], p[1], w);
#else
      __global uchar* p = image + ((long)y * imageWidth + x) * PIX_SIZE;
      for (int k = 0; k < 3; ++k) p[k] = blend(o[k], p[k], w);
#endif
    }
  }
}
#else
__kernel void Overlay(int cols, int rows, __global uchar* image, int imageWidth, __global const uchar* overlay,
                      int overlayWidth) {
  const int y0 = 2 * (int)get_global_id(0), x0 = 4 * (int)get_global_id(1);
  for (int y = y0; y < y0 + 2 && y < rows; ++y) {
    for (int x = x0; x < x0 + 4 && x < cols; ++x) {
#if COL_SPACE == 0
      __global uchar* p = image + (long)y * imageWidth + x;
      p[0] = max(p[0], overlay[(long)y * overlayWidth + x]);
#else
      __global uchar* p = image + ((long)y * imageWidth + x) * 3;
      __global const uchar* o = overlay + ((long)y * overlayWidth + x) * 4;
      for (int k = 0; k < 3; ++k) p[k] = blend(o[k], p[k], o[3]);
#endif
    }
  }
}
#endif
