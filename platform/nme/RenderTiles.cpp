// Fixed-size tiles straight into an image target: a marker layer of
// thousands of tiles costs one cairo pattern, matrix and fill per tile on the
// general path; here each tile is a few rows blended in place.

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/nme/GraphicsBlocks.h"
#include "platform/nme/RenderInternal.h"
#include "platform/nme/Tilesheet.h"

namespace nme::render {
namespace {

// c·a/255 rounded as cairo's image backend rounds it.
inline uint32_t mulUn8(uint32_t c, uint32_t a) {
  // Adding 0x80 rounds to nearest, and adding t >> 8 before the last shift turns a division by 256
  // into one by 255. With c = 200 and a = 128, t is 25728, t >> 8 is 100, and 25828 >> 8 gives 100
  // (200 * 128 / 255 is 100.39).
  const uint32_t t = c * a + 0x80;
  return (t + (t >> 8)) >> 8;
}

// A whole-pixel box, x0 <= x < x1, y0 <= y < y1.
struct PixelBox {
  int x0, y0, x1, y1;
};

// The target's writable box: its pixels cut by the clip, in pixel
// coordinates of the target; false when the clip is no whole-pixel
// rectangle.
bool clipBox(cairo_t* cr, cairo_surface_t* target, double offX, double offY, PixelBox& box) {
  // Starting from the whole surface means the clamps below can only shrink the box, so it never
  // reaches outside the pixel buffer.
  box = {0, 0, cairo_image_surface_get_width(target), cairo_image_surface_get_height(target)};
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  bool ok = list->status == CAIRO_STATUS_SUCCESS && list->num_rectangles <= 1;
  // An empty list means everything is clipped away. That still succeeds, with an empty box, so the
  // caller finishes without falling back to the general path.
  if (ok && list->num_rectangles == 0) box = {0, 0, 0, 0};
  if (ok && list->num_rectangles == 1) {
    const cairo_rectangle_t& r = list->rectangles[0];
    // The list is in user space, which the caller has made identity; adding the device offset
    // gives surface pixels. With offX = -10, a clip starting at 10 starts at pixel 0.
    const double x0 = r.x + offX, y0 = r.y + offY, x1 = x0 + r.width, y1 = y0 + r.height;
    ok = x0 == std::floor(x0) && y0 == std::floor(y0) && x1 == std::floor(x1) && y1 == std::floor(y1);
    if (ok) {
      // Clamping happens in double, before the conversion, so a huge clip cannot overflow int. The
      // lower corner goes first because the upper one is clamped against it: on a 100-pixel-wide
      // target a clip from 120 to 150 becomes 100 to 100, empty rather than inverted.
      box.x0 = int(std::clamp<double>(x0, box.x0, box.x1));
      box.y0 = int(std::clamp<double>(y0, box.y0, box.y1));
      box.x1 = int(std::clamp<double>(x1, box.x0, box.x1));
      box.y1 = int(std::clamp<double>(y1, box.y0, box.y1));
    }
  }
  cairo_rectangle_list_destroy(list);
  return ok;
}

}  // namespace

// Source colours already carry their alpha, so only the destination is scaled, by 255 - a. The
// vector version hands its leftover pixels here, so both must round alike or a row would change
// shade at its tail.
void blendOverRowScalar(uint32_t* dst, const uint32_t* src, int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t s = src[i], a = s >> 24;
    if (a == 0) continue;
    if (a == 255) {
      dst[i] = s;
      continue;
    }
    const uint32_t ia = 255 - a, d = dst[i];
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      // With s = 100, a = 128 and d = 200, ia is 127, mulUn8 gives 100 and the channel becomes
      // 200. The cap at 255 on the next line keeps a carry out of the neighbouring channel.
      const uint32_t c = mulUn8((d >> shift) & 0xFF, ia) + ((s >> shift) & 0xFF);
      out |= std::min<uint32_t>(c, 255) << shift;
    }
    dst[i] = out;
  }
}

void blendOverRow(uint32_t* dst, const uint32_t* src, int n) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(0x80), full = _mm_set1_epi16(0xFF);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i alpha = _mm_srli_epi32(s, 24);
    // The mask has 16 bits, four per pixel, so 0xFFFF means all four pixels match. Mixed groups
    // take the full arithmetic below, where alpha 255 scales the destination to 0.
    const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_set1_epi32(255)));
    const int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero));
    if (clear == 0xFFFF) continue;
    if (opaque == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
      continue;
    }
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    // 255 - alpha in every 16-bit lane of its pixel.
    __m128i ia = _mm_sub_epi32(_mm_set1_epi32(255), alpha);
    // Each pixel's factor is copied into its upper 16 bits, then the unpacking doubles it, giving
    // one factor for each of the four channels. The Lo half serves pixels 0 and 1, the Hi half
    // pixels 2 and 3.
    ia = _mm_or_si128(ia, _mm_slli_epi32(ia, 16));
    const __m128i iaLo = _mm_unpacklo_epi32(ia, ia), iaHi = _mm_unpackhi_epi32(ia, ia);
    auto mul = [&](__m128i c, __m128i f) {
      // Same rounding as mulUn8. The largest sum, 255 * 255 + 128 + 254 = 65407, still fits an
      // unsigned 16-bit lane, which is why the shifts must be logical ones.
      __m128i t = _mm_add_epi16(_mm_mullo_epi16(c, f), half);
      return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    const __m128i lo = mul(_mm_unpacklo_epi8(d, zero), _mm_and_si128(iaLo, full));
    const __m128i hi = mul(_mm_unpackhi_epi8(d, zero), _mm_and_si128(iaHi, full));
    // The saturating add matches the scalar version's cap at 255.
    const __m128i out = _mm_adds_epu8(_mm_packus_epi16(lo, hi), s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
  // The last 0 to 3 pixels, which a four-pixel load would overrun.
  blendOverRowScalar(dst + i, src + i, n - i);
#else
  blendOverRowScalar(dst, src, n);
#endif
}

bool blitFixedTiles(cairo_t* cr, const gfx::DrawTiles& t, const Matrix& m, const ColorTransform& ct) {
  // Every refusal in this function comes before the first pixel is written, so the caller can draw
  // the same tiles again by the general path without blending any twice.
  if (!(t.flags & TILE_FIXED_SIZE) || !ct.isIdentity() || !t.sheet) return false;
  if (cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) return false;
  // The group target is where drawing currently lands, which differs from the context's own
  // surface while a group is pushed.
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
    return false;
  double scaleX, scaleY, offX, offY;
  cairo_surface_get_device_scale(target, &scaleX, &scaleY);
  cairo_surface_get_device_offset(target, &offX, &offY);
  // Unit scale and whole offsets make one device unit exactly one pixel, so tiles can be copied
  // without resampling.
  if (scaleX != 1 || scaleY != 1 || offX != std::floor(offX) || offY != std::floor(offY)) return false;
  const BitmapData& bitmap = *t.sheet->bitmap();
  // Must outlive the loop below, since `sheet` is a raw pointer into what it holds.
  std::shared_ptr<const void> keep;
  cairo_surface_t* sheet = wholePremultiplied(bitmap, keep);
  if (!sheet) return false;

  // Tile positions are device pixels: the clip is read in the same space.
  cairo_matrix_t saved;
  cairo_get_matrix(cr, &saved);
  cairo_identity_matrix(cr);
  PixelBox box;
  const bool rectangular = clipBox(cr, target, offX, offY, box);
  cairo_set_matrix(cr, &saved);
  if (!rectangular) return false;
  if (box.x1 <= box.x0 || box.y1 <= box.y0) return true;

  // Cairo requires pending drawing to be flushed before the pixels are touched directly, and
  // mark_dirty afterwards so that it drops anything cached from them.
  cairo_surface_flush(target);
  unsigned char* out = cairo_image_surface_get_data(target);
  const int outStride = cairo_image_surface_get_stride(target);
  const unsigned char* in = cairo_image_surface_get_data(sheet);
  const int inStride = cairo_image_surface_get_stride(sheet);
  const int sheetW = cairo_image_surface_get_width(sheet), sheetH = cairo_image_surface_get_height(sheet);
  forEachTile(t, m, [&](const Rectangle& r, double x, double y) {
    // The tile's pixels within the sheet, then where they land.
    const int sx = int(r.x), sy = int(r.y);
    // Cuts the tile to the sheet. A 16-wide tile at sx = -2 keeps columns 0 to 13, and dx below
    // moves right by 2 so the kept pixels stay in place.
    const int sx0 = std::max(sx, 0), sy0 = std::max(sy, 0);
    const int sx1 = std::min(sx + int(r.width), sheetW), sy1 = std::min(sy + int(r.height), sheetH);
    if (sx1 <= sx0 || sy1 <= sy0) return true;
    const double dx = x + offX + (sx0 - sx), dy = y + offY + (sy0 - sy);
    // Tested in double so that far-off positions are dropped before the int conversion, which
    // could not hold them.
    if (dx >= box.x1 || dy >= box.y1 || dx + (sx1 - sx0) <= box.x0 || dy + (sy1 - sy0) <= box.y0) return true;
    const int tx = int(dx), ty = int(dy);
    const int x0 = std::max(tx, box.x0), y0 = std::max(ty, box.y0);
    const int x1 = std::min(tx + (sx1 - sx0), box.x1), y1 = std::min(ty + (sy1 - sy0), box.y1);
    for (int py = y0; py < y1; ++py) {
      // Strides are in bytes, so the row is found before the cast to pixels. With tx = -3, x0 = 0
      // and sx0 = 16, reading starts at sheet column 19, past the three columns cut off on the
      // left.
      auto* src = reinterpret_cast<const uint32_t*>(in + size_t(sy0 + py - ty) * size_t(inStride)) + (sx0 + x0 - tx);
      auto* dst = reinterpret_cast<uint32_t*>(out + size_t(py) * size_t(outStride)) + x0;
      blendOverRow(dst, src, x1 - x0);
    }
    return true;
  });
  cairo_surface_mark_dirty(target);
  return true;
}

}  // namespace nme::render
