/*
 * Walks labelled images on a worker thread and writes pieces of them as image files. The
 * constructor resolves the mode into category slots or one single category, and create starts run
 * only once a shared_ptr owns the object. For each source run calls either exportFromTo, which
 * cuts axis-aligned boxes and paints masks, or exportSubrects, which turns each polygon's
 * narrowest box upright through findAngle and getRotatedPatch. The patch and mask counters and the
 * texts in textMap carry over from source to source, and the texts are written when the loop ends.
 */
#include "pnd/SubrectangleExporter.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Sys.h"
#include "tessel/host/NmeTools.h"

namespace pnd {

using corvane::io::trace;
namespace files = exportfiles;

// The order matters: a name's position is also its index in slots_ and labColour, and the
// constructor takes positions 0 and 1 as the pair that both from/to modes require.
const std::array<std::string, SubrectangleExporter::kClassSlots> SubrectangleExporter::classNames = {
    "From", "To", "Edge", "Block", "On Core", "Big From", "Big To"};

namespace {

constexpr const char* kFromTo = "from/to";
constexpr const char* kFull = "from/to/edge/block/core";

// A value that may become an int pixel coordinate.
bool inIntRange(double v) {
  // Casting a double outside int's range is undefined behaviour, so callers test here first. The
  // isfinite test turns away NaN and infinities, and both limits themselves are excluded.
  return std::isfinite(v) && v > std::numeric_limits<int>::min() && v < std::numeric_limits<int>::max();
}

// The source's labels when they hold polygons; none otherwise (traced when
// they cannot be read, or were read only in part: the source is passed over).
DataRef polygonLabels(SourceInfo& source) {
  DataRef data = source.loadData();
  if (!data || data->damagedFile) {
    trace("Could not read the labels of " + source.getDataPath());
    return nullptr;
  }
  return data->polyTypes && data->polys ? data : nullptr;
}

// Polygon i when it exists and has at least two points; none otherwise.
PolygonRef usablePolygon(const Data& data, size_t i) {
  // Callers count i over polyTypes, so a shorter polygon list is caught here.
  if (i >= data.polys->size()) return nullptr;
  const PolygonRef& poly = (*data.polys)[i];
  if (!poly || poly->size() < 2) return nullptr;
  // One null vertex rejects the whole polygon, which lets the geometry code below dereference each
  // point without a check.
  for (const auto& p : *poly)
    if (!p) return nullptr;
  return poly;
}

// A filled closed outline from the last point through all of them.
void fillOutline(nme::Graphics& g, const std::vector<nme::Point>& points, uint32_t colour) {
  // The exporter reuses one shape for its masks; without the clear, earlier outlines would be
  // drawn again with the new one.
  g.clear();
  g.beginFill(colour, 1);
  // Starting at the last point makes the first lineTo the closing edge. The points must not be
  // empty, since back() is read.
  g.moveTo(points.back().x, points.back().y);
  for (const auto& p : points) g.lineTo(p.x, p.y);
}

}  // namespace

std::shared_ptr<SubrectangleExporter> SubrectangleExporter::create(Args args) {
  files::checkFolder(args.dir, "SubrectangleExporter");
  auto exporter = std::shared_ptr<SubrectangleExporter>(new SubrectangleExporter(std::move(args)));
  // Started here and not in the constructor, because run calls shared_from_this, which needs an
  // owning shared_ptr to exist. The captured pointer keeps the exporter alive on the worker.
  exporter->startWorker([exporter] { exporter->run(); });
  return exporter;
}

SubrectangleExporter::SubrectangleExporter(Args args) : args_(std::move(args)) {
  // Nulls go before total is taken, so progress counts real sources only and the export methods
  // can dereference each one.
  std::erase_if(args_.sources, [](const SourceInfoRef& s) { return !s; });
  total.store(static_cast<int>(args_.sources.size()));
  fromTo_ = args_.mode == kFromTo;
  full_ = args_.mode == kFull;
  const bool anyFromTo = fromTo_ || full_;
  for (const auto& label : args_.labels) {
    if (!label) continue;
    // Tested before the slots, so a category named exactly like the mode becomes single_. When
    // several share a name, the last one wins, here and in the slots.
    if (label->name == args_.mode) {
      single_ = label;
      continue;
    }
    for (int slot = 0; slot < kClassSlots; ++slot) {
      // In plain from/to mode only the first two slots are filled; the other categories stay null
      // and their polygons are passed over by exportFromTo.
      if (slot >= 2 && !full_) break;
      if (label->name == classNames[size_t(slot)]) {
        slots_[size_t(slot)] = label;
        break;
      }
    }
  }
  if (anyFromTo) {
    // Throwing from the constructor makes create fail before a worker exists.
    if (!slots_[0] || !slots_[1]) throw std::runtime_error("Could not find from/to classes");
    if (full_)
      for (int slot = 2; slot < kClassSlots; ++slot)
        if (!slots_[size_t(slot)]) throw std::runtime_error("Could not find edge/block/core classes");
    tmpShape_ = nme::Shape::create();
    maskDir = args_.dir + "/masks";
    std::error_code ec;
    if (!std::filesystem::exists(maskDir, ec)) std::filesystem::create_directory(maskDir, ec);
  } else if (!single_) {
    throw std::runtime_error("Invalid class name");
  }
}

void SubrectangleExporter::run() {
  auto self = shared_from_this();
  try {
    // done is both the progress count and the index of the next source. keepAlive is read between
    // sources, so a source already begun is finished first.
    while (keepAlive.load() && done.load() < total.load()) {
      const SourceInfoRef& source = args_.sources[static_cast<size_t>(done.load())];
      if (fromTo_ || full_)
        exportFromTo(source);
      else
        exportSubrects(source);
      stepDone(self, args_.onProgress);
    }
    // Also reached when keepAlive ended the loop early, so patches written up to then still get
    // their texts. An exception skips it.
    files::writeText(args_.dir + "/strings.json", stringsJson());
  } catch (const std::exception& e) {
    // Nothing may escape the worker: an exception leaving a thread's function ends the program.
    // The text is kept in failure, and the completion report below still goes out.
    failure = e.what();
    trace("Error :" + failure);
  } catch (...) {
    failure = "unknown failure";
    trace("Error :" + failure);
  }
  // Cleared before the report is queued, so onDone finds the export no longer working. The closure
  // holds self, keeping the exporter alive until the report has run.
  working.store(false);
  if (args_.onDone) nme::runOnMainThread([self, done = args_.onDone] { done(); });
}

std::string SubrectangleExporter::stringsJson() const {
  hostrt::Dyn map = hostrt::makeObject();
  // textMap is ordered by number, so members are added as 0, 1, 2, 10 and not in text order.
  for (const auto& [n, text] : textMap) files::addMember(map, std::to_string(n), hostrt::makeString(text));
  return files::jsonText(map, std::nullopt);
}

// Patch numbers start at 0 in every export, so this run's patches replace
// an earlier export's of the same numbers.  Its "strings.json" goes before
// the first of them: should the run then fail (and write no texts), the
// folder would otherwise name the new patches with the earlier texts.
void SubrectangleExporter::writePatch(const nme::BitmapData& patch, int number) {
  forgetEarlierIndex(args_.dir + "/strings.json");
  files::writeImage(patch, args_.dir + "/img" + std::to_string(number) + ".jpg", "jpg", 0.95);
}

void SubrectangleExporter::exportFromTo(const SourceInfoRef& source) {
  DataRef data = polygonLabels(*source);
  if (!data) return;
  const auto& types = *data->polyTypes;
  // The class position of a polygon type: the first present class with that id.
  auto position = [&](int type) {
    // If two slots share an id, the lower position wins and decides the mask colour. Unfilled
    // slots are skipped.
    for (int slot = 0; slot < kClassSlots; ++slot)
      if (slots_[size_t(slot)] && slots_[size_t(slot)]->id == type) return slot;
    return -1;
  };

  SourceImage image(*source, source->getImagePath());
  bool first = true;
  double sx = 1, sy = 1;
  int m = -1;
  nme::BitmapDataRef classMask, dirMask;
  const size_t n = types.size();
  for (size_t i = 0; i < n; ++i) {
    const int pos = position(types[i]);
    if (pos < 0) continue;
    const PolygonRef poly = usablePolygon(*data, i);
    if (!poly) continue;

    // The text label nearest to the first vertex, as stored.
    TextPointRef nearest;
    double best = 0;
    if (data->textPoints) {
      for (const auto& t : *data->textPoints) {
        if (!t) continue;
        // Both points are in stored label coordinates, so invertY plays no part. Squared distances
        // are enough for comparing, and on a tie the earlier text stays.
        const double dx = t->x - (*poly)[0]->x, dy = t->y - (*poly)[0]->y;
        const double d = dx * dx + dy * dy;
        if (!nearest || d < best) {
          nearest = t;
          best = d;
        }
      }
    }

    // Done at the first usable polygon, so a source without one takes no mask number and leaves m
    // at -1, which skips the mask files at the end.
    if (first) {
      first = false;
      if (!image.tryGet()) trace("bugger - empty ? " + image.path());
      if (args_.doLabels) {
        const nme::BitmapData& full = *image.get();
        m = maskId++;
        auto fitted = tessel::NmeTools::fitBitmap(full, 1024, 768);
        files::writeImage(*fitted, maskDir + "/img" + std::to_string(m) + ".jpg", "jpg", 0.9);
        classMask = nme::BitmapData::create(fitted->width(), fitted->height(), false, 0xFF000000);
        // Mid grey is also the value that a zero horizontal direction gives below.
        dirMask = nme::BitmapData::create(fitted->width(), fitted->height(), false, 0xFF808080);
        // Scale from image to mask pixels: a 2048 wide image fitted to 1024 gives sx 0.5, so a
        // vertex at x 300 lands at 150.
        sx = double(fitted->width()) / full.width();
        sy = double(fitted->height()) / full.height();
        fitted->dispose();
      }
    }

    if (args_.doSubs && nearest) {
      // The number is taken before the patch is cut, so a polygon without a usable patch leaves a
      // gap in the file numbers and in textMap.
      const int number = outputId++;
      auto patch = getPatch(*image.get(), *poly, args_.invertY);
      nme::Sys::println(std::to_string(number) + " -> " + source->imageName.value_or("null") + " " +
                        (patch ? "Bitmap(" + std::to_string(patch->width()) + "x" +
                                     std::to_string(patch->height()) + ")"
                               : std::string("null")));
      if (!patch) {
        trace("null patch?");
      } else if (patch->width() < 1 || patch->height() < 1) {
        trace("empty patch?");
      } else {
        textMap[number] = nearest->text.value_or("");
        writePatch(*patch, number);
        patch->dispose();
      }
    }

    if (args_.doLabels) {
      const int imageHeight = image.get()->height();
      std::vector<nme::Point> points;
      for (const auto& p : *poly) points.emplace_back(p->x * sx, (args_.invertY ? imageHeight - p->y : p->y) * sy);
      // The flip uses the full image's height and comes before scaling, as the vertices are in
      // full-size pixels.
      fillOutline(tmpShape_->graphics, points, labColour[size_t(pos)]);
      classMask->draw(*tmpShape_);
      if (points.size() >= 3) {
        const double d = std::hypot(points.back().x - points.front().x, points.back().y - points.front().y);
        // A last vertex lying on the first has no direction, and dividing by d would fail; the
        // direction mask is then left as it was.
        if (d > 0) {
          const double dx = (points.back().x - points.front().x) / d;
          // Only the horizontal part of the unit vector is kept: dx of -1, 0 and 1 give 1, 128 and
          // 255. Multiplying by 0x010101 copies the value into red, green and blue.
          const auto grey = static_cast<uint32_t>(static_cast<int>(dx * 127 + 128));
          fillOutline(tmpShape_->graphics, points, grey * 0x010101u);
          dirMask->draw(*tmpShape_);
        }
      }
    }
  }

  if (m >= 0) {
    // PNG is lossless, so the exact class colours and direction greys survive, which JPEG would
    // not ensure.
    files::writeImage(*classMask, maskDir + "/tag" + std::to_string(m) + ".png", "png");
    classMask->dispose();
    nme::Sys::println("Wrote :" + std::to_string(m));
    files::writeImage(*dirMask, maskDir + "/xdir" + std::to_string(m) + ".png", "png");
    dirMask->dispose();
  }
}

void SubrectangleExporter::exportSubrects(const SourceInfoRef& source) {
  DataRef data = polygonLabels(*source);
  if (!data) return;
  const auto& types = *data->polyTypes;
  SourceImage image(*source, source->getImagePath());
  const size_t n = types.size();
  for (size_t i = 0; i < n; ++i) {
    if (types[i] != single_->id) continue;
    const PolygonRef poly = usablePolygon(*data, i);
    if (!poly) continue;
    const nme::BitmapData& full = *image.get();
    const Orientation info = findAngle(*poly, full.height(), args_.invertY);
    auto patch = getRotatedPatch(full, info);
    if (!patch) {
      trace("no patch?");
      continue;
    }
    // Unlike in exportFromTo, the number is taken only once a patch exists, so these files are
    // numbered without gaps.
    const int number = outputId++;
    writePatch(*patch, number);
    patch->dispose();
  }
}

// ---- patch geometry ------------------------------------------------------------------

SubrectangleExporter::Orientation SubrectangleExporter::findAngle(const Polygon& points, int height, bool invertY) {
  double sumX = 0, sumY = 0;
  for (const auto& p : points) {
    sumX += p->x;
    sumY += p->y;
  }
  const double count = static_cast<double>(points.size());
  const double meanX = sumX / count;
  double meanY = sumY / count;
  // Only the mean needs flipping into image rows: with height 100, a mean y of 30 becomes 70. The
  // extents below are differences, which a shift leaves alone.
  if (invertY) meanY = height - meanY;
  double bestWidth = 1e20, length = 0, angle = 0;
  // Half a turn is enough, since a box turned by 180 degrees has the same extents. A 100 by 20 box
  // lying along x is narrowest at 0 degrees, with width 20 and length 100.
  for (int degree = 0; degree < 180; ++degree) {
    const double t = degree * std::numbers::pi / 180;
    const double c = std::cos(t);
    // With y measured upwards the sine changes sign, so the angle found already applies to image
    // rows, as getRotatedPatch needs.
    const double s = invertY ? std::sin(-t) : std::sin(t);
    double minU = 1e20, maxU = -1e20, minV = 1e20, maxV = -1e20;
    for (const auto& p : points) {
      const double u = c * p->x + s * p->y;
      const double v = -s * p->x + c * p->y;
      if (u < minU) minU = u;
      if (u > maxU) maxU = u;
      if (v < minV) minV = v;
      if (v > maxV) maxV = v;
    }
    const double width = maxV - minV;
    // The strict comparison keeps the smallest angle when several are equally narrow.
    if (width < bestWidth) {
      bestWidth = width;
      length = maxU - minU;
      angle = t;
    }
  }
  // getRotatedPatch reads these by index, so the order is fixed.
  return {meanX, meanY, length, bestWidth, angle};
}

nme::BitmapDataRef SubrectangleExporter::getPatch(const nme::BitmapData& image, const Polygon& points,
                                                  bool invertY) {
  double minX = 1000000, minR = 1000000, maxX = 0, maxR = 0;
  const int imageHeight = image.height();
  for (const auto& p : points) {
    const double r = invertY ? imageHeight - p->y : p->y;
    minX = std::min(minX, p->x);
    maxX = std::max(maxX, p->x);
    minR = std::min(minR, r);
    maxR = std::max(maxR, r);
  }
  // A damaged label (not a number, beyond the pixel range) gives no patch.
  for (double v : {minX, maxX, minR, maxR})
    if (!inIntRange(v)) return nullptr;
  // Fractions are cut off and the far edge is excluded: x from 10.7 to 20.9 gives columns 10 to
  // 19, a width of 10.
  const int x0 = static_cast<int>(minX), r0 = static_cast<int>(minR);
  const int x1 = static_cast<int>(maxX), r1 = static_cast<int>(maxR);
  if (!(r0 < r1 && x0 < x1)) return nullptr;
  // A box far beyond the image (a damaged label) may be larger than any
  // bitmap: no patch, rather than a failure that ends the export.
  if (!nme::BitmapData::sizeAllowed(int64_t(x1) - x0, int64_t(r1) - r0)) return nullptr;
  auto patch = nme::BitmapData::create(x1 - x0, r1 - r0, image.transparent(), 0, image.format());
  patch->copyPixels(image, nme::Rectangle(x0, r0, x1 - x0, r1 - r0), nme::Point(0, 0));
  return patch;
}

nme::BitmapDataRef SubrectangleExporter::getRotatedPatch(const nme::BitmapData& image, const Orientation& info) {
  if (!inIntRange(info[2]) || !inIntRange(info[3])) return nullptr;
  const double mx = info[0], my = info[1];
  const int w = static_cast<int>(info[2]), h = static_cast<int>(info[3]);
  // The extra half turn keeps the same box but reverses its direction: for angle 0, a point 10
  // pixels right of the mean lands 10 left of the patch's centre.
  const double a = info[4] + std::numbers::pi;
  if (w < 1 || h < 1 || !nme::BitmapData::sizeAllowed(w, h)) return nullptr;
  auto patch = nme::BitmapData::create(w, h, image.transparent(), 0, image.format());
  const double c = std::cos(a), s = std::sin(a);
  // Rotates about the mean point and shifts it to the patch's centre: putting mx and my through
  // the matrix cancels the bracketed terms and leaves w/2 and h/2.
  const nme::Matrix matrix(c, -s, s, c, w / 2.0 - (c * mx + s * my), h / 2.0 - (-s * mx + c * my));
  patch->draw(image, &matrix, nullptr, nullptr, nullptr, true);
  return patch;
}

}  // namespace pnd
