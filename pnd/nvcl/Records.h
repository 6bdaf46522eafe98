#pragma once
// What the borehole client learns about a borehole from the NVCL services:
// the borehole itself, the summary of its image logs, and the depth range
// of each core tray.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pnd/dataset/Borehole.h"

namespace pnd::nvcl {

// The depth range of one tray (not the tray model's Range).
struct Range {
  double start = 0;
  double end = 0;
  // "Range(12.5...13.75)": part of each tray's display name.
  std::string toString() const;
};

// Tray ranges by tray (sample) number; a number no tray named stays empty.
using RangeList = std::vector<std::optional<Range>>;

// Which image logs the data services hold for a borehole.
struct BoreholeImages {
  std::string nvcl_id;
  int trayThumbs = 0;   // "Tray Thumbnail Images"
  int trayImages = 0;   // "Tray Images"
  int imageSlices = 0;  // "Imagery"
  int mosaics = 0;      // "Mosaic"
  std::string trayThumbId;
  std::string trayImageId;
  std::string imageId;
  std::string mosaicId;

  BoreholeImages() = default;
  explicit BoreholeImages(std::string id) : nvcl_id(std::move(id)) {}
  // "BoreholeImages(trays=<thumbs>,images=..,slices=..,mosaics=..)".
  std::string toString() const;
};

// One entry of a provider's borehole list (id and name are the dataset's
// view of it).  The image logs and tray ranges arrive later, possibly on a
// worker thread, so they are read and set under the borehole's own lock.
class Borehole : public pnd::Borehole {
 public:
  explicit Borehole(std::string id = {});

  std::optional<std::string> drillStartDate;  // as the service writes it
  double boreholeLength = 0;                  // metres
  double x = 0;                               // second number of the position
  double y = 0;                               // first number of the position
  double z = 0;                               // elevation

  std::optional<BoreholeImages> images() const;
  void setImages(BoreholeImages images);
  std::optional<RangeList> ranges() const;
  void setRanges(RangeList ranges);

  // A "POINT (a b)" text anywhere in `text`: y = a, x = b; else nothing.
  void setShape(std::string_view text);
  // Exactly two pieces separated by one blank: y = first, x = second.
  void setPos(std::string_view text);
  // z = the number, unless the text is empty.
  void setElevation(std::string_view text);
  // "Borehole(<id>,<x>,<y>)".
  std::string toString() const;

 private:
  mutable std::mutex mutex_;
  std::optional<BoreholeImages> images_;
  std::optional<RangeList> ranges_;
};
using NvclBoreholeRef = std::shared_ptr<Borehole>;

}  // namespace pnd::nvcl
