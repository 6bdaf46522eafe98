// What the text networks see: the photograph reduced to the working image,
// and a text area cut out as a crop of fixed height with its text along the
// rows.
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "platform/io/Trace.h"
#include "pnd/NNText.h"
#include "tessel/host/BilinearResize.h"
#include "tessel/host/GaussianFilter.h"
#include "tessel/host/NmeTools.h"
#include "tessel/host/Transform.h"

namespace pnd {

namespace {

constexpr int kCropImageFlags = tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE;
constexpr int kCropMapFlags = tessel::NmeTools::TRANS_UNIT_SCALE;

// Image to crop pixels: the centre to the crop's middle, direction `angle`
// along the rows, `scale` crop pixels per image pixel; inverted, as the
// samplers map target to source.
tessel::TransformRef cropTransform(double angle, double scale, double x0, double y0, int width, int height) {
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  // The offsets put (x0, y0) on the crop's middle: angle 0, scale 2, centre (100, 50) and a 192 x
  // 96 crop give 96 - 200 = -104 and 48 - 100 = -52.
  auto t = tessel::Transform::full(c, s, -s, c, width / 2.0 - (c * x0 + s * y0), height / 2.0 - (-s * x0 + c * y0));
  t->invert();
  return t;
}

// The name with "a_" before its last "/"-separated part.
std::string mapCropName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "a_" + name : name.substr(0, slash + 1) + "a_" + name.substr(slash + 1);
}

}  // namespace

tessel::Tensor NNText::makeSmall(const tessel::Tensor& image) {
  if (!image) {
    corvane::io::trace("Bad makeSmall");
    return {};
  }
  const int iw = image.width(), ih = image.height();
  const double scale = std::min(static_cast<double>(WIDTH) / iw, static_cast<double>(HEIGHT) / ih);
  // Rounds up to a multiple of MASK, a power of two, but ignores an excess below half a pixel:
  // with a MASK of 32, 640.4 gives 640 and 640.5 gives 672. The sides are rounded separately, so
  // the aspect ratio can shift slightly.
  const int w = static_cast<int>(iw * scale + MASK - 0.5) & -MASK;
  const int h = static_cast<int>(ih * scale + MASK - 0.5) & -MASK;
  // Bilinear sampling looks at neighbouring pixels only and would skip some at a reduction of two
  // or more.
  if (iw < 2 * w && ih < 2 * h) return tessel::BilinearResize::run(image, w, h);
  return tessel::GaussianFilter::extractOnce(image, w, h);
}

// Writes the angle it settles on and the extraction scale back into `area`, where readText picks
// them up. The caller must release the crop.
tessel::Tensor NNText::extract(const tessel::Tensor& image, int size, Area& area, const std::optional<std::string>& name,
                               bool save, std::optional<double> angle) {
  if (area.id < 0 || area.id >= static_cast<int>(channelTypes.size()))
    throw std::invalid_argument("NNText.extract - no text kind for channel " + std::to_string(area.id));
  double a = area.angle;
  // Steep text is read in one direction: -80 degrees becomes 100.
  if (a < -0.4 * std::numbers::pi) {
    a += std::numbers::pi;
    area.angle = a;
  }
  const TextType kind = channelTypes[area.id];
  double major = area.major, minor = area.minor;
  bool edge = kind == TextType::TTEdge;
  // An edge text in the left tenth of the image keeps its own angle; elsewhere it is cut level.
  if (edge && area.centreX / image.width() < 0.1) edge = false;
  if (kind == TextType::TTBig || kind == TextType::TTWhiteboard || edge ||
      (kind == TextType::TTCore && minor * 1.2 > major)) {
    a = 0;
    area.angle = 0;
  }
  // A forced angle no longer fits the box's sides, so a square of equal area replaces it: 90 x 40
  // becomes 60 x 60. The area's own angle stays as it was.
  if (angle) {
    a = *angle;
    major = minor = std::sqrt(major * minor);
  }
  // Written as negations so that NaN fails too.
  if (!(minor > 0) || !(major > 0)) throw std::invalid_argument("NNText.extract - an area without extent");
  const double scale = size / minor;
  area.extractionScale = minor / size;
  // Goes to a nearby multiple of 8: 204 gives 200, 205 gives 208. A square area at size 96 comes
  // to 96 and is widened to 192.
  int width = (static_cast<int>(major * scale) + 3) & ~7;
  if (width < 2 * size) width = 2 * size;

  const tessel::TransformRef transform = cropTransform(a, scale, area.centreX, area.centreY, width, size);
  tessel::Tensor crop = scale < 0.5 ? tessel::GaussianFilter::extractOnce(image, width, size, 0, transform)
                                    : tessel::BilinearResize::run(image, width, size, transform.get());
  if (save && name) {
    if (const tessel::Tensor* slice = std::any_cast<tessel::Tensor>(&area.slice); slice && *slice) {
      // Map pixels per image pixel. At r = 0.25 a centre (400, 200) becomes (100, 50) and a scale
      // of 2 becomes 8, so both crops show the same region.
      const double r = static_cast<double>(slice->height()) / image.height();
      const tessel::TransformRef mapTransform =
          cropTransform(a, scale / r, area.centreX * r, area.centreY * r, width, size);
      const tessel::Tensor mapCrop = tessel::BilinearResize::run(*slice, width, size, mapTransform.get());
      tessel::NmeTools::saveImageF32(mapCrop, mapCropName(*name), kCropMapFlags);
      mapCrop.release();
    }
  }
  if (name) tessel::NmeTools::saveImageF32(crop, *name, kCropImageFlags);
  return crop;
}

}  // namespace pnd
