// The display list on cairo, and drawing a display object into a bitmap.

#include "platform/nme/Render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/nme/Bitmap.h"
#include "platform/nme/BitmapInternal.h"
#include "platform/nme/RenderInternal.h"
#include "platform/nme/Shape.h"
#include "platform/nme/TextField.h"

namespace nme {
namespace {

std::atomic<bool> antialiasEdges{true};

// The child's colour transform, its alpha included, inside the parent's.
ColorTransform childColour(const ColorTransform& outer, const DisplayObject& child) {
  ColorTransform own = child.transform.colorTransform;
  own.alphaMultiplier *= child.alpha;
  ColorTransform c = outer;
  c.concat(own);
  return c;
}

void renderContent(cairo_t* cr, const DisplayObject& o, const Matrix& m, const ColorTransform& ct);

void renderNode(cairo_t* cr, const DisplayObject& o, const Matrix& m, const ColorTransform& ct) {
  if (!m.isUsable()) return;
  if (!o.clip) return renderContent(cr, o, m, ct);
  if (!(o.clip->width > 0 && o.clip->height > 0)) return;
  cairo_save(cr);
  cairo_matrix_t outer;
  cairo_get_matrix(cr, &outer);
  render::setMatrix(cr, m);
  cairo_rectangle(cr, o.clip->x, o.clip->y, o.clip->width, o.clip->height);
  cairo_clip(cr);
  cairo_set_matrix(cr, &outer);
  renderContent(cr, o, m, ct);
  cairo_restore(cr);
}

void renderContent(cairo_t* cr, const DisplayObject& o, const Matrix& m, const ColorTransform& ct) {
  if (auto* shape = dynamic_cast<const Shape*>(&o)) {
    render::drawGraphics(cr, shape->graphics, m, ct);
  } else if (auto* bitmap = dynamic_cast<const Bitmap*>(&o)) {
    const BitmapDataRef data = bitmap->bitmapData;
    if (data && !data->isDisposed()) {
      cairo_save(cr);
      render::setMatrix(cr, m);
      render::drawBitmapRegion(cr, *data, {0, 0, data->width(), data->height()}, 0, 0, bitmap->smoothing, ct);
      cairo_restore(cr);
    }
  } else if (auto* sprite = dynamic_cast<const Sprite*>(&o)) {
    render::drawGraphics(cr, sprite->graphics, m, ct);
  } else if (auto* text = dynamic_cast<const TextField*>(&o)) {
    drawTextField(cr, *text, m, ct);
  }
  if (auto* container = dynamic_cast<const DisplayObjectContainer*>(&o)) {
    // A copy: drawing must not be upset by a list that changes meanwhile.
    const std::vector<DisplayObjectRef> children = container->children();
    for (const DisplayObjectRef& child : children) {
      if (!child->visible || !child->hasUsablePlacement()) continue;
      Matrix cm = child->localMatrix();
      cm.concat(m);
      renderNode(cr, *child, cm, childColour(ct, *child));
    }
  }
}

}  // namespace

void setEdgeAntialiasing(bool on) { antialiasEdges.store(on); }
bool edgeAntialiasing() { return antialiasEdges.load(); }

void checkCairo(cairo_t* cr, const char* what) {
  cairo_status_t status = cairo_status(cr);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string(what) + " - " + cairo_status_to_string(status));
}

void renderDisplayObject(cairo_t* cr, const DisplayObject& object, const Matrix& placement,
                         const ColorTransform& colour, bool ownTransform) {
  cairo_save(cr);
  cairo_set_antialias(cr, edgeAntialiasing() ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  ColorTransform ct = colour;
  if (ownTransform) ct = childColour(colour, object);
  renderNode(cr, object, placement, ct);
  cairo_restore(cr);
  checkCairo(cr, "render");
}

namespace {

// Owns a cairo context and its surface.
struct Canvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  explicit Canvas(cairo_surface_t* s) : surface(s), cr(cairo_create(s)) {}
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// A pixel of a cairo (premultiplied) surface as a blend source.
Premul premulOf(uint32_t p) {
  return Premul{float(p >> 24) * (1.0f / 255.0f), float((p >> 16) & 0xFF), float((p >> 8) & 0xFF), float(p & 0xFF)};
}

}  // namespace

// Targets up to this many pixels (a 4K frame) are drawn straight onto one
// image surface: no recording first, so fixed-size tiles can take their
// direct path.  Larger targets record first and draw only where ink fell.
constexpr int64_t kDirectDrawPixels = int64_t(3840) * 2160;

void BitmapData::draw(const DisplayObject& source, const Matrix* matrix, std::nullptr_t, std::nullptr_t,
                      const Rectangle* clip, bool) {
  bitmapCheckAlive(*this, "draw");
  const Matrix m = matrix ? *matrix : Matrix();
  if (!m.isUsable()) return;

  // Blends a drawn piece whose top-left is the target's pixel (x0, y0).
  auto blendPiece = [this](cairo_surface_t* surface, int x0, int y0, int w, int h) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
      // An opaque pixel over anything is itself: frames of opaque content
      // (a photograph, a filled background) skip the blend.
      uint32_t* out = storage_ == Storage::Argb32 ? argbRow(y0 + y) + x0 : nullptr;
      for (int x = 0; x < w; ++x) {
        const uint32_t p = row[x];
        const uint32_t a = p >> 24;
        if (a == 0) continue;
        if (out) {
          out[x] = a == 255 ? p : over(premulOf(p), out[x]) | (transparent_ ? 0u : 0xFF000000u);
          continue;
        }
        storeArgb(x0 + x, y0 + y, a == 255 ? p : over(premulOf(p), argbAt(x0 + x, y0 + y)));
      }
    }
  };

  IntRect target{0, 0, width(), height()};
  if (clip) target = clipRect(target, toIntRect(*clip));
  if (target.w <= 0 || target.h <= 0) return;
  if (target.w <= kMaxSurfaceSide && target.h <= kMaxSurfaceSide &&
      int64_t(target.w) * target.h <= kDirectDrawPixels) {
    // The thread's scratch surface, kept while the size stays: a frame's
    // worth of fresh pages each time costs more than clearing them.
    thread_local std::unique_ptr<Canvas> scratch;
    if (!scratch || cairo_image_surface_get_width(scratch->surface) != target.w ||
        cairo_image_surface_get_height(scratch->surface) != target.h) {
      scratch.reset();
      scratch = std::make_unique<Canvas>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, target.w, target.h));
    } else {
      cairo_surface_flush(scratch->surface);
      std::memset(cairo_image_surface_get_data(scratch->surface), 0,
                  size_t(cairo_image_surface_get_stride(scratch->surface)) * size_t(target.h));
      cairo_surface_mark_dirty(scratch->surface);
    }
    // A failed draw leaves the context in error: it is not kept.
    std::unique_ptr<Canvas> piece = std::move(scratch);
    checkCairo(piece->cr, "draw");
    Matrix placed = m;
    placed.translate(-target.x, -target.y);
    renderDisplayObject(piece->cr, source, placed, ColorTransform(), false);
    blendPiece(piece->surface, target.x, target.y, target.w, target.h);
    scratch = std::move(piece);
    return;
  }

  // Record first: the ink extents say which target pixels can change.
  Canvas record(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
  renderDisplayObject(record.cr, source, m, ColorTransform(), false);
  double ex, ey, ew, eh;
  cairo_recording_surface_ink_extents(record.surface, &ex, &ey, &ew, &eh);
  checkCairo(record.cr, "draw");
  if (!(ew > 0 && eh > 0)) return;
  IntRect area = clipRect(toIntRect(Rectangle(ex, ey, ew + 1, eh + 1)), target);
  if (area.w <= 0 || area.h <= 0) return;

  // Draw the area in pieces cairo can hold.
  for (int y0 = area.y; y0 < area.y + area.h; y0 += kMaxSurfaceSide) {
    for (int x0 = area.x; x0 < area.x + area.w; x0 += kMaxSurfaceSide) {
      const int w = std::min(kMaxSurfaceSide, area.x + area.w - x0);
      const int h = std::min(kMaxSurfaceSide, area.y + area.h - y0);
      Canvas piece(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
      cairo_set_source_surface(piece.cr, record.surface, -x0, -y0);
      cairo_paint(piece.cr);
      checkCairo(piece.cr, "draw");
      blendPiece(piece.surface, x0, y0, w, h);
    }
  }
}

}  // namespace nme
