// The training targets of one source in the dataset export: for each chosen
// label category its polygons become a mask file (graded border, binary,
// or line bands), boxes with a direction, and line segments, all in the
// pixels of the exported image.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/nme/Shape.h"
#include "pnd/DatasetExporter.h"

namespace pnd {

using hostrt::Dyn;
namespace files = exportfiles;

namespace {

struct ExportPoint {
  double x, y;
};

// Maps stored label points into the exported image's pixels: x × ew / w
// and y × eh / h, the product first (a scale factor ew / w taken first is
// off in the last digit, which the summary keeps).
struct ExportScale {
  int ew, eh, w, h;
  bool invertY;
  ExportPoint operator()(const nme::Point& p) const {
    return {p.x * ew / w, (invertY ? h - p.y : p.y) * eh / h};
  }
};

std::string numberText(double v) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

// "[[(x=1, y=2),(x=3, y=4)],[...]]": the category's polygons as stored, the
// part of a mask's name that changes when a polygon does.
std::string polygonsText(const std::vector<const Polygon*>& polygons) {
  std::string out = "[";
  for (size_t i = 0; i < polygons.size(); ++i) {
    if (i) out += ",";
    out += "[";
    const Polygon& poly = *polygons[i];
    for (size_t k = 0; k < poly.size(); ++k) {
      if (k) out += ",";
      const nme::Point p = poly[k] ? *poly[k] : nme::Point(0, 0);
      out += "(x=" + numberText(p.x) + ", y=" + numberText(p.y) + ")";
    }
    out += "]";
  }
  return out + "]";
}

// What decides how a category's polygons are drawn besides the polygons and
// the size: the export mode (a band's width with it), a line category's
// open polyline, and y measured from the bottom.  It is part of a mask's
// digest name, since a present file is taken as current: without it an
// export after one of these changed kept the earlier drawing (a mask
// mirrored against its boxes, a graded border for a binary mask), and two
// categories of one polygon list shared one file.
std::string drawingText(const Export& mode, bool lineSeg, bool invertY) {
  return " " + mode.toString() + (lineSeg ? " line" : "") + (invertY ? " up" : "");
}

std::vector<ExportPoint> exportPoints(const Polygon& poly, const ExportScale& scale) {
  std::vector<ExportPoint> out;
  out.reserve(poly.size());
  for (const auto& p : poly)
    if (p) out.push_back(scale(*p));
  return out;
}

struct Bounds {
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  explicit Bounds(const std::vector<ExportPoint>& points) {
    for (const auto& p : points) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  }
};

// A filled closed outline from the last point through all of them.
void fillOutline(nme::Graphics& g, const std::vector<ExportPoint>& points, double dx = 0, double dy = 0) {
  g.beginFill(0xFFFFFF, 1);
  g.moveTo(points.back().x + dx, points.back().y + dy);
  for (const auto& p : points) g.lineTo(p.x + dx, p.y + dy);
}

// True for a coordinate that stays a pixel coordinate with any border of
// its polygon added (a border is a tenth of the polygon's height).
bool usableForBorder(const ExportPoint& p) {
  constexpr double kLimit = 1 << 30;
  return std::abs(p.x) < kLimit && std::abs(p.y) < kLimit;  // false for NaN too
}

// Adds one polygon's graded border into the accumulator (ew × eh bytes):
// each pixel keeps the value of the innermost ring that covers it.  A
// polygon with a coordinate no image reaches (a damaged label file) leaves
// no mark, as one wholly outside the image does.
void addGradedBorder(nme::Shape& shape, const std::vector<ExportPoint>& points, std::vector<uint8_t>& acc, int ew,
                     int eh) {
  if (!std::all_of(points.begin(), points.end(), usableForBorder)) return;
  const Bounds b(points);
  const double mx = (b.minX + b.maxX) * 0.5, my = (b.minY + b.maxY) * 0.5;
  const int border = static_cast<int>((b.maxY - b.minY) * 0.1);
  if (border <= 0) return;
  const int x0 = static_cast<int>(std::max(0.0, b.minX - border));
  const int y0 = static_cast<int>(std::max(0.0, b.minY - border));
  const int x1 = static_cast<int>(std::min(double(ew), b.maxX + border));
  const int y1 = static_cast<int>(std::min(double(eh), b.maxY + border));
  if (x1 <= x0 || y1 <= y0) return;  // wholly outside the image
  auto tile = nme::BitmapData::create(x1 - x0, y1 - y0, true, 0, nme::pfAlpha);
  std::vector<ExportPoint> moved(points.size());
  for (int step = -border; step < border; ++step) {
    for (size_t i = 0; i < points.size(); ++i) {
      const double dx = mx > points[i].x ? -1 : 1;
      const double dy = my > points[i].y ? -1 : 1;
      moved[i] = {points[i].x + dx * step - x0, points[i].y + dy * step - y0};
    }
    shape.graphics.clear();
    fillOutline(shape.graphics, moved);
    tile->draw(shape);
    // b × 127 in 64 bits: a border of millions (a polygon far taller than
    // any image) would overflow an int.
    const double scaled = static_cast<double>(int64_t(step) * 127) / border;
    const auto value = static_cast<uint8_t>(static_cast<int>(128 - scaled + 0.5));
    for (int r = 0; r < tile->height(); ++r) {
      const uint8_t* row = std::as_const(*tile).byteRow(r);
      uint8_t* out = acc.data() + size_t(y0 + r) * size_t(ew) + size_t(x0);
      for (int c = 0; c < tile->width(); ++c)
        if (row[c] && out[c] < value) out[c] = value;
    }
  }
  tile->dispose();
}

// Draws one polygon into a binary mask: a line-segment category as a band
// of half-width `width` (two points) or an open one-pixel polyline, any
// other as a filled outline.
void drawBinary(nme::Shape& shape, nme::BitmapData& mask, const std::vector<ExportPoint>& p, bool lineSeg,
                double width) {
  auto& g = shape.graphics;
  g.clear();
  if (lineSeg) {
    if (p.size() == 2 && width > 0) {
      double dx = p[1].x - p[0].x, dy = p[1].y - p[0].y;
      const double len = std::sqrt(dx * dx + dy * dy);
      if (len > 0) {
        g.beginFill(0xFFFFFF, 1);
        dx = dx * width / len;
        dy = dy * width / len;
        g.moveTo(p[0].x - dy, p[0].y + dx);
        g.lineTo(p[0].x + dy, p[0].y - dx);
        g.lineTo(p[1].x + dy, p[1].y - dx);
        g.lineTo(p[1].x - dy, p[1].y + dx);
        g.lineTo(p[0].x - dy, p[0].y + dx);
      }
    } else {
      g.lineStyle(1, 0xFFFFFF);
      g.moveTo(p[0].x, p[0].y);
      for (size_t i = 1; i < p.size(); ++i) g.lineTo(p[i].x, p[i].y);
    }
  } else {
    fillOutline(g, p);
  }
  mask.draw(shape);
}

}  // namespace

DatasetExporter::MaskFile DatasetExporter::polygonMask(const TargetInput& in, const std::string& digestName) {
  if (args_.hires && !isSourceImage(dir + "/" + in.sourceName + ".png")) {
    // With the original format the image name is the image's full path.
    const auto [at, fresh] = sourceNamedMasks_.try_emplace(in.sourceName + ".png", in.imageName);
    if (fresh) {
      // Unlike every other file of the export, a mask named after its
      // source is drawn again by every run: the earlier summary goes.
      forgetEarlierIndex(dir + "/" + outputName + ".json");
      return {at->first, false};
    }
    if (at->second == in.imageName) return {at->first, true};  // a second category of this source
  }
  return {digestName, files::exists(dir + "/" + digestName)};
}

bool DatasetExporter::isSourceImage(const std::string& path) {
  namespace fs = std::filesystem;
  auto canonical = [](const std::string& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : c;
  };
  if (!canonicalImages_) {
    canonicalImages_.emplace();
    for (const auto& image : imagePaths_) canonicalImages_->insert(canonical(image));
  }
  return canonicalImages_->contains(canonical(path));
}

Dyn DatasetExporter::makeTargets(const TargetInput& in) {
  const ExportScale scale{in.ew, in.eh, in.w, in.h, args_.invertY};
  const std::string size = std::to_string(in.ew) + " " + std::to_string(in.eh);
  Dyn names = hostrt::makeArray();
  Dyn boxes, lines;
  int boxId = 0;

  for (const auto& label : args_.labels) {
    if (!label) continue;
    std::vector<const Polygon*> polygons;
    if (in.data.polyTypes && in.data.polys) {
      const auto& types = *in.data.polyTypes;
      const auto& polys = *in.data.polys;
      for (size_t k = 0; k < types.size() && k < polys.size(); ++k)
        if (types[k] == label->id && polys[k]) polygons.push_back(polys[k].get());
    }
    const Export mode = label->export_;
    const bool lineSeg = label->type == LabelType::LabelLineSeg;

    if (mode == Export::ExpBordered || mode == Export::ExpBinary || mode.kind() == Export::Case::ExpTSeg) {
      std::string name = in.sourceName + "_" + makeNamePart("empty " + size, ".png");
      if (polygons.empty()) {
        const std::string path = dir + "/" + name;
        if (!files::exists(path)) {
          auto empty = nme::BitmapData::create(in.ew, in.eh, true, 0, nme::pfAlpha);
          files::writeImage(*empty, path, "png");
          empty->dispose();
        }
      } else {
        const MaskFile file = polygonMask(
            in, in.sourceName + "_" +
                    makeNamePart(polygonsText(polygons) + " " + size + " 08" +
                                     drawingText(mode, lineSeg, args_.invertY),
                                 ".png"));
        name = file.name;
        const std::string path = dir + "/" + name;
        if (!file.current) {
          if (mode == Export::ExpBordered) {
            std::vector<uint8_t> acc(size_t(in.ew) * size_t(in.eh), 0);
            for (const Polygon* poly : polygons) {
              auto points = exportPoints(*poly, scale);
              if (!points.empty()) addGradedBorder(*shape_, points, acc, in.ew, in.eh);
            }
            auto grey = nme::BitmapData::createGrey(in.ew, in.eh);
            grey->setData(std::as_bytes(std::span(acc)), nme::pfLuma);
            files::writeImage(*grey, path, "png");
            grey->dispose();
          } else {
            auto mask = nme::BitmapData::create(in.ew, in.eh, true, 0, nme::pfAlpha);
            for (const Polygon* poly : polygons) {
              auto points = exportPoints(*poly, scale);
              if (!points.empty()) drawBinary(*shape_, *mask, points, lineSeg, mode.value());
            }
            files::writeImage(*mask, path, "png");
            mask->dispose();
          }
        }
      }
      files::push(names, hostrt::makeString(name));
    } else if (mode == Export::ExpAABBDir) {
      for (const Polygon* poly : polygons) {
        const Polygon& stored = *poly;
        if (stored.size() < 2 || !stored[0] || !stored[1]) continue;  // no direction without two points
        const Bounds b(exportPoints(stored, scale));
        if (!boxes) boxes = hostrt::makeArray();
        files::push(boxes, files::record({{"h", hostrt::makeFloat(b.maxY - b.minY)},
                                          {"w", hostrt::makeFloat(b.maxX - b.minX)},
                                          {"cx", hostrt::makeFloat((b.minX + b.maxX) * 0.5)},
                                          {"cy", hostrt::makeFloat((b.minY + b.maxY) * 0.5)},
                                          {"id", hostrt::makeInt(boxId)},
                                          {"dir", hostrt::makeFloat(std::atan2(stored[1]->y - stored[0]->y,
                                                                               stored[1]->x - stored[0]->x))}}));
      }
      ++boxId;
    }

    if (lineSeg) {
      for (const Polygon* poly : polygons) {
        if (poly->size() != 2 || !(*poly)[0] || !(*poly)[1]) continue;
        const ExportPoint a = scale(*(*poly)[0]), b = scale(*(*poly)[1]);
        Dyn line = hostrt::makeArray();
        for (double v : {a.x, a.y, b.x, b.y}) files::push(line, hostrt::makeFloat(v));
        if (!lines) lines = hostrt::makeArray();
        files::push(lines, line);
      }
    }
  }

  Dyn out = hostrt::makeObject();
  if (boxes) files::addMember(out, "targetBoxes", boxes);
  if (lines) files::addMember(out, "targetLines", lines);
  files::addMember(out, "targetNames", names);
  files::addMember(out, "srcName", hostrt::makeString(in.imageName));
  return out;
}

}  // namespace pnd
