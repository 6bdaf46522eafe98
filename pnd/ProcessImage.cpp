#include "pnd/ProcessImage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "platform/io/Trace.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/PixelFormat.h"

namespace pnd::processimage {

namespace {

// Rounds a size up to a multiple of 4.
int64_t roundUp4(int64_t v) { return (v + 3) & ~int64_t(3); }

// Beyond this a coordinate is no pixel of any image we can hold.
constexpr double coordinateLimit = double(1 << 30);

bool usable(const nme::Rectangle& r) {
  for (double v : {r.x, r.y, r.width, r.height})
    if (!std::isfinite(v) || std::abs(v) > coordinateLimit) return false;
  return r.width > 0 && r.height > 0;
}

}  // namespace

std::optional<Plan> plan(int imageWidth, int imageHeight, const nme::Rectangle* rect, int width,
                         std::optional<int> height) {
  Plan p;
  p.rect = rect ? *rect : nme::Rectangle(0, 0, imageWidth, imageHeight);
  if (!usable(p.rect) || width < 1 || (height && *height < 1)) return std::nullopt;
  p.outW = width;
  int64_t outH = 0;
  if (height) {
    outH = *height;
  } else {
    const double h = double(width) * p.rect.height / p.rect.width;
    if (!(h < coordinateLimit)) return std::nullopt;
    outH = roundUp4(int64_t(h));
  }
  if (outH < 1) return std::nullopt;
  p.sx = p.rect.width / p.outW;
  p.sy = p.rect.height / double(outH);
  p.smoothed = outH <= p.outW && p.sx > 2;
  int64_t bytes = int64_t(p.outW) * outH * 4;
  if (p.smoothed) {
    p.radius = int(1.51 * p.sx);
    const int64_t rows = int64_t(p.rect.height + 0.99) + 2 * int64_t(p.radius);
    // One band of intermediate rows (three planes); the photograph's rows
    // are read in place.
    const int64_t bandRows = std::min<int64_t>(rows, int64_t(32 * p.sy) + 2 * p.radius + 2);
    const int64_t taps = 2 * int64_t(p.radius) + 1;
    bytes += 3 * bandRows * p.outW * int64_t(sizeof(double)) + taps * int64_t(sizeof(double));
    p.rows = int(std::min<int64_t>(rows, INT32_MAX));
    // Taps read by the horizontal pass: a reduction by millions (a damaged
    // rectangle) would run for hours.
    const double work = double(p.outW) * double(taps) * double(std::min<int64_t>(rows, imageHeight));
    if (work > maxTapReads) {
      corvane::io::trace("Working image of " + std::to_string(p.outW) + " columns refused: a reduction by " +
                         std::to_string(p.sx) + " is beyond reach");
      return std::nullopt;
    }
  } else {
    for (int64_t w = imageWidth, h = imageHeight; w > 2 * int64_t(p.outW) || h > 2 * outH; w /= 2, h /= 2) {
      // A side halved to nothing (a strip of a few pixels) leaves a window
      // under 32 pixels: no image, and no bitmap without pixels to make.
      if (w / 2 == 0 || h / 2 == 0) return std::nullopt;
      ++p.halvings;
    }
  }
  if (bytes > maxBytes) {
    corvane::io::trace("Working image of " + std::to_string(p.outW) + "x" + std::to_string(outH) +
                       " refused: it would need more than " + std::to_string(maxBytes >> 20) + " MB");
    return std::nullopt;
  }
  p.outH = int(outH);
  return p;
}

std::vector<double> kernel(double sx, int radius) {
  const double sigma = 0.5 * sx;
  std::vector<double> k(size_t(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += k[size_t(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (double& w : k) w /= sum;
  return k;
}

std::vector<uint32_t> smoothedResample(std::span<const uint32_t> pixels, int imageWidth, int imageHeight,
                                       const Plan& p) {
  return smoothedResample([&](int y) { return pixels.data() + size_t(y) * size_t(imageWidth); }, imageWidth,
                          imageHeight, p);
}

std::vector<uint32_t> smoothedResample(const PixelRows& rows, int imageWidth, int imageHeight, const Plan& p) {
  const std::vector<double> k = kernel(p.sx, p.radius);
  const int taps = int(k.size());
  const size_t outW = size_t(p.outW);
  std::vector<uint32_t> result(outW * size_t(p.outH), 0xFF000000u);
  // Where each output column's taps start; the same for every row.
  std::vector<int> startX(outW);
  for (size_t x = 0; x < outW; ++x) startX[x] = int(p.rect.x + double(x) * p.sx - p.radius);

  // Horizontal pass of intermediate row r into three channel planes; each
  // channel's sum runs over the taps in the same order as a pass of its own.
  auto horizontal = [&](int r, double* c0, double* c1, double* c2) {
    const int srcY = int(p.rect.y + r - p.radius);
    if (srcY < 0 || srcY >= imageHeight) {
      std::fill(c0, c0 + outW, 0.0);
      std::fill(c1, c1 + outW, 0.0);
      std::fill(c2, c2 + outW, 0.0);
      return;
    }
    const uint32_t* row = rows(srcY);
    for (size_t x = 0; x < outW; ++x) {
      const int srcX = startX[x];
      double s0 = 0, s1 = 0, s2 = 0;
      const bool inside = srcX >= 0 && srcX + taps < imageWidth;
      for (int t = 0; t < taps; ++t) {
        if (!inside && (srcX + t < 0 || srcX + t >= imageWidth)) continue;
        const uint32_t v = row[srcX + t];
        const double w = k[size_t(t)];
        s0 += w * double(v & 0xFF);
        s1 += w * double((v >> 8) & 0xFF);
        s2 += w * double((v >> 16) & 0xFF);
      }
      c0[x] = s0;
      c1[x] = s1;
      c2[x] = s2;
    }
  };
  auto rowOf = [&](int y, int t) { return std::clamp(int(y * p.sy + t), 0, p.rows - 1); };

  // Output rows in bands: only the intermediate rows a band reads are made
  // (the rows read grow with y and t), so the intermediate stays small.
  constexpr int band = 32;
  std::vector<double> inter;
  std::vector<double> acc(outW);
  for (int y0 = 0; y0 < p.outH; y0 += band) {
    const int y1 = std::min(p.outH, y0 + band);
    const int lo = rowOf(y0, 0);
    const int hi = rowOf(y1 - 1, taps - 1);
    const size_t plane = size_t(hi - lo + 1) * outW;
    inter.resize(3 * plane);
    for (int r = lo; r <= hi; ++r) {
      const size_t at = size_t(r - lo) * outW;
      horizontal(r, &inter[at], &inter[plane + at], &inter[2 * plane + at]);
    }
    for (int c = 0; c < 3; ++c) {
      const double* channel = &inter[size_t(c) * plane];
      const int shift = 8 * c;
      for (int y = y0; y < y1; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int t = 0; t < taps; ++t) {
          const double* in = channel + size_t(rowOf(y, t) - lo) * outW;
          const double w = k[size_t(t)];
          for (size_t x = 0; x < outW; ++x) acc[x] += w * in[x];
        }
        uint32_t* out = &result[size_t(y) * outW];
        for (size_t x = 0; x < outW; ++x) out[x] |= uint32_t(std::min(int(acc[x]), 255)) << shift;
      }
    }
  }
  return result;
}

static_assert(std::endian::native == std::endian::little, "b, g, r, a bytes read as one ARGB value");

std::vector<uint32_t> readPixels(const nme::BitmapData& bitmap) {
  std::vector<uint32_t> pixels(size_t(bitmap.width()) * size_t(bitmap.height()));
  bitmap.getData(std::as_writable_bytes(std::span(pixels)), nme::pfBGRA);
  return pixels;
}

void writePixels(nme::BitmapData& bitmap, std::span<const uint32_t> pixels) {
  bitmap.setData(std::as_bytes(pixels), nme::pfBGRA);
}

nme::BitmapDataRef make(const nme::BitmapDataRef& image, const nme::Rectangle* rect, int width,
                        std::optional<int> height) {
  if (!image) return nullptr;
  const std::optional<Plan> p = plan(image->width(), image->height(), rect, width, height);
  if (!p) return nullptr;
  if (p->smoothed) {
    // The rows are read where they are: a copy of the photograph cost more
    // than the resampling itself, and one of a 200-megapixel photograph
    // (800 MB) was refused.  A bitmap of one byte a pixel gives its rows
    // as ARGB values one at a time.
    const nme::BitmapData& from = *image;
    std::vector<uint32_t> line;
    PixelRows rows;
    if (from.storage() == nme::BitmapData::Storage::Argb32)
      rows = [&from](int y) { return from.argbRow(y); };
    else
      rows = [&from, &line](int y) {
        line = from.getPixels(nme::Rectangle(0, y, from.width(), 1));
        return static_cast<const uint32_t*>(line.data());
      };
    auto out = nme::BitmapData::create(p->outW, p->outH, false);
    writePixels(*out, smoothedResample(rows, from.width(), from.height(), *p));
    return out;
  }
  nme::BitmapDataRef current = image;
  double scale = 1;
  for (int i = 0; i < p->halvings; ++i) {
    auto half = nme::BitmapData::create(current->width() / 2, current->height() / 2, false);
    const nme::Matrix m(0.5, 0, 0, 0.5, 0, 0);
    half->draw(*current, &m, nullptr, nullptr, nullptr, true);
    current = half;
    scale *= 0.5;
  }
  const int x0 = int(std::max(0.0, p->rect.x * scale));
  const int x1 = int(std::min(double(current->width()), p->rect.right() * scale));
  const int y0 = int(std::max(0.0, p->rect.y * scale));
  const int y1 = int(std::min(double(current->height()), p->rect.bottom() * scale));
  const int64_t cw = roundUp4(int64_t(x1) - x0);
  const int64_t ch = roundUp4(int64_t(y1) - y0);
  if (cw < 32 || ch < 32) return nullptr;
  auto out = nme::BitmapData::create(p->outW, p->outH, false);
  const double ax = double(p->outW) / double(cw);
  const double ay = double(p->outH) / double(ch);
  const nme::Matrix m(ax, 0, 0, ay, -x0 * ax, -y0 * ay);
  out->draw(*current, &m, nullptr, nullptr, nullptr, true);
  return out;
}

}  // namespace pnd::processimage
