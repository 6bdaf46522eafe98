// The pictures a source makes of its image: a rectangle of it scaled for a
// network, the whole image as a tensor, halved copies and label masks.  Each
// runs on its caller's thread and works on bitmaps and tensors of its own;
// the only shared writes are the source's size fields.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "platform/nme/Shape.h"
#include "pnd/NNUtils.h"
#include "pnd/dataset/ArgbHalving.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "tessel/host/DataType.h"
#include "tessel/host/NmeTools.h"

namespace pnd {

using corvane::io::trace;
using nme::BitmapData;
using nme::BitmapDataRef;
using tessel::Tensor;
using tessel::Transform;
using tessel::TransformRef;

namespace {

constexpr uint32_t kMidGrey = 0xff808080u;

// A side halved `levels` times, each halving rounding up.
int halved(int n, int levels) {
  for (int i = 0; i < levels; ++i) n = (n + 1) >> 1;
  return n;
}

// The transform as a kit matrix (b is m10, c is m01).
nme::Matrix kitMatrix(const Transform& t) { return nme::Matrix(t.m00, t.m10, t.m01, t.m11, t.tx, t.ty); }

std::string textOf(const BitmapDataRef& b) {
  if (!b) return "null";
  return "BitmapData(" + std::to_string(b->width()) + " x " + std::to_string(b->height()) + ")";
}

// The mask bitmap of the halved source size: transparent 8-bit alpha, or
// opaque RGB, filled with 0.
BitmapDataRef maskOf(int width, int height, int levels, bool alpha) {
  return alpha ? BitmapData::create(halved(width, levels), halved(height, levels), true, 0, nme::pfAlpha)
               : BitmapData::create(halved(width, levels), halved(height, levels), false, 0, nme::pfRGB);
}

}  // namespace

// --- halving ---------------------------------------------------------------------------

int SourceInfo::getDownScales(const Transform& t, double factor) {
  double s = std::sqrt(t.m00 * t.m00 + t.m01 * t.m01) * factor;
  if (!std::isfinite(s)) return 0;  // no number of halvings brings infinity down
  int count = 0;
  while (s >= 2) {
    ++count;
    s *= 0.5;
  }
  return count;
}

TransformRef SourceInfo::getDownTransform(int levels) {
  TransformRef r;
  for (int i = 0; i < levels; ++i) {
    if (!r) r = Transform::make();
    const double o = r->m00 * 0.5 + r->tx;
    r->m00 *= 0.5;
    r->m11 *= 0.5;
    r->tx = r->ty = o - r->m00 * 0.5;
  }
  return r;
}

BitmapDataRef SourceInfo::getDownscaled(int levels) {
  const int w = srcWidth.load(), h = srcHeight.load();
  if (w <= 0 || h <= 0) {
    trace("Missing size?");
    return nullptr;
  }
  return loadImage(halved(w, levels), halved(h, levels), ScaleMode::TopLeft, nullptr, nullptr);
}

// --- the whole image as a tensor -----------------------------------------------------

Tensor SourceInfo::loadTensor(int width, int height, ScaleMode, nme::Matrix* matrix, bool makeTensor,
                              const Tensor& tensor) {
  if (width < 1 || height < 1)
    throw std::invalid_argument("loadTensor - bad size " + std::to_string(width) + " x " + std::to_string(height));
  if (srcWidth.load() <= 0 || srcHeight.load() <= 0) {
    // Only the size is wanted.
    BitmapDataRef img = loadImage(0, 0, ScaleMode::TopLeft, nullptr, nullptr);
    if (!img || srcWidth.load() <= 0 || srcHeight.load() <= 0) {
      trace("Missing image " + textOf(img));
      return {};
    }
    img->dispose();
  }
  const int W = srcWidth.load(), H = srcHeight.load();

  // Tensor pixels to image pixels: the image centred, fitted to its limiting
  // side.
  Transform t;
  const double scale = std::max(static_cast<double>(W) / width, static_cast<double>(H) / height);
  t.m00 = t.m11 = scale;
  t.tx = -(nme::saturatingInt(width * scale - W) >> 1);
  t.ty = -(nme::saturatingInt(height * scale - H) >> 1);

  const int levels = getDownScales(t, 1.0);
  const TransformRef down = getDownTransform(levels);
  BitmapDataRef bmp = getDownscaled(levels);
  if (!bmp) {
    trace("No downscale for " + std::to_string(W) + " x " + std::to_string(H));
    return {};
  }
  // A transparent photograph (one not halved) goes in as it shows over
  // black, never with the colours hidden under its transparent pixels.
  if (bmp->transparent() && bmp->storage() == nme::BitmapData::Storage::Argb32) {
    const BitmapDataRef shown = nme::BitmapData::create(bmp->width(), bmp->height(), false, 0);
    shown->setPixels(overBlack([&](int y) { return bmp->argbRow(y); }, bmp->width(), bmp->height()));
    bmp->dispose();
    bmp = shown;
  }
  OwnedTensor src(tessel::NmeTools::toTensorRgb8(*bmp));
  bmp->dispose();
  // Tensor pixels to pixels of the halved image.
  const TransformRef tt = down ? t.multiply(*down) : t.clone();

  Tensor result;
  if (makeTensor) {
    OwnedTensor made(tensor ? Tensor() : Tensor::empty(tessel::DataType::Float32, tessel::intList({height, width, 3})));
    const Tensor& dest = tensor ? tensor : made.get();
    Tensor::buildRect(dest, src.get(), tessel::ExtractOptions::INTERP_LINEAR, tessel::ExtractOptions::BORDER_ZERO, *tt,
                      1.0, tessel::ExtractOptions::SCALING_128);
    result = tensor ? tensor : made.keep();
  }
  if (matrix) *matrix = nme::Matrix(t.m00, 0, 0, t.m11, t.tx, t.ty);
  return result;
}

// --- a rectangle of the image for a network ----------------------------------------

BitmapDataRef SourceInfo::loadImageRect(const nme::Rectangle& rect, int width, int height, ScaleMode mode,
                                        nme::Matrix* matrix, const std::function<BitmapDataRef()>& fullImage,
                                        bool transpose) {
  const int W = srcWidth.load(), H = srcHeight.load();
  if (W < 1 || H <= 0) {
    trace("Missing size?");
    return nullptr;
  }
  if (!(rect.width > 0) || !(rect.height > 0)) {
    trace("loadImageRect - empty rectangle " + rect.toString());
    return nullptr;
  }
  // A label file's number beyond the double range reads as infinite.
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height)) {
    trace("loadImageRect - rectangle beyond the numbers " + rect.toString());
    return nullptr;
  }
  if (width < 1 || (height < 1 && mode != ScaleMode::FitWidth))
    throw std::invalid_argument("loadImageRect - bad size " + std::to_string(width) + " x " + std::to_string(height));
  DatasetRef ds = dataset();
  if (!ds) return nullptr;

  // The size at which the whole image shows the rectangle at about the
  // requested size.
  const int lw = nme::saturatingInt(static_cast<double>(static_cast<int64_t>(width) * W) / rect.width);
  const int lh = nme::saturatingInt(static_cast<double>(static_cast<int64_t>(height) * H) / rect.height);

  BitmapDataRef held;
  nme::Matrix own;
  nme::Matrix& M = matrix ? *matrix : own;
  std::function<BitmapDataRef()> wrapper;
  if (fullImage) wrapper = [&] { return held = fullImage(); };
  const BitmapDataRef full = ds->loadImage(*this, lw, lh, ScaleMode::Oversize, &M, wrapper);
  if (!full) return nullptr;
  auto release = [&] {
    if (full != held) full->dispose();
  };
  if (M.a == 0 || M.d == 0) {
    trace("loadImageRect - the loader's matrix is singular");
    release();
    return nullptr;
  }

  // The rectangle in the loaded image's pixels.
  const double rx = (rect.x - M.tx) / M.a, ry = (rect.y - M.ty) / M.d;
  const double rw = rect.width / M.a, rh = rect.height / M.d;

  int ow = width, oh = height;
  double s;
  if (mode == ScaleMode::FitWidth) {
    s = width / rw;
    const int64_t exact = std::max(1, nme::saturatingInt(rh * s));
    oh = static_cast<int>(std::min<int64_t>((exact + 7) & ~int64_t(7), INT32_MAX & ~7));
  } else if (mode == ScaleMode::Crop) {
    s = std::max(width / rw, height / rh);
  } else {
    s = std::min(width / rw, height / rh);
  }

  BitmapDataRef out;
  try {
    out = transpose ? BitmapData::create(oh, ow, false, kMidGrey) : BitmapData::create(ow, oh, false, kMidGrey);
  } catch (...) {
    release();
    throw;
  }
  double tx, ty;
  if (mode == ScaleMode::TopLeft) {
    tx = -s * rx;
    ty = -s * ry;
  } else {
    tx = ow * 0.5 - s * (rx + rw * 0.5);
    ty = oh * 0.5 - s * (ry + rh * 0.5);
  }
  const nme::Matrix D = transpose ? nme::Matrix(0, s, s, 0, ty, tx) : nme::Matrix(s, 0, 0, s, tx, ty);
  out->draw(*full, &D, nullptr, nullptr, nullptr, true);
  release();

  // Output pixels → loaded pixels → image pixels.
  nme::Matrix back = D;
  back.invert().concat(M);
  M = back;
  return out;
}

// --- label masks --------------------------------------------------------------------------

BitmapDataRef SourceInfo::getRectImage(int levels, const Transform* transform) {
  const DataRef d = loadData();
  const int W = srcWidth.load(), H = srcHeight.load();
  if (!d || W <= 0 || H <= 0) return nullptr;
  BitmapDataRef out = maskOf(W, H, levels, true);
  if (d->rects && !d->rects->empty()) {
    // One fill per rectangle: the kit fills even-odd, so one fill over all
    // of them would leave their overlaps empty.
    auto shape = nme::Shape::create();
    for (const nme::RectangleRef& r : *d->rects) {
      if (!r) continue;
      shape->graphics.beginFill(0xffffff);
      shape->graphics.drawRect(r->x, r->y, r->width, r->height);
      shape->graphics.endFill();
    }
    const nme::Matrix m = transform ? kitMatrix(*transform) : nme::Matrix();
    out->draw(*shape, transform ? &m : nullptr, nullptr, nullptr, nullptr, true);
  }
  return out;
}

BitmapDataRef SourceInfo::getPolyImage(int polygonType, int edge, int levels, const Transform* transform) {
  const DataRef d = loadData();
  const int W = srcWidth.load(), H = srcHeight.load();
  if (!d || W <= 0 || H <= 0) return nullptr;
  BitmapDataRef out = maskOf(W, H, levels, edge == 0);
  if (!d->polys || d->polys->empty()) return out;

  const nme::Matrix m = transform ? kitMatrix(*transform) : nme::Matrix();
  // The polygons of the type, with at least one vertex, mapped through m.
  struct Outline {
    std::vector<nme::Point> points;
  };
  std::vector<Outline> outlines;
  for (size_t i = 0; i < d->polys->size(); ++i) {
    const int type = d->polyTypes && i < d->polyTypes->size() ? (*d->polyTypes)[i] : 0;
    const PolygonRef& poly = (*d->polys)[i];
    if (type != polygonType || !poly || poly->empty()) continue;
    Outline o;
    for (const nme::PointRef& p : *poly) {
      double x = 0, y = 0;
      if (p) m.apply(p->x, p->y, x, y);
      o.points.emplace_back(x, y);
    }
    outlines.push_back(std::move(o));
  }

  auto shape = nme::Shape::create();
  nme::Graphics& g = shape->graphics;
  // Fills the outline, each vertex k moved by -dirs[k] * d, into the mask.
  auto fill = [&](const std::vector<nme::Point>& points, uint32_t colour, const std::vector<int>* dirs, double d) {
    g.beginFill(colour);
    for (size_t k = 0; k < points.size(); ++k) {
      const double x = dirs ? points[k].x - (*dirs)[2 * k] * d : points[k].x;
      const double y = dirs ? points[k].y - (*dirs)[2 * k + 1] * d : points[k].y;
      if (k == 0)
        g.moveTo(x, y);
      else
        g.lineTo(x, y);
    }
    g.endFill();
    out->draw(*shape, nullptr, nullptr, nullptr, nullptr, false);
    g.clear();
  };

  if (edge == 0) {
    for (const Outline& o : outlines) fill(o.points, 0xffffff, nullptr, 0);
    return out;
  }

  // Each vertex steps away from the polygon's centre (outwards) for d < 0
  // and towards it for d > 0.
  std::vector<std::vector<int>> dirs;
  for (const Outline& o : outlines) {
    double ux = 0, uy = 0;
    for (const nme::Point& p : o.points) {
      ux += p.x;
      uy += p.y;
    }
    ux /= static_cast<double>(o.points.size());
    uy /= static_cast<double>(o.points.size());
    std::vector<int> dir;
    for (const nme::Point& p : o.points) {
      dir.push_back(ux > p.x ? -1 : 1);
      dir.push_back(uy > p.y ? -1 : 1);
    }
    dirs.push_back(std::move(dir));
  }
  for (int step = -edge; step <= edge; ++step) {
    const int grey = nme::saturatingInt(128 + step * 127.0 / edge + 0.5);
    for (size_t i = 0; i < outlines.size(); ++i)
      fill(outlines[i].points, static_cast<uint32_t>(grey) * 0x010101u, &dirs[i], step);
  }
  return out;
}

}  // namespace pnd
