// The fitting algorithm shared by every image loader, and the base loader's
// steps.
#include "pnd/dataset/RemoteHandler.h"

#include <algorithm>
#include <vector>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "pnd/NNUtils.h"
#include "pnd/dataset/ArgbHalving.h"
#include "pnd/dataset/SourceInfo.h"
#include "tessel/host/NmeTools.h"

namespace pnd {

using nme::BitmapData;
using nme::BitmapDataRef;

namespace {

// Halved images up to this size in both directions become bitmaps (and are
// offered to the cache); larger ones stay tensors unless they are the last.
constexpr int64_t kBitmapHalving = 1024;

// int(x) of a size quotient: truncated, saturating at the Int range.
int64_t truncated(double v) { return nme::saturatingInt(v); }

// Frees a bitmap made on the way; the caller's own full image is never freed.
void disposeMade(const BitmapDataRef& b, const BitmapDataRef& full) {
  if (b && b != full) b->dispose();
}

[[noreturn]] void badSize(int w, int h) {
  throw std::invalid_argument("loadImage - bad size " + std::to_string(w) + " x " + std::to_string(h));
}

bool needsHalving(int64_t tw, int64_t th, int64_t w, int64_t h) { return 2 * tw < w || 2 * th < h; }

// Image pixels per pixel of a reduced copy of a W x H image, along x and y.
// The kit's scaled decode at 1/d gives ceil(W / d) x ceil(H / d) pixels,
// pixel i covering image pixels d i to d i + d (the last one cut short where
// d does not divide the side): a copy of exactly that size is taken at d.
// Spreading the side evenly instead (W / ceil(W / d)) would pull every point
// towards the origin, by up to d - 1 image pixels at the far edge.
std::pair<double, double> reducedCopyScale(int64_t W, int64_t H, int64_t width, int64_t height) {
  for (int64_t d = 2; d <= 8; d *= 2)
    if ((W + d - 1) / d == width && (H + d - 1) / d == height) return {double(d), double(d)};
  return {static_cast<double>(W) / width, static_cast<double>(H) / height};
}

}  // namespace

// Halvings until the image is less than twice (tw, th): those up to
// kBitmapHalving in both directions, and the last, become bitmaps offered
// to the cache; B ends as the last.
void RemoteHandler::halveThroughTensor(SourceInfo& source, int64_t tw, int64_t th, BitmapDataRef& B,
                                       const BitmapDataRef& FULL) {
  OwnedTensor t(tessel::NmeTools::toTensorRgb8(*B));
  while (needsHalving(tw, th, t->width(), t->height())) {
    t.reset(t->downscale());
    const bool last = !needsHalving(tw, th, t->width(), t->height());
    if ((t->width() <= kBitmapHalving && t->height() <= kBitmapHalving) || last) {
      disposeMade(B, FULL);
      B = tessel::NmeTools::toBitmapData(t.get());
      stashImage(source, *B);
    }
  }
}

// The same halvings on the 32-bit pixels themselves (the colours halved as
// the tensor halving does, bit for bit), without the copies to and from a
// tensor of bytes: each halving is written straight into the rows of a new
// bitmap, which is kept when offered to the cache and read by the next.
void RemoteHandler::halveArgbBitmap(SourceInfo& source, int64_t tw, int64_t th, BitmapDataRef& B,
                                    const BitmapDataRef& FULL) {
  const BitmapDataRef image = B;
  int w = image->width(), h = image->height();
  const nme::BitmapData* from = image.get();
  std::vector<uint32_t> shown;
  // A transparent image is halved as it shows over black, as the drawn
  // outputs show it.
  if (image->transparent()) shown = overBlack([&](int y) { return image->argbRow(y); }, w, h);
  BitmapDataRef half;  // the last halving, read by the next
  while (needsHalving(tw, th, w, h)) {
    BitmapDataRef next = BitmapData::createUnset((w + 1) / 2, (h + 1) / 2, false, nme::pfDefault);
    const int width = w;
    const auto row = [&](int y) {
      return from == image.get() && !shown.empty() ? shown.data() + size_t(y) * size_t(width) : from->argbRow(y);
    };
    halveArgbInto(row, w, h, next->argbRow(0));
    half = std::move(next);
    from = half.get();
    w = half->width();
    h = half->height();
    const bool last = !needsHalving(tw, th, w, h);
    if ((w <= kBitmapHalving && h <= kBitmapHalving) || last) {
      disposeMade(B, FULL);
      B = half;
      stashImage(source, *B);
    }
  }
}

BitmapDataRef RemoteHandler::loadImage(SourceInfo& source, int w, int h, ScaleMode mode, nme::Matrix* M,
                                       const FullImage& fullImage) {
  int64_t W = source.srcWidth.load(), H = source.srcHeight.load();
  const int askedWidth = w, askedHeight = h;
  const ScaleMode askedMode = mode;
  BitmapDataRef B, FULL;
  if (M) M->identity();

  // The size is unknown or the full image is asked for.
  if (W < 1 || H < 1 || (w <= 0 && h <= 0)) {
    bool thumb = false;
    if (fullImage) B = FULL = fullImage();
    if (!B) thumb = (B = tryLoadThumb(source, w, h)) != nullptr;
    if (!B) B = tryLoadFull(source);
    if (B) {
      // A thumbnail's size is fitted with but never recorded on the source.
      W = B->width();
      H = B->height();
      if (!thumb) source.setImageSizeAsync(B->width(), B->height());
    }
    if ((w <= 0 && h <= 0) || !B || (w == W && h == H)) return B;
  }

  const bool fitWidth = mode == ScaleMode::FitWidth;
  if (fitWidth) {
    // As high as the image at width w, rounded up to a multiple of 8.
    if (w < 1) badSize(w, h);
    const int64_t exact = std::max<int64_t>(1, truncated(static_cast<double>(w) * H / W + 0.5));
    h = static_cast<int>(std::min<int64_t>((exact + 7) & ~int64_t(7), INT32_MAX & ~7));
    mode = ScaleMode::TopLeft;
  }
  // Every mode but Oversize makes an output of w x h.
  if (mode != ScaleMode::Oversize && (w < 1 || h < 1)) badSize(w, h);

  // The size the image takes inside the output.
  int64_t tw = w, th = h;
  switch (mode) {
    case ScaleMode::Crop: break;
    case ScaleMode::Oversize:  // cover
      if (tw * H < th * W)
        tw = truncated(static_cast<double>(th) * W / H);
      else
        th = truncated(static_cast<double>(tw) * H / W);
      break;
    default:  // fit inside
      if (tw * H > th * W)
        tw = truncated(static_cast<double>(th) * W / H);
      else
        th = truncated(static_cast<double>(tw) * H / W);
      break;
  }
  // A side that truncates to nothing (a thin image) keeps one pixel, so the
  // halving below ends and the whole image is drawn into that pixel.
  const bool keptPixel = tw < 1 || th < 1;
  tw = std::max<int64_t>(tw, 1);
  th = std::max<int64_t>(th, 1);
  // The size the halvings stop at: the box itself, as for every output.
  // A Crop output is cut from the image scaled to cover the box, and halved
  // down to the box a strip or a panorama kept a pixel or two across its
  // thin side, which the final draw then enlarged many times: its thumbnail
  // showed one smeared colour.  When that plan would leave the draw
  // enlarging more than twice, the halvings stop at the covering size
  // instead.  An ordinary photograph, upright or square, keeps the plan of
  // the box (drawn at most about twice larger).
  int64_t hw = tw, hh = th;
  if (mode == ScaleMode::Crop && W > 0 && H > 0) {
    int64_t pw = W, ph = H;
    while (needsHalving(tw, th, pw, ph)) pw = (pw + 1) / 2, ph = (ph + 1) / 2;
    const double enlarged = std::max(static_cast<double>(tw) / pw, static_cast<double>(th) / ph);
    if (enlarged > 2) {
      if (tw * H < th * W)
        hw = std::max<int64_t>(1, truncated(static_cast<double>(th) * W / H));
      else
        hh = std::max<int64_t>(1, truncated(static_cast<double>(tw) * H / W));
    }
  }

  // The caller's image, asked for once.  Smaller than the source it is a
  // reduced copy (a scaled decode) and is fitted from like a kept copy.
  bool provided = false;
  BitmapDataRef held;
  auto provide = [&] {
    if (!provided && fullImage) held = fullImage();
    provided = true;
    return held;
  };
  if (!B && fullImage) {
    if (BitmapDataRef P = provide(); P && (P->width() < W || P->height() < H)) {
      if (M) std::tie(M->a, M->d) = reducedCopyScale(W, H, P->width(), P->height());
      B = FULL = P;
      W = P->width();
      H = P->height();
    }
  }

  if (!B && W == tw && H == th && fullImage) B = FULL = provide();

  if (!B) {
    if (BitmapDataRef S = tryLoad(source, static_cast<int>(tw), static_cast<int>(th))) {
      if (M) {
        M->a = static_cast<double>(W) / S->width();
        M->d = static_cast<double>(H) / S->height();
      }
      if (mode == ScaleMode::Crop || mode == ScaleMode::Oversize) return S;
      B = S;
      W = S->width();
      H = S->height();
    }
  }

  // The halving plan: each step keeps the centre of the first pixel where it
  // was.
  int64_t sw = W, sh = H;
  while (needsHalving(hw, hh, sw, sh)) {
    sw = (sw + 1) / 2;
    sh = (sh + 1) / 2;
    if (M) {
      const double px = M->a * 0.5 + M->tx, py = M->d * 0.5 + M->ty;
      M->a *= 2;
      M->d *= 2;
      M->tx = px - M->a * 0.5;
      M->ty = py - M->d * 0.5;
    }
  }
  if (sw < W) {
    if (BitmapDataRef S = tryLoad(source, static_cast<int>(sw), static_cast<int>(sh))) {
      disposeMade(B, FULL);
      B = S;
    }
  }

  if (!B && fullImage) B = FULL = provide();
  if (!B) {
    B = tryLoadFull(source);
    if (!B) return nullptr;
    source.setImageSizeAsync(B->width(), B->height());
    if (B->width() != W || B->height() != H) {
      // The photograph no longer has the size recorded for it (turned or
      // replaced since): the plan above fits a picture of another shape, so
      // the fit is made afresh at its own size, from the picture just read.
      const BitmapDataRef read = B;
      BitmapDataRef fitted = loadImage(source, askedWidth, askedHeight, askedMode, M, [read] { return read; });
      if (fitted != read) read->dispose();
      return fitted;
    }
  }

  if (needsHalving(hw, hh, B->width(), B->height())) {
    if (B->storage() == BitmapData::Storage::Argb32)
      halveArgbBitmap(source, hw, hh, B, FULL);
    else
      halveThroughTensor(source, hw, hh, B, FULL);
  }

  // A FitWidth output keeps its rounded height even when the image has the
  // fitted size already.
  if ((B->width() == tw && B->height() == th && !(fitWidth && th != h)) || mode == ScaleMode::Oversize) return B;

  // Draw into the output.
  const uint32_t fill = mode == ScaleMode::TopLeftGrey ? 0xff808080u : 0xff000000u;
  BitmapDataRef O = BitmapData::create(w, h, false, fill);
  // One scale, the larger, so that truncated sizes leave no gap; an image
  // whose thin side kept one pixel is drawn into the box along each side
  // (at one scale it would be drawn at its kept pixel's, cut off along its
  // long side, or too thin to show).
  double sx = std::max(static_cast<double>(tw) / B->width(), static_cast<double>(th) / B->height()), sy = sx;
  if (keptPixel) {
    sx = static_cast<double>(tw) / B->width();
    sy = static_cast<double>(th) / B->height();
  }
  double ox = 0, oy = 0;
  if (mode == ScaleMode::Crop || mode == ScaleMode::Centre) {
    ox = (w - B->width() * sx) * 0.5;
    oy = (h - B->height() * sy) * 0.5;
  }
  const nme::Matrix draw(sx, 0, 0, sy, ox, oy);
  O->draw(*B, &draw, nullptr, nullptr, nullptr, true);
  disposeMade(B, FULL);
  if (M) {
    nme::Matrix back = draw;
    back.invert().concat(*M);
    *M = back;
  }
  if (mode == ScaleMode::Crop) stashImage(source, *O);
  return O;
}

// --- the base loader's steps ---------------------------------------------------

BitmapDataRef RemoteHandler::decodeFile(const std::string& path, const nme::MarkerCallback& onMarker,
                                        std::string* error) {
  return BitmapData::load(path, onMarker, error);
}

BitmapDataRef RemoteHandler::tryLoadFull(SourceInfo& source) {
  const std::string path = source.getImagePath();
  std::string error;
  BitmapDataRef image = decodeFile(path, nullptr, &error);
  // Every caller takes none as "no image"; the reason (a missing file, damage,
  // a photograph beyond the decoder's size limit) is left in the trace.
  if (!image) corvane::io::trace("Could not read image " + path + ": " + error);
  return image;
}

BitmapDataRef RemoteHandler::tryLoadThumb(SourceInfo&, int, int) { return nullptr; }

BitmapDataRef RemoteHandler::tryLoad(SourceInfo&, int, int) { throw std::logic_error("tryLoad - not implmented"); }

void RemoteHandler::stashImage(SourceInfo&, const BitmapData&) {
  throw std::logic_error("stashImage - not implmented");
}

}  // namespace pnd
