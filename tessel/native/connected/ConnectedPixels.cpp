#include "tessel/native/connected/ConnectedPixels.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "tessel/native/boundary/ThrowToHost.h"

namespace tessel {

PixelRegion::PixelRegion(int32_t x, int32_t y) : x0(x), y0(y), x1(x), y1(y), ox(x), oy(y) {
  topLeft[0] = topRight[0] = bottomRight[0] = bottomLeft[0] = x;
  topLeft[1] = topRight[1] = bottomRight[1] = bottomLeft[1] = y;
}

void PixelRegion::addPixel(int32_t x, int32_t y) {
  ++count;
  if (x < x0) x0 = x;
  if (x > x1) x1 = x;
  if (y < y0) y0 = y;
  if (y > y1) y1 = y;
  const double dx = x - ox, dy = y - oy;
  sx += dx;
  sxx += dx * dx;
  sy += dy;
  syy += dy * dy;
  sxy += dy * dx;
  const int64_t sum = int64_t{x} + y, diff = int64_t{x} - y;
  if (sum < int64_t{topLeft[0]} + topLeft[1]) topLeft[0] = x, topLeft[1] = y;
  if (sum > int64_t{bottomRight[0]} + bottomRight[1]) bottomRight[0] = x, bottomRight[1] = y;
  if (diff < int64_t{bottomLeft[0]} - bottomLeft[1]) bottomLeft[0] = x, bottomLeft[1] = y;
  if (diff > int64_t{topRight[0]} - topRight[1]) topRight[0] = x, topRight[1] = y;
}

namespace {

void checkImage(const Tensor& image) {
  if (image.dims() != 2 && image.dims() != 3) throwToHost("Image has wrong number of components");
  if (image.dims() == 3 && image.shape()[2] != 1) throwToHost("Only 1 dimensional images are supported");
  if (image.type() != TensorType::u8) throwToHost("Only UInt8 images are supported");
}

void checkMap(const Tensor& image, const Tensor& map) {
  if (map.dims() != 2 || map.shape()[0] != image.shape()[0] || map.shape()[1] != image.shape()[1] ||
      map.type() != TensorType::s32)
    throwToHost("Invalid map configuration");
  if (image.shape()[0] > INT32_MAX || image.shape()[1] > INT32_MAX) throwToHost("Invalid map configuration");
}

// The bitmaps: bit (k mod 64) of word k / 64 for pixel k.  The flood tests
// a neighbour in the open bitmap, in 1/32 of the map's memory, so that a
// long flood's scattered tests stay in the cache.
inline bool pixelBit(const uint64_t* bits, int64_t k) { return (bits[k >> 6] >> (k & 63)) & 1; }
inline void clearPixelBit(uint64_t* bits, int64_t k) { bits[k >> 6] &= ~(uint64_t{1} << (k & 63)); }
inline void setPixelBit(uint64_t* bits, int64_t k) { bits[k >> 6] |= uint64_t{1} << (k & 63); }

// Set where `bytes` is non-zero, eight bytes at a time.
void pixelBitsWhereNonZero(const uint8_t* bytes, int64_t count, std::vector<uint64_t>& bits) {
  bits.assign(static_cast<size_t>((count + 63) / 64), 0);
  for (int64_t k = 0; k < count; k += 8) {
    uint64_t chunk = 0;
    const int64_t n = count - k < 8 ? count - k : 8;
    std::memcpy(&chunk, bytes + k, static_cast<size_t>(n));
    // Each byte folded onto its lowest bit (non-zero gives 1), then the
    // eight lowest bits gathered into one byte, byte i to bit i.
    chunk |= chunk >> 4;
    chunk |= chunk >> 2;
    chunk |= chunk >> 1;
    chunk &= 0x0101010101010101ull;
    const uint64_t gathered = (chunk * 0x0102040810204080ull) >> 56;
    bits[static_cast<size_t>(k >> 6)] |= gathered << (k & 63);
  }
}

// The flood's neighbours of (px, py) inside the image, in its fixed order
// (x - 1, y), (x, y + 1), (x + 1, y), (x, y - 1): f(x, y, index).
template <class F>
inline void forEachNeighbour(int32_t px, int32_t py, int64_t width, int64_t height, F&& f) {
  const int32_t nx[4] = {px - 1, px, px + 1, px};
  const int32_t ny[4] = {py, py + 1, py, py - 1};
  for (int q = 0; q < 4; ++q) {
    if (nx[q] < 0 || nx[q] >= width || ny[q] < 0 || ny[q] >= height) continue;
    f(nx[q], ny[q], int64_t{ny[q]} * width + nx[q]);
  }
}

// How a form floods: `seed(k)` tests a fresh pixel; `accept(region, k, x,
// y)` decides an open neighbour (adding it to the region or not) and
// answers whether the flood takes it; `labelOf(k, id)` is the label of a
// pixel the flood took; `passable`, when not null, are the only pixels a
// flood can take (the rest are never open).
template <class Seed, class Accept, class LabelOf>
struct FloodRules {
  Seed seed;
  Accept accept;
  LabelOf labelOf;
  const uint64_t* passable;
};

// Writes the labels of the pixels the last flood took: those closed, not
// yet labelled and passable.  Where the flood's box holds few bitmap words
// for its pixels, row by row through the bitmaps (the map written in
// order); else by a second flood over exactly those pixels (a thin region
// across a large box).
template <class Rules>
void writeFloodLabels(int32_t* map, int64_t width, int64_t height, const Rules& rules, int32_t id, int64_t seedX,
                      int64_t seedY, const int64_t box[4], int64_t taken, ConnectedPixelsLists& lists) {
  uint64_t* open = lists.open.data();
  uint64_t* labelled = lists.labelled.data();
  auto fresh = [&](int64_t w) {
    uint64_t bits = ~open[w] & ~labelled[w];
    return rules.passable ? bits & rules.passable[w] : bits;
  };
  int64_t words = 0;
  for (int64_t y = box[1]; y <= box[3] && words <= 2 * taken; ++y)
    words += ((y * width + box[2]) >> 6) - ((y * width + box[0]) >> 6) + 1;
  if (words <= 2 * taken) {
    for (int64_t y = box[1]; y <= box[3]; ++y)
      for (int64_t w = (y * width + box[0]) >> 6; w <= (y * width + box[2]) >> 6; ++w) {
        uint64_t bits = fresh(w);
        labelled[w] |= bits;
        for (; bits; bits &= bits - 1) {
          const int64_t k = w * 64 + __builtin_ctzll(bits);
          map[k] = rules.labelOf(k, id);
        }
      }
    return;
  }
  std::vector<std::pair<int32_t, int32_t>>& stack = lists.stack;
  stack.emplace_back(static_cast<int32_t>(seedX), static_cast<int32_t>(seedY));
  while (!stack.empty()) {
    const auto [px, py] = stack.back();
    stack.pop_back();
    forEachNeighbour(px, py, width, height, [&](int32_t x, int32_t y, int64_t k) {
      if (!((fresh(k >> 6) >> (k & 63)) & 1)) return;
      setPixelBit(labelled, k);
      map[k] = rules.labelOf(k, id);
      stack.emplace_back(x, y);
    });
  }
}

// The scan and flood shared by both forms.  The flood takes the open
// neighbours that `accept` takes, closing them; a pixel that is not open is
// labelled already, taken by this flood, or one no flood can take, so it is
// skipped without reading the map.  The flood's labels are written when it
// ends (writeFloodLabels): a long flood's path through the map (pairs of
// rows and pairs of columns) would otherwise write one label per cache line.
template <class Rules>
void label(const uint8_t* image, int32_t* map, int64_t width, int64_t height, const Rules& rules,
           ConnectedPixelsLists& lists) {
  std::vector<PixelRegion>& regions = lists.regions;
  std::vector<std::pair<int32_t, int32_t>>& stack = lists.stack;
  regions.clear();
  stack.clear();
  const int64_t count = width * height;
  lists.labelled.assign(static_cast<size_t>((count + 63) / 64), 0);
  uint64_t* open = lists.open.data();
  uint64_t* labelled = lists.labelled.data();
  for (int64_t k = 0; k < count; ++k) map[k] = -1;
  int32_t id = 0;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      const int64_t at = y * width + x;
      if (map[at] != -1 || !rules.seed(at)) continue;
      map[at] = id;
      clearPixelBit(open, at);
      setPixelBit(labelled, at);
      PixelRegion region(static_cast<int32_t>(x), static_cast<int32_t>(y));
      region.addPixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
      region.value = image[at];
      int64_t box[4] = {x, y, x, y}, taken = 0;
      stack.emplace_back(static_cast<int32_t>(x), static_cast<int32_t>(y));
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        forEachNeighbour(px, py, width, height, [&](int32_t nx, int32_t ny, int64_t n) {
          if (!pixelBit(open, n) || !rules.accept(region, n, nx, ny)) return;
          clearPixelBit(open, n);
          ++taken;
          if (nx < box[0]) box[0] = nx;
          if (nx > box[2]) box[2] = nx;
          if (ny < box[1]) box[1] = ny;
          if (ny > box[3]) box[3] = ny;
          stack.emplace_back(nx, ny);
        });
      }
      if (taken > 0) writeFloodLabels(map, width, height, rules, id, x, y, box, taken, lists);
      regions.push_back(region);
      ++id;
    }
}

template <class Seed, class Accept, class LabelOf>
FloodRules<Seed, Accept, LabelOf> floodRules(Seed seed, Accept accept, LabelOf labelOf, const uint64_t* passable) {
  return {seed, accept, labelOf, passable};
}

}  // namespace

void createConnectedPixels(Ref<Tensor> image, Ref<Tensor> constraint, Ref<Tensor> map, bool countConstraintPixels,
                           ConnectedPixelsLists& lists) {
  checkImage(*image);
  if (constraint->type() != TensorType::u8) throwToHost("Only UInt8 images are supported");
  if (constraint->shape() != image->shape()) throwToHost("CreateConnectedPixels - shape mismatch");
  checkMap(*image, *map);
  const int64_t height = image->shape()[0], width = image->shape()[1];
  int32_t* labels = map->cpuWrite<int32_t>();
  const uint8_t* pixels = image->cpuRead<uint8_t>();
  const uint8_t* allowed = constraint->cpuRead<uint8_t>();
  // Only the constraint's pixels are ever open; the flood takes every open
  // neighbour.
  pixelBitsWhereNonZero(allowed, width * height, lists.passable);
  lists.open = lists.passable;
  label(pixels, labels, width, height,
        floodRules([&](int64_t at) { return pixels[at] != 0; },
                   [&](PixelRegion& region, int64_t at, int32_t x, int32_t y) {
                     if (countConstraintPixels || pixels[at] != 0) region.addPixel(x, y);
                     return true;
                   },
                   [&](int64_t at, int32_t id) {
                     return countConstraintPixels || pixels[at] != 0 ? id : kPassThroughLabel;
                   },
                   lists.passable.data()),
        lists);
}

void createConnectedPixelsSingle(Ref<Tensor> image, Ref<Tensor> map, ConnectedPixelsLists& lists) {
  checkImage(*image);
  checkMap(*image, *map);
  const int64_t height = image->shape()[0], width = image->shape()[1];
  int32_t* labels = map->cpuWrite<int32_t>();
  const uint8_t* pixels = image->cpuRead<uint8_t>();
  lists.open.assign(static_cast<size_t>((width * height + 63) / 64), ~uint64_t{0});
  label(pixels, labels, width, height,
        floodRules([](int64_t) { return true; },
                   [&](PixelRegion& region, int64_t at, int32_t x, int32_t y) {
                     if (pixels[at] != region.value) return false;
                     region.addPixel(x, y);
                     return true;
                   },
                   [](int64_t, int32_t id) { return id; }, static_cast<const uint64_t*>(nullptr)),
        lists);
}

std::vector<PixelRegion> createConnectedPixels(Ref<Tensor> image, Ref<Tensor> constraint, Ref<Tensor> map,
                                               bool countConstraintPixels) {
  ConnectedPixelsLists lists;
  createConnectedPixels(std::move(image), std::move(constraint), std::move(map), countConstraintPixels, lists);
  return std::move(lists.regions);
}

std::vector<PixelRegion> createConnectedPixelsSingle(Ref<Tensor> image, Ref<Tensor> map) {
  ConnectedPixelsLists lists;
  createConnectedPixelsSingle(std::move(image), std::move(map), lists);
  return std::move(lists.regions);
}

double regionAngle(const PixelRegion& r) {
  const double n = r.count;
  const double mx = r.sx / n, my = r.sy / n;
  const double cxy = r.sxy / n - mx * my;
  if (std::fabs(cxy) < 0.001) return 0.0;
  const double vx = r.sxx / n - mx * mx, vy = r.syy / n - my * my;
  const double tr = vx + vy;
  const double d = tr * tr * 0.25 - (vx * vy - cxy * cxy);
  const double lambda = std::sqrt(d) + tr * 0.5;
  return std::atan2(cxy, lambda - vy);
}

RegionExtents regionExtents(const Tensor& map, int32_t id, const PixelRegion& r, double angle) {
  const int64_t height = map.shape()[0], width = map.shape()[1];
  const double c = std::cos(angle), s = std::sin(angle);
  double tmin = static_cast<double>(width + height), umin = tmin, tmax = -tmin, umax = -tmin;
  const int32_t* labels = map.cpuRead<int32_t>();
  for (int64_t y = r.y0; y <= r.y1; ++y)
    for (int64_t x = r.x0; x <= r.x1; ++x) {
      if (labels[y * width + x] != id) continue;
      const double t = x * c + y * s, u = y * c - x * s;
      if (t < tmin) tmin = t;
      if (t > tmax) tmax = t;
      if (u < umin) umin = u;
      if (u > umax) umax = u;
    }
  RegionExtents e;
  e.major = tmax - tmin;
  e.minor = umax - umin;
  const double tc = (tmax + tmin) * 0.5, uc = (umax + umin) * 0.5;
  e.cx = tc * c - uc * s;
  e.cy = tc * s + uc * c;
  return e;
}

}  // namespace tessel
