// Bitmaps and tiles on cairo: a premultiplied copy of the pixels, cut into
// pieces no side of which exceeds cairo's limit, kept in the bitmap's render
// cache until its change count moves on.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/nme/Render.h"
#include "platform/nme/RenderInternal.h"

namespace nme {

// Rounds each colour to nearest: 0x80FF0000 gives red (255 * 128 + 127) / 255 = 128, so
// 0x80800000. Low alphas lose colour for good: at alpha 1 a channel can only become 0 or 1.
uint32_t premultiplyArgb(uint32_t v) {
  uint32_t a = v >> 24;
  if (a == 255) return v;
  if (a == 0) return 0;
  auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (mul((v >> 16) & 0xFF) << 16) | (mul((v >> 8) & 0xFF) << 8) | mul(v & 0xFF);
}

uint32_t unpremultiplyArgb(uint32_t v) {
  uint32_t a = v >> 24;
  if (a == 255) return v;
  if (a == 0) return 0;
  // The cap matters for a colour above its alpha, which is not valid premultiplied data and would
  // spill into the next channel.
  auto div = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (div((v >> 16) & 0xFF) << 16) | (div((v >> 8) & 0xFF) << 8) | div(v & 0xFF);
}

namespace render {
namespace {

struct Piece {
  int x, y, w, h;
  cairo_surface_t* surface;
};

// Owns one reference to each piece's surface, hence no copying: a second owner would destroy them
// twice.
struct PieceSet {
  bool alphaOnly = false;
  std::vector<Piece> pieces;
  PieceSet() = default;
  PieceSet(const PieceSet&) = delete;
  PieceSet& operator=(const PieceSet&) = delete;
  ~PieceSet() {
    for (auto& p : pieces) cairo_surface_destroy(p.surface);
  }
};

// Copies one box of the bitmap, which must lie inside it, into a new surface that the caller owns.
// Rows are found through cairo's stride, which may be wider than the pixels.
cairo_surface_t* makePiece(const BitmapData& b, int x0, int y0, int w, int h) {
  const bool alphaOnly = b.storage() == BitmapData::Storage::Alpha8;
  cairo_surface_t* s = cairo_image_surface_create(alphaOnly ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    std::string why = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    throw std::runtime_error("Bitmap - cannot make a surface: " + why);
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    unsigned char* row = data + size_t(y) * size_t(stride);
    switch (b.storage()) {
      case BitmapData::Storage::Alpha8:
        std::memcpy(row, b.byteRow(y0 + y) + x0, size_t(w));
        break;
      case BitmapData::Storage::Luma8: {
        auto* out = reinterpret_cast<uint32_t*>(row);
        const uint8_t* in = b.byteRow(y0 + y) + x0;
        // Multiplying by 0x010101 repeats the grey in all three colours: 0x80 becomes 0xFF808080.
        // Being opaque, it needs no premultiplying.
        for (int x = 0; x < w; ++x) out[x] = 0xFF000000u | uint32_t(in[x]) * 0x010101u;
        break;
      }
      case BitmapData::Storage::Argb32: {
        auto* out = reinterpret_cast<uint32_t*>(row);
        const uint32_t* in = b.argbRow(y0 + y) + x0;
        for (int x = 0; x < w; ++x) out[x] = premultiplyArgb(in[x]);
        break;
      }
    }
  }
  // Tells cairo that the pixels were written behind its back, the counterpart of the flush above.
  cairo_surface_mark_dirty(s);
  return s;
}

// Returns the cached pieces, or rebuilds them when the change count differs. The slot's lock is
// held during the build, so two threads drawing one bitmap do not both make it. The returned
// pointer keeps the surfaces alive even if a later call replaces the slot.
std::shared_ptr<const PieceSet> piecesOf(const BitmapData& b) {
  RenderCacheSlot& slot = b.renderCache();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // Read before the pixels are copied: if the count moves on during the copy, the next call
  // rebuilds.
  const uint64_t now = b.changeCount();
  if (slot.value && slot.changeCount == now) return std::static_pointer_cast<const PieceSet>(slot.value);
  auto set = std::make_shared<PieceSet>();
  set->alphaOnly = b.storage() == BitmapData::Storage::Alpha8;
  for (int y = 0; y < b.height(); y += kMaxSurfaceSide)
    for (int x = 0; x < b.width(); x += kMaxSurfaceSide) {
      // The last column and row take what is left: a width of 40000 gives pieces 32767 and 7233
      // wide.
      int w = std::min(kMaxSurfaceSide, b.width() - x), h = std::min(kMaxSurfaceSide, b.height() - y);
      set->pieces.push_back(Piece{x, y, w, h, makePiece(b, x, y, w, h)});
    }
  // Stored only once the set is complete, so a throw from makePiece leaves the slot as it was.
  slot.value = set;
  slot.changeCount = now;
  return set;
}

// Alpha is left out on purpose: a plain fade is applied while painting and needs no tinted copy.
bool tintsColours(const ColorTransform& ct) {
  return ct.redMultiplier != 1 || ct.greenMultiplier != 1 || ct.blueMultiplier != 1 || ct.redOffset != 0 ||
         ct.greenOffset != 0 || ct.blueOffset != 0;
}

uint32_t channel(double v) { return uint32_t(std::clamp(std::lround(v), 0L, 255L)); }

// A copy of the box of a premultiplied ARGB piece with the colour part of
// the transform applied.
cairo_surface_t* tintedCopy(cairo_surface_t* piece, int x0, int y0, int w, int h, const ColorTransform& ct) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // The failed surface is returned as it is; a pattern made from it puts the cairo context into an
  // error state, which checkCairo reports.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_flush(s);
  const unsigned char* in = cairo_image_surface_get_data(piece);
  const int inStride = cairo_image_surface_get_stride(piece);
  unsigned char* out = cairo_image_surface_get_data(s);
  const int outStride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* src = reinterpret_cast<const uint32_t*>(in + size_t(y0 + y) * size_t(inStride)) + x0;
    auto* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(outStride));
    for (int x = 0; x < w; ++x) {
      // Multipliers and offsets apply to straight colours. Premultiplied red 128 at alpha 128 is
      // straight 255; a multiplier of 0.5 makes it 128, stored again as 64.
      uint32_t v = unpremultiplyArgb(src[x]);
      uint32_t r = channel(((v >> 16) & 0xFF) * ct.redMultiplier + ct.redOffset);
      uint32_t g = channel(((v >> 8) & 0xFF) * ct.greenMultiplier + ct.greenOffset);
      uint32_t b = channel((v & 0xFF) * ct.blueMultiplier + ct.blueOffset);
      dst[x] = premultiplyArgb((v & 0xFF000000u) | (r << 16) | (g << 8) | b);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// The part of the user-space rectangle whose device image stays well inside
// the box cairo can hold; false when none is left.
bool limitToDevice(cairo_t* cr, double& x, double& y, double& w, double& h) {
  cairo_matrix_t inv;
  cairo_get_matrix(cr, &inv);
  if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) return false;
  // Half the limit leaves room for rotation. The square's corners are mapped back to user space
  // and boxed; at 45 degrees that box reaches device points 2 * lim from the origin, which is just
  // kDeviceLimit.
  const double lim = kDeviceLimit / 2;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (double dx : {-lim, lim})
    for (double dy : {-lim, lim}) {
      double ux = dx, uy = dy;
      cairo_matrix_transform_point(&inv, &ux, &uy);
      x0 = std::min(x0, ux), y0 = std::min(y0, uy), x1 = std::max(x1, ux), y1 = std::max(y1, uy);
    }
  const double nx0 = std::max(x, x0), ny0 = std::max(y, y0);
  const double nx1 = std::min(x + w, x1), ny1 = std::min(y + h, y1);
  if (!(nx1 > nx0 && ny1 > ny0)) return false;
  x = nx0, y = ny0, w = nx1 - nx0, h = ny1 - ny0;
  return true;
}

}  // namespace

// Gives the bitmap's single surface for direct use, or null when it is disposed, alpha-only or not
// exactly one piece. The surface is borrowed: the caller must hold keep for as long as it uses it.
cairo_surface_t* wholePremultiplied(const BitmapData& bitmap, std::shared_ptr<const void>& keep) {
  if (bitmap.isDisposed() || bitmap.storage() == BitmapData::Storage::Alpha8) return nullptr;
  auto set = piecesOf(bitmap);
  if (set->pieces.size() != 1) return nullptr;
  keep = set;
  return set->pieces.front().surface;
}

// Draws the src box of the bitmap with its top-left at (dx, dy) in user space, piece by piece.
// Parts of src outside the bitmap meet no piece and draw nothing.
void drawBitmapRegion(cairo_t* cr, const BitmapData& bitmap, IntBox src, double dx, double dy, bool smooth,
                      const ColorTransform& ct) {
  if (bitmap.isDisposed() || src.w <= 0 || src.h <= 0) return;
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  const double alpha = std::clamp(ct.alphaMultiplier, 0.0, 1.0);
  if (alpha <= 0) return;
  auto set = piecesOf(bitmap);
  for (const Piece& p : set->pieces) {
    int ix0 = std::max(src.x, p.x), iy0 = std::max(src.y, p.y);
    int ix1 = std::min(src.x + src.w, p.x + p.w), iy1 = std::min(src.y + src.h, p.y + p.h);
    if (ix1 <= ix0 || iy1 <= iy0) continue;
    // A region beyond what cairo can hold is passed over before anything
    // is made for it: a pattern left behind would keep the piece's surface
    // (the whole bitmap's pixels) alive for good, one more each frame.
    double rx = dx + (ix0 - src.x), ry = dy + (iy0 - src.y), rw = ix1 - ix0, rh = iy1 - iy0;
    if (!limitToDevice(cr, rx, ry, rw, rh)) continue;
    cairo_surface_t* surface = p.surface;
    cairo_surface_t* tinted = nullptr;
    // Pattern space: the piece's own pixels.
    double ox = dx - src.x + p.x, oy = dy - src.y + p.y;
    if (!set->alphaOnly && tintsColours(ct)) {
      // Only the visible box is copied, so the pattern's origin moves from the piece's corner to
      // the box's. With src.x 10, dx 100 and a piece at 0, ox goes from 90 to 100; pixel 10 lands
      // at 100 either way.
      tinted = tintedCopy(p.surface, ix0 - p.x, iy0 - p.y, ix1 - ix0, iy1 - iy0, ct);
      surface = tinted;
      ox = dx - src.x + ix0;
      oy = dy - src.y + iy0;
    }
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(surface);
    cairo_matrix_t pm;
    cairo_matrix_init_translate(&pm, -ox, -oy);
    // A pattern matrix maps user space to pattern space, hence the negated offset.
    cairo_pattern_set_matrix(pat, &pm);
    cairo_pattern_set_filter(pat, smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    // Smoothed samples just past the surface's edge repeat the edge pixel instead of fading to
    // transparent.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    // Drops any path left on cr, which the clip or fill below would otherwise include.
    cairo_new_path(cr);
    cairo_rectangle(cr, rx, ry, rw, rh);
    if (set->alphaOnly) {
      // White, tinted, through the bitmap's alpha.
      cairo_save(cr);
      cairo_clip(cr);
      setSourceColour(cr, 0xFFFFFF, 1, ct);
      cairo_mask(cr, pat);
      cairo_restore(cr);
    } else if (alpha < 1) {
      // cairo_fill takes no opacity, so the box becomes a clip and is painted with alpha. The
      // restore lifts the clip, which would otherwise cut off the next piece.
      cairo_save(cr);
      cairo_clip(cr);
      cairo_set_source(cr, pat);
      cairo_paint_with_alpha(cr, alpha);
      cairo_restore(cr);
    } else {
      // This source stays set on cr after the fill, so callers should save and restore around the
      // call.
      cairo_set_source(cr, pat);
      cairo_fill(cr);
    }
    // Drops only this function's references; cr holds its own while the pattern is its source.
    cairo_pattern_destroy(pat);
    if (tinted) cairo_surface_destroy(tinted);
  }
}

}  // namespace render
}  // namespace nme
