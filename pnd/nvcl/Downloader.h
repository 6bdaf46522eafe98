#pragma once
// The client of one survey provider's NVCL services: lists the provider's
// boreholes (its WFS endpoint), and fetches a borehole's image logs, tray
// depth ranges, tray photographs and thumbnails (its NVCL data services).
// XML responses and kept tray photographs are cached under `cacheDir`
// ("boreholes.xml", "<id>/images.xml", "<id>/depths.xml",
// "<id>/tray_NNNNNN.jpg"); a cached file is read instead of asking again.
//
// Only a complete 2xx response that parses and yields at least one record is
// cached; a failed request (transport, TLS, an error status, a refused
// redirect, the size limit) is traced with its URL and reason, assigns
// nothing and caches nothing.  Every cache file is written whole under a
// temporary name and renamed.  Every borehole the service lists is kept; its
// id names its cache folder through `holeFolder`, which escapes what could
// lead elsewhere.
//
// Requests block the calling thread; the Async forms run on a thread of
// their own and report on the main thread's queue.  Those need the
// downloader held by a shared pointer (`create`), which they keep alive
// until their report has run.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/http/Http.h"
#include "pnd/dataset/Borehole.h"
#include "pnd/nvcl/Records.h"

namespace pnd::nvcl {

class Downloader : public pnd::Downloader, public std::enable_shared_from_this<Downloader> {
 public:
  // The provider `state` (any case; none: "wa").  A key no provider has
  // keeps the "wa" endpoints with `provider` = the key.  `create` also makes
  // the client's borehole group the datasets' borehole-group factory.
  static std::shared_ptr<Downloader> create(std::optional<std::string> cacheDir, std::optional<std::string> state);
  Downloader(std::optional<std::string> cacheDir, std::optional<std::string> state);

  std::string provider;
  std::string WFS_URL;
  std::string NVCL_URL;
  std::string WFS_VERSION;
  std::string propLike;
  std::optional<std::string> BOREHOLE_CRS;
  std::optional<std::string> state;
  // The HTTP client of every request (its options: CA file, limits).
  corvane::http::Client client;

  void setCacheDir(std::optional<std::string> dir) { cacheDir = std::move(dir); }
  // Reads "provider", "wfs", "nvcl" and "wfs_version" (a missing one, or an
  // endpoint that is not http or https, sets none); true when both
  // endpoints are then set.
  bool fromData(const hostrt::Dyn& record);
  // Writes the four fields into `record` (a new record when null).
  hostrt::Dyn toData(hostrt::Dyn record = nullptr) const;

  // --- borehole list ---------------------------------------------------------
  // Blocking; stores the list in `boreholes`.  Raises when the response is
  // not well-formed XML, or when the request failed (leaving `boreholes`).
  std::vector<NvclBoreholeRef> getBoreholeList();
  // getBoreholeList on a new thread; then onResult(ok) on the main thread.
  void getBoreholeListAsync(std::function<void(bool ok)> onResult);
  // This downloader's record of a borehole the dataset hands back; null for
  // one it did not make.
  NvclBoreholeRef recordOf(const pnd::BoreholeRef& borehole) const;

  // --- per borehole ------------------------------------------------------------
  // Empty images when nothing could be read; raises for malformed XML.
  BoreholeImages getBoreholeImages(const std::string& id, bool withMosaic = false);
  // Ranges by tray number; empty when nothing could be read; raises for
  // malformed XML.
  RangeList getDepths(const BoreholeImages& images);
  // Fills the borehole's images and ranges (nothing when a request failed),
  // then calls onResult on this thread, failure or not.
  void getCoreListSync(const NvclBoreholeRef& borehole, std::function<void()> onResult);
  // The same on a new thread; onResult runs on the main thread.
  void getCoreListAsync(const NvclBoreholeRef& borehole, std::function<void()> onResult);

  // --- images --------------------------------------------------------------------
  // NVCL_URL + path with "logid" and, for sampleNo >= 0, "sampleno".  The
  // bytes are decoded with onMarker seeing the JPEG marker segments; when
  // they decode and `file` is given, they are kept there.  None when the
  // request failed or the bytes are no image.
  nme::BitmapDataRef getImage(const std::string& path, const std::string& logId, int sampleNo = -1,
                              const std::optional<std::string>& file = std::nullopt,
                              nme::MarkerCallback onMarker = nullptr);
  // The full photograph (thumbnail) of tray number `tray`, its image logs
  // fetched into the borehole's `images` on first need; none without them.
  nme::BitmapDataRef getTrayImage(const NvclBoreholeRef& borehole, int tray, const std::optional<std::string>& file,
                                  nme::MarkerCallback onMarker);
  nme::BitmapDataRef getTrayThumb(const NvclBoreholeRef& borehole, int tray, const std::optional<std::string>& file);
  // The dataset's view of a borehole: this downloader's record of it (a
  // transient one for a borehole it did not list).
  nme::BitmapDataRef getTrayImage(const pnd::BoreholeRef& borehole, int tray, const std::optional<std::string>& file,
                                  nme::MarkerCallback onMarker) override;
  nme::BitmapDataRef getTrayThumb(const pnd::BoreholeRef& borehole, int tray,
                                  const std::optional<std::string>& file) override;

  // --- tray markers ------------------------------------------------------------
  // The polygon type of the core rows a tray photograph's comment lays out
  // (the tray model's row type).
  static constexpr int coreRectType = 1;
  // A decoder callback that reads the row layout from the photograph's
  // comment segment into fresh label data for `item`; none when the item
  // already holds label data.
  nme::MarkerCallback markerParser(pnd::SourceInfo& item) override;

  // --- paths ---------------------------------------------------------------------
  // fmtTray (the tray number in six digits) is the dataset's downloader's.
  // Makes sure the borehole's folder (cacheDir/holeFolder(id)) exists;
  // false without a cache folder or an id, or when it cannot be made.
  bool makeHoleDir(const std::string& id);
  // cacheDir/holeFolder(id)/tray_NNNNNN.pndi; none without a cache folder
  // or an id.
  std::optional<std::string> getDataPath(const pnd::Borehole& borehole, int tray) const;

 private:
  struct Text {
    std::string text;
    bool fresh = false;  // from the network, not the cache
    std::string source;  // the URL or the cache file, for messages
    std::string failure;  // why the request failed; empty when it did not
  };
  // The cached text, else the response (traced with its URL and reason
  // when the request failed).
  Text fetchText(const std::optional<std::string>& cacheFile, const std::string& url,
                                const corvane::http::Params& params, const std::string& announce = {});
  std::optional<std::string> holeFile(const std::string& id, const char* name) const;
  // Writes a cache file (making the borehole's folder when `id` is given);
  // a failure is traced.
  bool keep(const std::optional<std::string>& file, std::string_view bytes, const std::string& id);
  void remember(const std::vector<NvclBoreholeRef>& list);
  std::optional<BoreholeImages> fetchImages(const std::string& id, bool withMosaic);
  std::optional<RangeList> fetchDepths(const BoreholeImages& images);
  // The borehole's image logs, fetched and kept on first need; none when
  // they could not be fetched.
  std::optional<BoreholeImages> trayImages(const NvclBoreholeRef& borehole);
  NvclBoreholeRef ownRecord(const pnd::BoreholeRef& borehole) const;
  // Makes the borehole's folder when `file` is the tray's own image path.
  void prepareTrayFile(const pnd::Borehole& borehole, int tray, const std::optional<std::string>& file);
  std::shared_ptr<Downloader> self(const char* operation);

  mutable std::mutex recordsMutex_;
  std::map<const pnd::Borehole*, std::weak_ptr<Borehole>> records_;
};

}  // namespace pnd::nvcl
