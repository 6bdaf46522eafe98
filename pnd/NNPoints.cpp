/*
 * Finds objects in a picture as the peaks of a network's heat map. A bitmap goes in on its own
 * pixels, a rectangle of an image tensor is resampled to the network's size, and both routes pass
 * through runSmoothed, whose private copy of the map is then searched for maxima. The state shared
 * between calls is the cached filter, which runSmoothed touches only while it holds the model
 * mutex. Tensors made on the way sit in OwnedTensor, so an exception releases them too.
 */
#include "pnd/NNPoints.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "platform/nme/PixelFormat.h"
#include "pnd/Counter.h"
#include "pnd/NNUtils.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Error.h"
#include "tessel/host/NmeTools.h"
#include "tessel/host/Transform.h"

namespace pnd {

using tessel::Tensor;
using tessel::intList;

namespace {

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// A working pixel (x, y) in the caller's coordinates.
nme::PointRef mapped(const nme::Matrix& m, double x, double y) {
  return nme::Point::make(m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty);
}

}  // namespace

tessel::Filter& NNPoints::getFilter(int width, int height) {
  // A call with another size replaces the cached filter, so the returned reference must not be
  // kept across calls.
  if (!filter || filter->srcW != width || filter->srcH != height)
    filter = std::make_shared<tessel::Filter>(width, height, sigma);
  return *filter;
}

Tensor NNPoints::runSmoothed(tessel::Model& model, const Tensor& input, int width, int height) {
  NNUtils::Lock lock(NNUtils::mutex);
  const Tensor out = model.run(input);
  if (!out) throw tessel::Error("NNPoints - the network gave no output");
  // Sized by the output rather than by width and height: the whole map is smoothed before it is
  // cropped, so values at the crop's edge still take in their neighbours beyond it.
  getFilter(out.width(), out.height()).run(out);
  const int dims = out.dimensions();
  if (dims != 2 && dims != 3) return out.clone();  // the maxima search names the fault
  if (out.width() == width && out.height() == height) return out.clone();
  if (out.width() < width || out.height() < height)
    throw tessel::Error("NNPoints - network output " + sizeText(out.width(), out.height()) +
                        " smaller than its input " + sizeText(width, height));
  // The zero end leaves the channel axis uncut.
  return dims == 3 ? out.getSlice(intList({0, 0, 0}), intList({height, width, 0}))
                   : out.getSlice(intList({0, 0}), intList({height, width}));
}

std::vector<nme::PointRef> NNPoints::findPoints(const Tensor& map, const nme::Matrix* matrix) {
  std::vector<nme::PointRef> points;
  map.findLocalMaxima(
      [&](int x, int y) { points.push_back(matrix ? mapped(*matrix, x, y) : nme::Point::make(x, y)); }, threshold);
  return points;
}

std::vector<nme::PointRef> NNPoints::processImage(tessel::Model& model, const nme::BitmapData& bitmap,
                                                  const nme::Matrix* matrix, double minDistance) {
  const int w = bitmap.width(), h = bitmap.height();
  // When this is null the bitmap is used as it is. w and h keep the unpadded size, so runSmoothed
  // crops the map back to it and no point falls outside the bitmap.
  const nme::BitmapDataRef padded = NNUtils::padToInput(model, bitmap, "NNPoints.processImage");
  OwnedTensor input(tessel::NmeTools::toTensor(padded ? *padded : bitmap,
                                               tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE,
                                               false));
  // Only the padded copy is disposed of; the caller's bitmap is left alone.
  if (padded) padded->dispose();
  OwnedTensor map(runSmoothed(model, input.get(), w, h));
  std::vector<nme::PointRef> points = findPoints(map.get());
  map.reset();
  input.reset();
  // Thinned on the working pixels, where the distances between maxima are
  // exact: in the caller's coordinates the rounding of the mapping put two
  // maxima exactly minDistance apart on either side of the scaled distance.
  if (minDistance > 0) Counter::removeClose(points, minDistance);
  if (matrix)
    for (nme::PointRef& p : points) p = mapped(*matrix, p->x, p->y);
  return points;
}

std::vector<nme::PointRef> NNPoints::process(tessel::Model& model, const Tensor& image, const nme::Rectangle& rect,
                                             bool releaseInput) {
  // The image is ours to release when the caller gave it up, and so is
  // every half-size copy made here.
  OwnedTensor owned(releaseInput ? image : Tensor());
  // Tested after `owned` has taken the image, so a caller who gave it up need not release it on
  // this failure either.
  if (!model.width || !model.height)
    throw tessel::Error("NNPoints.process - the network has no fixed input size");
  const int W = *model.width, H = *model.height;
  // The larger ratio makes the whole rectangle fit. A 1600x600 rectangle at the origin and an
  // 800x608 network give scale 2, tx 0 and ty 300 - 608 = -308, so the spare rows are split above
  // and below.
  double scale = std::max(rect.width / W, rect.height / H);
  tessel::Transform t;
  t.m00 = t.m11 = scale;
  t.m01 = t.m10 = 0;
  const double xc = rect.x + rect.width / 2, yc = rect.y + rect.height / 2;
  t.tx = xc - (t.m00 * W / 2 + t.m01 * H / 2);
  t.ty = yc - (t.m10 * W / 2 + t.m11 * H / 2);

  double sub = 1, o = 0.5;
  Tensor source = image;
  // A scale of 5 is halved to 2.5 and then 1.25, leaving sub at 0.25. The transform keeps the full
  // 5, as it was filled before this loop.
  while (scale >= 2) {
    scale /= 2;
    sub /= 2;
    o = 2 * o + 0.75;
    Tensor half = source.downscale();
    // The half-size copy must exist before this line, because the reset releases the tensor it was
    // made from: the given-up image at first, the previous copy later.
    owned.reset(half);
    source = half;
  }
  OwnedTensor input(Tensor::empty(tessel::DataType::Float32, intList({H, W, 3})));
  Tensor::buildRect(input.get(), source, 1, 1, t, sub, 1);
  owned.reset();

  OwnedTensor map(runSmoothed(model, input.get(), W, H));
  std::vector<nme::PointRef> points;
  // The transform still holds the full scale, so positions come out in image pixels however often
  // the source was halved.
  map->findLocalMaxima([&](int x, int y) { points.push_back(nme::Point::make(x * t.m00 + t.tx + o, y * t.m11 + t.ty + o)); },
                       threshold);
  return points;
}

std::vector<nme::PointRef> NNPoints::processBitmap(tessel::Model& model, const nme::BitmapData& bitmap,
                                                   const nme::Rectangle& rect) {
  const int w = bitmap.width(), h = bitmap.height();
  OwnedTensor t(Tensor::empty(tessel::DataType::UInt8, intList({h, w, 3})));
  // Held in a local because `view` points into it.
  const hostrt::Dyn data = t->data();
  auto* view = hostrt::as<hostrt::OpaqueValue>(data);
  void* address = view ? view->data.load() : nullptr;
  // Widened before multiplying: 30000 x 30000 x 3 is 2.7 billion, more than a 32-bit int holds.
  const size_t bytes = size_t(w) * size_t(h) * 3;
  // An empty bitmap may have no memory; it passes with a span of zero bytes.
  if (!address && bytes > 0) throw tessel::Error("NNPoints.processBitmap - no tensor memory");
  bitmap.getData(std::span<std::byte>(static_cast<std::byte*>(address), bytes), nme::pfRGB);
  // keep() gives up ownership here and the true flag makes process() take it, so the tensor is
  // released exactly once.
  return process(model, t.keep(), rect, true);
}

}  // namespace pnd
