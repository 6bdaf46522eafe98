// Bitmap-to-bitmap drawing: the source through an affine matrix, sampled
// nearest or bilinear, composited "over" the target.
//
// A target pixel is covered when its centre maps inside the source; bilinear
// sampling clamps its taps to the source's edge, so an opaque source leaves
// no dark seam.  Sampling works on premultiplied values so that transparent
// pixels do not bleed their colour.

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/nme/BitmapInternal.h"

namespace nme {

namespace {

template <BitmapData::Storage S>
inline uint32_t fetch(const BitmapData& b, int x, int y) {
  if constexpr (S == BitmapData::Storage::Argb32) return b.argbRow(y)[x];
  else if constexpr (S == BitmapData::Storage::Alpha8) return uint32_t(b.byteRow(y)[x]) << 24;
  else return 0xFF000000u | uint32_t(b.byteRow(y)[x]) * 0x010101u;
}

template <bool Smooth, BitmapData::Storage S>
void drawRows(BitmapData& dst, const BitmapData& src, const Matrix& inv, IntRect area) {
  const int sw = src.width(), sh = src.height();
  for (int py = area.y; py < area.y + area.h; ++py) {
    // Source position of the centre of the row's first pixel, then per step.
    double u = inv.a * (area.x + 0.5) + inv.c * (py + 0.5) + inv.tx;
    double v = inv.b * (area.x + 0.5) + inv.d * (py + 0.5) + inv.ty;
    for (int px = area.x; px < area.x + area.w; ++px, u += inv.a, v += inv.b) {
      if (!(u >= 0 && v >= 0 && u < sw && v < sh)) continue;
      Premul s;
      if constexpr (!Smooth) {
        s = premul(fetch<S>(src, int(u), int(v)), 1.0f);
      } else {
        double fu = u - 0.5, fv = v - 0.5;
        double x0f = std::floor(fu), y0f = std::floor(fv);
        float ax = float(fu - x0f), ay = float(fv - y0f);
        int x0 = int(x0f), y0 = int(y0f);
        int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        Premul p00 = premul(fetch<S>(src, x0, y0), (1 - ax) * (1 - ay));
        Premul p10 = premul(fetch<S>(src, x1, y0), ax * (1 - ay));
        Premul p01 = premul(fetch<S>(src, x0, y1), (1 - ax) * ay);
        Premul p11 = premul(fetch<S>(src, x1, y1), ax * ay);
        s = Premul{p00.a + p10.a + p01.a + p11.a, p00.r + p10.r + p01.r + p11.r,
                   p00.g + p10.g + p01.g + p11.g, p00.b + p10.b + p01.b + p11.b};
      }
      if (s.a <= 0.0f) continue;
      dst.storeArgb(px, py, over(s, dst.argbAt(px, py)));
    }
  }
}

// One bilinear tap premultiplied by `weight`, lanes (b, g, r, a) as the
// pixel's bytes lie: the plain form's premul, operation for operation.
inline __m128 premulTap(uint32_t v, float weight) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero), zero);
  const float a = float(v >> 24) * (1.0f / 255.0f) * weight;
  const __m128 alpha = _mm_set1_ps(a);
  const __m128 colours = _mm_mul_ps(_mm_cvtepi32_ps(lanes), alpha);
  const __m128 alphaLane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  return _mm_or_ps(_mm_andnot_ps(alphaLane, colours), _mm_and_ps(alphaLane, alpha));
}

// floor(x) for an x whose truncation fits an int (a source position):
// without SSE4.1 std::floor is a library call per use.
inline double floorOf(double x) {
  const double t = static_cast<double>(static_cast<int>(x));
  return t > x ? t - 1.0 : t;
}

// The source row, its successor (clamped) and the vertical weight of a
// target row at source height v: the plain form's steps.
struct SourceRows {
  const uint32_t* row0;
  const uint32_t* row1;
  float ay;
};

inline SourceRows sourceRows(const BitmapData& src, double v) {
  const double fv = v - 0.5;
  const double y0f = floorOf(fv);
  const int y0 = int(y0f);
  return {src.argbRow(std::max(y0, 0)), src.argbRow(std::min(y0 + 1, src.height() - 1)), float(fv - y0f)};
}

// toByte of each lane, packed as the pixel's bytes (b, g, r, a).
inline uint32_t packedBytes(__m128 lanes) {
  const __m128i i = _mm_cvttps_epi32(_mm_add_ps(lanes, _mm_set1_ps(0.5f)));
  const __m128i words = _mm_packs_epi32(i, i);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// One pixel of the fast rows at source position (u, rows): the plain
// form's sample and "over", the taps' channels in one vector each.  False
// when it stores nothing (a clear sample).
inline bool drawSmoothPixel(uint32_t* out, int px, double u, const SourceRows& rows, int sw, bool keepAlpha) {
  const double fu = u - 0.5;
  const double x0f = floorOf(fu);
  const float ax = float(fu - x0f), ay = rows.ay;
  int x0 = int(x0f);
  const int x1 = std::min(x0 + 1, sw - 1);
  x0 = std::max(x0, 0);
  __m128 sum = _mm_add_ps(premulTap(rows.row0[x0], (1 - ax) * (1 - ay)), premulTap(rows.row0[x1], ax * (1 - ay)));
  sum = _mm_add_ps(sum, premulTap(rows.row1[x0], (1 - ax) * ay));
  sum = _mm_add_ps(sum, premulTap(rows.row1[x1], ax * ay));
  const float a = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, _MM_SHUFFLE(3, 3, 3, 3)));
  if (a <= 0.0f) return false;
  uint32_t value;
  if (a >= 1.0f) {
    value = 0xFF000000u | packedBytes(sum);
  } else {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    value = over(Premul{lanes[3], lanes[2], lanes[1], lanes[0]}, out[px]);
  }
  out[px] = keepAlpha ? value : (value | 0xFF000000u);
  return true;
}

// One channel (at `shift`) of four taps, as floats.
inline __m128 channelOf(__m128i taps, int shift) {
  return _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(taps, _mm_cvtsi32_si128(shift)), _mm_set1_epi32(0xFF)));
}

// Four premultiplied taps (one per target pixel) added to the running sums,
// channel by channel: the plain form's premul, lane for lane.
struct ChannelSums {
  __m128 a, r, g, b;
};

inline ChannelSums premulTaps(__m128i taps, __m128 weight) {
  const __m128 a = _mm_mul_ps(_mm_mul_ps(channelOf(taps, 24), _mm_set1_ps(1.0f / 255.0f)), weight);
  return {a, _mm_mul_ps(channelOf(taps, 16), a), _mm_mul_ps(channelOf(taps, 8), a), _mm_mul_ps(channelOf(taps, 0), a)};
}

inline ChannelSums plus(const ChannelSums& x, const ChannelSums& y) {
  return {_mm_add_ps(x.a, y.a), _mm_add_ps(x.r, y.r), _mm_add_ps(x.g, y.g), _mm_add_ps(x.b, y.b)};
}

// toByte of four pixels' colours, packed as opaque pixels (b, g, r, 255).
inline __m128i opaquePixels(const ChannelSums& s) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i r = _mm_cvttps_epi32(_mm_add_ps(s.r, half)), g = _mm_cvttps_epi32(_mm_add_ps(s.g, half));
  const __m128i b = _mm_cvttps_epi32(_mm_add_ps(s.b, half));
  // Bytes b0..b3 g0..g3 r0..r3 then 255s; the packs' saturation is the clamp.
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, _mm_set1_epi32(255)));
  const __m128i bg = _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 4));
  const __m128i ra = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 8), _mm_srli_si128(bytes, 12));
  return _mm_unpacklo_epi16(bg, ra);
}

// Four target pixels of a level row, all inside the source, starting at
// source position u: four pixels' taps side by side, one channel a vector.
// False when it stores nothing.
inline bool drawSmoothQuad(uint32_t* out, int px, double u, double step, const SourceRows& rows, int sw,
                           bool keepAlpha) {
  alignas(16) float ax[4];
  alignas(16) int x0s[4], x1s[4];
  for (int k = 0; k < 4; ++k, u += step) {
    const double fu = u - 0.5;
    const double x0f = floorOf(fu);
    ax[k] = float(fu - x0f);
    const int x0 = int(x0f);
    x1s[k] = std::min(x0 + 1, sw - 1);
    x0s[k] = std::max(x0, 0);
  }
  const auto gather = [](const uint32_t* row, const int* xs) {
    return _mm_set_epi32(static_cast<int>(row[xs[3]]), static_cast<int>(row[xs[2]]), static_cast<int>(row[xs[1]]),
                         static_cast<int>(row[xs[0]]));
  };
  const __m128 one = _mm_set1_ps(1.0f), AX = _mm_load_ps(ax), AY = _mm_set1_ps(rows.ay);
  const __m128 notX = _mm_sub_ps(one, AX), notY = _mm_sub_ps(one, AY);
  ChannelSums s = plus(premulTaps(gather(rows.row0, x0s), _mm_mul_ps(notX, notY)),
                       premulTaps(gather(rows.row0, x1s), _mm_mul_ps(AX, notY)));
  s = plus(s, premulTaps(gather(rows.row1, x0s), _mm_mul_ps(notX, AY)));
  s = plus(s, premulTaps(gather(rows.row1, x1s), _mm_mul_ps(AX, AY)));
  const int opaque = _mm_movemask_ps(_mm_cmpge_ps(s.a, one));
  const __m128i pixels = opaquePixels(s);
  if (opaque == 0xF) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + px), pixels);
    return true;
  }
  alignas(16) float a[4], r[4], g[4], b[4];
  alignas(16) uint32_t rounded[4];
  _mm_store_ps(a, s.a);
  _mm_store_ps(r, s.r);
  _mm_store_ps(g, s.g);
  _mm_store_ps(b, s.b);
  _mm_store_si128(reinterpret_cast<__m128i*>(rounded), pixels);
  bool stored = false;
  for (int k = 0; k < 4; ++k) {
    if (a[k] <= 0.0f) continue;
    const uint32_t value = opaque >> k & 1 ? rounded[k] : over(Premul{a[k], r[k], g[k], b[k]}, out[px + k]);
    out[px + k] = keepAlpha ? value : (value | 0xFF000000u);
    stored = true;
  }
  return stored;
}

// The smooth draw of 32-bit pixels onto 32-bit pixels (the loaders' fits,
// the network inputs): the plain form's arithmetic in its order, so the
// same bits.  Along a level row (the matrix keeps rows level: the loaders'
// case) the source rows and the vertical weight are found once and four
// target pixels go at a time, each channel of their taps one vector;
// elsewhere a pixel at a time, the four channels of a tap one vector.  The
// rows are reached through their pointers rather than pixel by pixel.
void drawSmoothArgbRows(BitmapData& dst, const BitmapData& src, const Matrix& inv, IntRect area) {
  const int sw = src.width(), sh = src.height();
  const bool keepAlpha = dst.transparent();
  const bool level = inv.b == 0;  // v stays the same along a row
  for (int py = area.y; py < area.y + area.h; ++py) {
    double u = inv.a * (area.x + 0.5) + inv.c * (py + 0.5) + inv.tx;
    double v = inv.b * (area.x + 0.5) + inv.d * (py + 0.5) + inv.ty;
    if (level && !(v >= 0 && v < sh)) continue;
    const SourceRows rows = level ? sourceRows(src, v) : SourceRows{};
    // The row, its change noted at its first store, as the plain form notes
    // every store.
    uint32_t* out = const_cast<uint32_t*>(std::as_const(dst).argbRow(py));
    bool noted = false;
    const auto note = [&](bool stored) {
      if (stored && !noted) dst.noteChanged(), noted = true;
    };
    const auto inside = [&](double at) { return at >= 0 && at < sw; };
    int px = area.x;
    const int end = area.x + area.w;
    while (px < end) {
      if (level && px + 4 <= end) {
        // The four positions as the plain loop steps them.
        const double u1 = u + inv.a, u2 = u1 + inv.a, u3 = u2 + inv.a;
        if (inside(u) && inside(u1) && inside(u2) && inside(u3)) {
          note(drawSmoothQuad(out, px, u, inv.a, rows, sw, keepAlpha));
          px += 4;
          u = u3 + inv.a;
          continue;
        }
      }
      if (inside(u) && v >= 0 && v < sh) note(drawSmoothPixel(out, px, u, level ? rows : sourceRows(src, v), sw, keepAlpha));
      ++px;
      u += inv.a;
      v += inv.b;
    }
  }
}

}  // namespace

void BitmapData::draw(const BitmapData& source, const Matrix* matrix, std::nullptr_t, std::nullptr_t,
                      const Rectangle* clip, bool smoothing) {
  drawBitmap(*this, source, matrix, clip, smoothing, DrawRows::Fastest);
}

void drawBitmap(BitmapData& target, const BitmapData& source, const Matrix* matrix, const Rectangle* clip,
                bool smoothing, DrawRows rows) {
  bitmapCheckAlive(target, "draw");
  bitmapCheckAlive(source, "draw source");
  // Drawing a bitmap into itself reads a copy.
  std::unique_ptr<BitmapData> copy;
  const BitmapData* src = &source;
  if (src == &target) {
    copy = std::make_unique<BitmapData>(target);
    src = copy.get();
  }
  Matrix m = matrix ? *matrix : Matrix();
  if (m.a * m.d - m.b * m.c == 0) return;  // degenerate: covers nothing
  Matrix inv = m.clone().invert();

  // The target pixels the source's outline can reach.
  double xs[4], ys[4];
  const double cw = src->width(), ch = src->height();
  m.apply(0, 0, xs[0], ys[0]);
  m.apply(cw, 0, xs[1], ys[1]);
  m.apply(0, ch, xs[2], ys[2]);
  m.apply(cw, ch, xs[3], ys[3]);
  double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return;
  IntRect area = toIntRect(Rectangle(x0 - 1, y0 - 1, x1 - x0 + 3, y1 - y0 + 3));
  area = clipRect(area, IntRect{0, 0, target.width(), target.height()});
  if (clip) area = clipRect(area, toIntRect(*clip));
  if (area.w <= 0 || area.h <= 0) return;

  using St = BitmapData::Storage;
  if (rows == DrawRows::Fastest && smoothing && src->storage() == St::Argb32 && target.storage() == St::Argb32)
    return drawSmoothArgbRows(target, *src, inv, area);
  switch (src->storage()) {
    case St::Argb32:
      smoothing ? drawRows<true, St::Argb32>(target, *src, inv, area) : drawRows<false, St::Argb32>(target, *src, inv, area);
      break;
    case St::Alpha8:
      smoothing ? drawRows<true, St::Alpha8>(target, *src, inv, area) : drawRows<false, St::Alpha8>(target, *src, inv, area);
      break;
    case St::Luma8:
      smoothing ? drawRows<true, St::Luma8>(target, *src, inv, area) : drawRows<false, St::Luma8>(target, *src, inv, area);
      break;
  }
}

}  // namespace nme
