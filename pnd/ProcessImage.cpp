#include "pnd/ProcessImage.h"

#include <algorithm>
#include <cmath>

#include "platform/io/Trace.h"
#include "platform/nme/Matrix.h"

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
    bytes += int64_t(imageWidth) * imageHeight * 4 + rows * p.outW * int64_t(sizeof(double));
    p.rows = int(std::min<int64_t>(rows, INT32_MAX));
  } else {
    for (int64_t w = imageWidth, h = imageHeight; w > 2 * int64_t(p.outW) || h > 2 * outH; w /= 2, h /= 2)
      ++p.halvings;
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
  const std::vector<double> k = kernel(p.sx, p.radius);
  const int taps = int(k.size());
  const size_t outW = size_t(p.outW);
  std::vector<uint32_t> result(outW * size_t(p.outH), 0xFF000000u);
  std::vector<double> inter(size_t(p.rows) * outW);
  // Where each output column's taps start; the same for every row.
  std::vector<int> startX(outW);
  for (size_t x = 0; x < outW; ++x) startX[x] = int(p.rect.x + double(x) * p.sx - p.radius);

  for (int c = 0; c < 3; ++c) {
    const int shift = 8 * c;
    for (int r = 0; r < p.rows; ++r) {
      double* out = &inter[size_t(r) * outW];
      const int srcY = int(p.rect.y + r - p.radius);
      if (srcY < 0 || srcY >= imageHeight) {
        std::fill(out, out + outW, 0.0);
        continue;
      }
      const uint32_t* row = pixels.data() + size_t(srcY) * size_t(imageWidth);
      for (size_t x = 0; x < outW; ++x) {
        const int srcX = startX[x];
        double sum = 0;
        if (srcX >= 0 && srcX + taps < imageWidth) {
          for (int t = 0; t < taps; ++t) sum += k[size_t(t)] * double((row[srcX + t] >> shift) & 0xFF);
        } else {
          for (int t = 0; t < taps; ++t) {
            const int sxp = srcX + t;
            if (sxp >= 0 && sxp < imageWidth) sum += k[size_t(t)] * double((row[sxp] >> shift) & 0xFF);
          }
        }
        out[x] = sum;
      }
    }
    std::vector<double> acc(outW);
    for (int y = 0; y < p.outH; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int t = 0; t < taps; ++t) {
        const int r = std::clamp(int(y * p.sy + t), 0, p.rows - 1);
        const double* in = &inter[size_t(r) * outW];
        const double w = k[size_t(t)];
        for (size_t x = 0; x < outW; ++x) acc[x] += w * in[x];
      }
      uint32_t* out = &result[size_t(y) * outW];
      for (size_t x = 0; x < outW; ++x) out[x] |= uint32_t(std::min(int(acc[x]), 255)) << shift;
    }
  }
  return result;
}

nme::BitmapDataRef make(const nme::BitmapDataRef& image, const nme::Rectangle* rect, int width,
                        std::optional<int> height) {
  if (!image) return nullptr;
  const std::optional<Plan> p = plan(image->width(), image->height(), rect, width, height);
  if (!p) return nullptr;
  if (p->smoothed) {
    const std::vector<uint32_t> pixels = image->getPixels();
    auto out = nme::BitmapData::create(p->outW, p->outH, false);
    out->setPixels(smoothedResample(pixels, image->width(), image->height(), *p));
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
