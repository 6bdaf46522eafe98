// The borehole list, a borehole's image logs and tray depths, and the
// background forms.
#include <stdexcept>

#include "platform/io/Trace.h"
#include "platform/nme/Failure.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Thread.h"
#include "pnd/nvcl/BoreholeXml.h"
#include "pnd/nvcl/Downloader.h"

namespace pnd::nvcl {

using corvane::io::trace;
using corvane::xml::Document;
using corvane::xml::Element;

namespace {

// Adds the operation and the URL or cache file to the parser's message, so a damaged cache file
// can be told from a bad response.
Document parseResponse(const char* operation, const std::string& text, const std::string& source) {
  try {
    return Document::parse(text);
  } catch (const corvane::xml::XmlError& e) {
    throw std::runtime_error(std::string(operation) + " - bad XML from " + source + ": " + e.what());
  }
}

}  // namespace

// Dropping expired entries first keeps the map from growing with each new list. A new borehole at
// a reused address overwrites what was stored there.
void Downloader::remember(const std::vector<NvclBoreholeRef>& list) {
  std::lock_guard lock(recordsMutex_);
  std::erase_if(records_, [](const auto& entry) { return entry.second.expired(); });
  for (const NvclBoreholeRef& b : list) records_[b.get()] = b;
}

std::vector<NvclBoreholeRef> Downloader::getBoreholeList() {
  const std::optional<std::string> folder = cacheFolder();
  const std::optional<std::string> cacheFile =
      folder ? std::optional<std::string>(*folder + "/boreholes.xml") : std::nullopt;
  const corvane::http::Params params{{"service", "WFS"},
                                     {"version", WFS_VERSION},
                                     {"request", "GetFeature"},
                                     {"filter", propLike},
                                     {"typename", "gsmlp:BoreholeView"}};
  const Text response = fetchText(cacheFile, WFS_URL, params);
  // Thrown before anything is assigned, so the earlier `boreholes` and records stay in place.
  // Malformed XML below leaves them untouched in the same way.
  if (!response.failure.empty())
    throw std::runtime_error("getBoreholeList - no borehole list from " + WFS_URL + ": " + response.failure);
  const Document doc = parseResponse("getBoreholeList", response.text, response.source);

  std::vector<NvclBoreholeRef> result;
  for (const Element& member : doc.root().children()) {
    const std::string name = member.name();
    // WFS 2.0 wraps features in wfs:member, GML 3.1 in gml:featureMembers, which can hold many at
    // once. The inner loop serves both.
    if (name != "wfs:member" && name != "gml:featureMembers") continue;
    for (const Element& view : member.children()) {
      if (view.name() != "gsmlp:BoreholeView") continue;
      // One unreadable view is traced and skipped; the rest of the list survives.
      try {
        result.push_back(parseBoreholeView(view));
      } catch (const std::exception& e) {
        trace(std::string("Error:") + e.what());
      }
    }
  }
  // An empty list is not stored, so the next call asks the service again.
  if (response.fresh && !result.empty()) keep(cacheFile, response.text, "");
  remember(result);
  // `boreholes` and the returned list share the same objects. recordOf depends on this, since it
  // finds a record by its address.
  boreholes = std::vector<pnd::BoreholeRef>(result.begin(), result.end());
  trace("count:" + std::to_string(result.size()));
  return result;
}

void Downloader::getBoreholeListAsync(std::function<void(bool)> onResult) {
  // Both checks run on the caller's thread, so misuse raises there and no thread is started.
  if (!onResult) throw std::invalid_argument("getBoreholeListAsync - no result callback");
  std::shared_ptr<Downloader> me = self("getBoreholeListAsync");
  nme::Thread::create([me, onResult = std::move(onResult)] {
    bool ok = true;
    try {
      me->getBoreholeList();
    } catch (...) {
      // Catches everything, so no exception leaves the thread function and the callback still
      // hears of the failure through `ok`.
      trace("Error:" + nme::failureText(std::current_exception()));
      ok = false;
    }
    nme::runOnMainThread([me, onResult, ok] { onResult(ok); });
  });
}

// Has three outcomes: none when the request failed, images without logs when the response lists
// none, and an exception for malformed XML. getCoreListSync relies on the difference to leave a
// borehole untouched after a failed request.
std::optional<BoreholeImages> Downloader::fetchImages(const std::string& id, bool withMosaic) {
  const std::optional<std::string> cacheFile = holeFile(id, "images.xml");
  corvane::http::Params params{{"holeidentifier", id}};
  if (withMosaic) params.emplace_back("mosaicsvc", "yes");
  const Text response = fetchText(cacheFile, NVCL_URL + "getDatasetCollection.html", params, "Get id:" + id);
  if (!response.failure.empty()) return std::nullopt;
  if (!response.text.empty()) {
    const Document doc = parseResponse("getBoreholeImages", response.text, response.source);
    for (const Element& dataset : doc.root().children()) {
      if (dataset.name() != "Dataset") continue;
      if (Element logs = dataset.child("ImageLogs")) {
        // The first Dataset with ImageLogs wins and later ones are not read. The response is
        // cached only on this path, so one without logs is requested again next time.
        BoreholeImages images = getLogCounts(id, logs);
        if (response.fresh) keep(cacheFile, response.text, id);
        return images;
      }
    }
  }
  trace(std::string("Bad xml data ") + (cacheFile ? "true" : "false"));
  return BoreholeImages(id);
}

// Folds a failed request into the same empty images as a response without logs.
BoreholeImages Downloader::getBoreholeImages(const std::string& id, bool withMosaic) {
  return fetchImages(id, withMosaic).value_or(BoreholeImages(id));
}

// The request uses the tray image log id, so the image logs must be fetched first. None means a
// failed request; an empty list means the response held no usable trays.
std::optional<RangeList> Downloader::fetchDepths(const BoreholeImages& images) {
  const std::optional<std::string> cacheFile = holeFile(images.nvcl_id, "depths.xml");
  const Text response = fetchText(cacheFile, NVCL_URL + "/getImageTrayDepth.html", {{"logid", images.trayImageId}});
  if (!response.failure.empty()) return std::nullopt;
  RangeList ranges;
  if (!response.text.empty()) {
    const Document doc = parseResponse("getDepths", response.text, response.source);
    for (const Element& tray : doc.root().children())
      if (tray.name() == "ImageTray") readImageTray(tray, ranges);
  }
  if (response.fresh && !ranges.empty()) keep(cacheFile, response.text, images.nvcl_id);
  return ranges;
}

RangeList Downloader::getDepths(const BoreholeImages& images) { return fetchDepths(images).value_or(RangeList{}); }

void Downloader::getCoreListSync(const NvclBoreholeRef& borehole, std::function<void()> onResult) {
  try {
    if (!borehole) throw std::invalid_argument("getCoreListSync - no borehole");
    if (std::optional<BoreholeImages> images = fetchImages(borehole->id, false)) {
      borehole->setImages(*images);
      // The images are already set at this point, so they stay on the borehole even when the
      // depths fail.
      if (std::optional<RangeList> ranges = fetchDepths(*images)) borehole->setRanges(std::move(*ranges));
    }
  } catch (...) {
    trace("Error:" + nme::failureText(std::current_exception()));
  }
  // Stands outside the try block, so it also runs after a failure, and an exception from the
  // callback itself reaches the caller.
  if (onResult) onResult();
}

void Downloader::getCoreListAsync(const NvclBoreholeRef& borehole, std::function<void()> onResult) {
  if (!onResult) throw std::invalid_argument("getCoreListAsync - no result callback");
  std::shared_ptr<Downloader> me = self("getCoreListAsync");
  nme::Thread::create([me, borehole, onResult = std::move(onResult)] {
    // getCoreListSync calls the inner callback on the worker thread, failure or not. That callback
    // only queues the real one for the main thread.
    me->getCoreListSync(borehole, [me, onResult] { nme::runOnMainThread([me, onResult] { onResult(); }); });
  });
}

}  // namespace pnd::nvcl
