#pragma once
// What the dataset needs of the borehole imagery client: the borehole
// records of a survey provider, held by its downloader, and the group that
// shows one borehole's trays.  The client installs its own group through
// `Dataset::coreGroupFactory`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/nme/BitmapData.h"
#include "pnd/dataset/ItemInfo.h"

namespace pnd {

struct Borehole {
  std::string id;
  std::string name;
};
using BoreholeRef = std::shared_ptr<Borehole>;

class SourceInfo;

class Downloader {
 public:
  virtual ~Downloader() = default;
  // The provider's boreholes in list order; none until fetched.
  std::optional<std::vector<BoreholeRef>> boreholes;
  // The id of the first borehole of that name; the name itself when none.
  virtual std::string nameToId(const std::string& name) const;

  // --- tray images, as the image loaders ask for them ---------------------------
  // The folder that downloaded tray images are kept in; none: none are kept.
  std::optional<std::string> cacheDir;
  // `cacheDir` as the folder every cached file lies in: none also for an
  // empty name, which would put the files at the root of the file system.
  std::optional<std::string> cacheFolder() const;
  // The tray number zero-padded to six digits (longer numbers whole): the
  // last max(6, length - 6) characters of "000000" + the number.
  static std::string fmtTray(int tray);
  // The name of a borehole's folder in the cache.  The id comes from the
  // remote service: it names the folder as it is when made of letters,
  // digits, ".", "_" and "-" and not beginning with "."; otherwise every
  // other byte, and a leading ".", is written %XX, so no id reaches outside
  // its own folder or into another borehole's.  None for an empty id.
  static std::optional<std::string> holeFolder(const std::string& id);
  // cacheDir + "/" + holeFolder(the borehole's id) + "/tray_" +
  // fmtTray(tray) + ".jpg"; none without a cache folder or an id.
  std::optional<std::string> getImagePath(const Borehole& borehole, int tray) const;
  // The tray's image fetched on the calling thread; the response is written
  // to `cacheFile` when one is given; none when nothing could be decoded.
  // The bytes are decoded with `parser` receiving the JPEG marker segments.
  virtual nme::BitmapDataRef getTrayImage(const BoreholeRef& borehole, int tray,
                                          const std::optional<std::string>& cacheFile, nme::MarkerCallback parser);
  // As `getTrayImage`, the service's thumbnail of the tray.
  virtual nme::BitmapDataRef getTrayThumb(const BoreholeRef& borehole, int tray,
                                          const std::optional<std::string>& cacheFile);
  // A decoder callback that adds the tray markers of a decoded file's
  // comments to the source's label data; none when that data is loaded.
  virtual nme::MarkerCallback markerParser(SourceInfo& source);
};
using DownloaderRef = std::shared_ptr<Downloader>;

// What a borehole tray's source keeps in its `srcRef`: the record
// {"id": the borehole, "index": the tray number}.
struct TrayRef {
  BoreholeRef borehole;  // null when the record has no "id"
  int index = 0;
};
hostrt::Dyn makeTrayRef(const BoreholeRef& borehole, int index);
// The tray reference of a `srcRef`; none when it is not a record.
std::optional<TrayRef> readTrayRef(const hostrt::Dyn& srcRef);

// A group of one borehole's trays under `parent`.
using CoreGroupFactory = std::function<GroupRef(const DatasetRef& dataset, const GroupRef& parent,
                                                const BoreholeRef& borehole, const DownloaderRef& downloader)>;

}  // namespace pnd
