// The downloader's settings, paths and the request and cache steps every
// operation shares.
#include "pnd/nvcl/Downloader.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/io/AsciiText.h"
#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "pnd/nvcl/CoreGroup.h"
#include "pnd/nvcl/Providers.h"

namespace pnd::nvcl {

using corvane::io::trace;

namespace {

bool isWebUrl(const std::string& url) {
  const std::string lower = corvane::io::asciiLower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// A field that holds something other than a string gives none, so callers treat a wrong type like
// an absent value.
std::optional<std::string> textField(const hostrt::Dyn& record, std::string_view name) {
  if (auto* s = hostrt::as<hostrt::StringValue>(hostrt::getField(record, name))) return s->text;
  return std::nullopt;
}

// None means there is no regular file or it will not open. An existing empty file gives an empty
// string, which fetchText takes as a cache hit.
std::optional<std::string> readCacheFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace

// make_shared also gives the object the owner that `self` looks up before a background call.
std::shared_ptr<Downloader> Downloader::create(std::optional<std::string> cacheDir, std::optional<std::string> state) {
  CoreGroup::install();
  return std::make_shared<Downloader>(std::move(cacheDir), std::move(state));
}

Downloader::Downloader(std::optional<std::string> dir, std::optional<std::string> providerState)
    : state(std::move(providerState)) {
  const Provider& fallback = defaultProvider();
  propLike = std::string(kBoreholeFilter);
  WFS_VERSION = std::string(fallback.wfsVersion);
  WFS_URL = std::string(fallback.wfsUrl);
  NVCL_URL = std::string(fallback.nvclUrl);
  provider = std::string(fallback.key);
  cacheDir = std::move(dir);
  // The default endpoints are already in place, so a key that findProvider does not know replaces
  // `provider` alone. `state` keeps the caller's spelling: "WA" is looked up as "wa".
  if (state) {
    provider = corvane::io::asciiLower(*state);
    if (const Provider* p = findProvider(provider)) {
      WFS_URL = std::string(p->wfsUrl);
      NVCL_URL = std::string(p->nvclUrl);
      WFS_VERSION = std::string(p->wfsVersion);
      // A provider without a reference system leaves BOREHOLE_CRS unset.
      if (p->crs) BOREHOLE_CRS = std::string(*p->crs);
    }
  }
}

// A record that is not an object changes nothing. Otherwise all four fields are overwritten, even
// when the result is false, so a caller must not count on the old endpoints after a failure.
bool Downloader::fromData(const hostrt::Dyn& record) {
  if (!hostrt::as<hostrt::ObjectValue>(record)) return false;
  auto endpoint = [&](std::string_view name) {
    std::optional<std::string> url = textField(record, name);
    if (url && !isWebUrl(*url)) {
      trace("Refused endpoint (only http and https): " + *url);
      url.reset();
    }
    // The empty string stands for both a missing and a refused endpoint; the return line below
    // tests for it.
    return url.value_or("");
  };
  provider = textField(record, "provider").value_or("");
  WFS_URL = endpoint("wfs");
  NVCL_URL = endpoint("nvcl");
  WFS_VERSION = textField(record, "wfs_version").value_or("");
  return !WFS_URL.empty() && !NVCL_URL.empty();
}

// Uses the same keys as fromData, so the record can be read back. propLike, BOREHOLE_CRS and
// `state` are not written.
hostrt::Dyn Downloader::toData(hostrt::Dyn record) const {
  if (!record) record = hostrt::makeObject();
  hostrt::setField(record, "provider", hostrt::makeString(provider));
  hostrt::setField(record, "wfs", hostrt::makeString(WFS_URL));
  hostrt::setField(record, "nvcl", hostrt::makeString(NVCL_URL));
  hostrt::setField(record, "wfs_version", hostrt::makeString(WFS_VERSION));
  return record;
}

bool Downloader::makeHoleDir(const std::string& id) {
  const std::optional<std::string> folder = cacheFolder();
  const std::optional<std::string> hole = holeFolder(id);
  if (!folder || !hole) return false;
  std::error_code ec;
  const std::filesystem::path dir = *folder + "/" + *hole;
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::filesystem::create_directories(dir, ec);
  // create_directories reports false when the folder already exists, so success is judged by the
  // folder being there. Another thread making it first still counts as success.
  return std::filesystem::is_directory(dir, ec);
}

std::optional<std::string> Downloader::getDataPath(const pnd::Borehole& borehole, int tray) const {
  const std::optional<std::string> folder = cacheFolder();
  const std::optional<std::string> hole = holeFolder(borehole.id);
  if (!folder || !hole) return std::nullopt;
  return *folder + "/" + *hole + "/tray_" + fmtTray(tray) + ".pndi";
}

// Only builds the path. The folder may not exist yet; `keep` makes it when given the id.
std::optional<std::string> Downloader::holeFile(const std::string& id, const char* name) const {
  const std::optional<std::string> folder = cacheFolder();
  const std::optional<std::string> hole = holeFolder(id);
  if (!folder || !hole) return std::nullopt;
  return *folder + "/" + *hole + "/" + name;
}

// Throws for a downloader on the stack or in a unique pointer. The background forms capture the
// returned pointer, so the object outlives their thread.
std::shared_ptr<Downloader> Downloader::self(const char* operation) {
  std::shared_ptr<Downloader> me = weak_from_this().lock();
  if (!me) throw std::logic_error(std::string(operation) + " - the downloader must be held by a shared pointer");
  return me;
}

// Does not throw for a failed response but describes it in `failure`, which callers test before
// using `text`. Without a cache file it goes straight to the network.
Downloader::Text Downloader::fetchText(const std::optional<std::string>& cacheFile, const std::string& url,
                                      const corvane::http::Params& params, const std::string& announce) {
  if (cacheFile) {
    if (std::optional<std::string> cached = readCacheFile(*cacheFile)) {
      trace("cached:" + std::to_string(cached->size()));
      // `fresh` is false here, which stops the callers from writing the same bytes back to the
      // cache.
      return Text{std::move(*cached), false, *cacheFile, {}};
    }
  }
  if (!announce.empty()) trace(announce);
  trace("requesst..");
  corvane::http::Response response = client.get(url, params);
  trace("got..." + std::to_string(response.body.size()));
  const std::string full = corvane::http::withQuery(url, params);
  if (response.succeeded()) return Text{std::move(response.body), true, full, {}};
  trace("Error:" + full + " " + response.problem());
  // The body of a failed response is dropped, so an error page cannot be parsed or cached as data.
  return Text{{}, true, full, response.problem()};
}

// An empty id skips making a borehole folder, as for the borehole list, which lies directly in the
// cache folder. A failed write gives false instead of an exception, so the caller can still use
// the response it has fetched.
bool Downloader::keep(const std::optional<std::string>& file, std::string_view bytes, const std::string& id) {
  if (!file) return false;
  if (!id.empty() && !makeHoleDir(id)) return false;
  try {
    corvane::io::replaceFile(*file, bytes);
    return true;
  } catch (const std::exception& e) {
    trace(std::string("Error:") + e.what());
    return false;
  }
}

// Looks the borehole up by address. The map holds weak pointers, so it does not keep old lists
// alive, and an expired entry gives null just like an unknown address. The lock is needed because
// `remember` may run on a background thread.
NvclBoreholeRef Downloader::recordOf(const pnd::BoreholeRef& borehole) const {
  if (!borehole) return nullptr;
  std::lock_guard lock(recordsMutex_);
  auto it = records_.find(borehole.get());
  if (it == records_.end()) return nullptr;
  NvclBoreholeRef own = it->second.lock();
  // A record that has gone may have left its address to another borehole.
  return own && static_cast<const pnd::Borehole*>(own.get()) == borehole.get() ? own : nullptr;
}

}  // namespace pnd::nvcl
