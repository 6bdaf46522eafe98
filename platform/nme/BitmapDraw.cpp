// Bitmap-to-bitmap drawing: the source through an affine matrix, sampled
// nearest or bilinear, composited "over" the target.
//
// A target pixel is covered when its centre maps inside the source; bilinear
// sampling clamps its taps to the source's edge, so an opaque source leaves
// no dark seam.  Sampling works on premultiplied values so that transparent
// pixels do not bleed their colour.

#include <algorithm>
#include <cmath>
#include <memory>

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

}  // namespace

void BitmapData::draw(const BitmapData& source, const Matrix* matrix, std::nullptr_t, std::nullptr_t,
                      const Rectangle* clip, bool smoothing) {
  bitmapCheckAlive(*this, "draw");
  bitmapCheckAlive(source, "draw source");
  // Drawing a bitmap into itself reads a copy.
  std::unique_ptr<BitmapData> copy;
  const BitmapData* src = &source;
  if (src == this) {
    copy = std::make_unique<BitmapData>(*this);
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
  area = clipRect(area, IntRect{0, 0, width(), height()});
  if (clip) area = clipRect(area, toIntRect(*clip));
  if (area.w <= 0 || area.h <= 0) return;

  using St = Storage;
  switch (src->storage()) {
    case St::Argb32:
      smoothing ? drawRows<true, St::Argb32>(*this, *src, inv, area) : drawRows<false, St::Argb32>(*this, *src, inv, area);
      break;
    case St::Alpha8:
      smoothing ? drawRows<true, St::Alpha8>(*this, *src, inv, area) : drawRows<false, St::Alpha8>(*this, *src, inv, area);
      break;
    case St::Luma8:
      smoothing ? drawRows<true, St::Luma8>(*this, *src, inv, area) : drawRows<false, St::Luma8>(*this, *src, inv, area);
      break;
  }
}

}  // namespace nme
