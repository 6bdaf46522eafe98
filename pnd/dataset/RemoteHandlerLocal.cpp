// The dataset's loader: the local image cache (one JPEG per derived image,
// named by an MD5 digest of the image name and size) and the borehole-image
// downloader.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "pnd/dataset/FolderLevels.h"
#include "pnd/dataset/Md5.h"
#include "pnd/dataset/RemoteHandler.h"
#include "pnd/dataset/SourceInfo.h"

namespace pnd {

namespace fs = std::filesystem;
using corvane::io::trace;
using nme::BitmapData;
using nme::BitmapDataRef;

namespace {

// Requests narrower than this use the downloader's thumbnails.
constexpr int kThumbLimit = 800;

bool isThumbWidth(int width) { return width > 0 && width < kThumbLimit; }

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Whether `path` names something inside `dir`, by their text alone.
bool staysInside(const std::string& path, const std::string& dir) {
  if (path.find('\0') != std::string::npos) return false;
  const fs::path rel = fs::path(path).lexically_normal().lexically_relative(fs::path(dir).lexically_normal());
  return !rel.empty() && rel.is_relative() && *rel.begin() != "..";
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether the photograph at `image` changed after the cache file was
// written: the file then shows an older picture under the same name and
// size.  Its contents changed when it was written (its modification time),
// and the file under the name changed when it was renamed there or copied
// in with its times kept (its status-change time, which the system sets
// from its own clock).  Unknown times (a file gone, an error) count as not
// newer, and so does a time still to come (a camera's clock ahead), after
// which every copy would be older.
bool changedAfter(const std::string& image, const std::string& cacheFile) {
  struct stat photo {}, copy {};
  if (::stat(image.c_str(), &photo) != 0 || ::stat(cacheFile.c_str(), &copy) != 0) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (const timespec& changed : {photo.st_mtim, photo.st_ctim})
    if (!later(changed, now) && later(changed, copy.st_mtim)) return true;
  return false;
}

}  // namespace

RemoteHandlerLocal::RemoteHandlerLocal(std::string baseDir, const std::optional<std::string>& cacheDirName,
                                       DownloaderRef downloader)
    : cacheDirName_(cacheDirName), baseDir_(std::move(baseDir)), downloader_(std::move(downloader)) {
  // As the dataset places its cache folder: beside the catalog, or in the
  // current folder when the base folder is empty (never at the root).
  if (cacheDirName) localCache_ = baseDir_.empty() ? *cacheDirName : baseDir_ + "/" + *cacheDirName;
}

ImageLoaderRef RemoteHandlerLocal::make(const std::string& baseDir, const std::optional<std::string>& cacheDirName,
                                        const DownloaderRef& downloader) {
  return std::make_shared<RemoteHandlerLocal>(baseDir, cacheDirName, downloader);
}

std::optional<std::string> RemoteHandlerLocal::getCacheName(const SourceInfo& source, int width, int height) const {
  // Without an image name every nameless source would share one file.
  if (!localCache_ || !source.imageName) return std::nullopt;
  const std::string digest =
      md5Hex(*source.imageName + ":" + std::to_string(width) + ":" + std::to_string(height));
  return *localCache_ + "/" + digest.substr(0, 2) + "/" + digest.substr(2) + ".jpg";
}

BitmapDataRef RemoteHandlerLocal::tryLoadThumb(SourceInfo& source, int width, int height) {
  return isThumbWidth(width) && downloader_ ? tryLoad(source, width, height) : nullptr;
}

BitmapDataRef RemoteHandlerLocal::tryLoad(SourceInfo& source, int width, int height) {
  std::optional<std::string> name = getCacheName(source, width, height);
  // A photograph replaced since (edited, turned, exported again under its
  // name): the kept copy is gone, so what the view shows, the thumbnails and
  // what the networks see stay one picture; the next stash writes it anew.
  if (name && fileExists(*name) && !(downloader_ && hostrt::as<hostrt::ObjectValue>(source.srcRef)) &&
      changedAfter(source.getImagePath(), *name)) {
    std::error_code ec;
    fs::remove(*name, ec);
    trace("Removed outdated cache file " + *name);
  }
  if (name && fileExists(*name)) {
    std::string error;
    if (BitmapDataRef b = decodeFile(*name, nullptr, &error)) return b;
    // Damaged outside the program (files are only ever renamed in whole):
    // gone, so the next stash writes it again.
    std::error_code ec;
    fs::remove(*name, ec);
    trace("Removed damaged cache file " + *name + ": " + error);
  }
  if (downloader_) {
    std::optional<TrayRef> ref = readTrayRef(source.srcRef);
    if (ref && ref->borehole) {
      if (isThumbWidth(width)) return downloader_->getTrayThumb(ref->borehole, ref->index, std::nullopt);
      return downloader_->getTrayImage(ref->borehole, ref->index, std::nullopt, nullptr);
    }
  }
  return nullptr;
}

std::optional<std::string> RemoteHandlerLocal::trayImagePath(const Borehole& borehole, int tray) const {
  std::optional<std::string> path = downloader_->getImagePath(borehole, tray);
  if (path && !staysInside(*path, downloader_->cacheFolder().value_or(""))) {
    trace("Refused tray image path outside the download folder: " + *path);
    return std::nullopt;
  }
  return path;
}

BitmapDataRef RemoteHandlerLocal::tryLoadFull(SourceInfo& source) {
  if (downloader_ && hostrt::as<hostrt::ObjectValue>(source.srcRef)) {
    source.checkLoadDataAsync();
    std::optional<TrayRef> ref = readTrayRef(source.srcRef);
    if (ref && ref->borehole) {
      const std::optional<std::string> path = trayImagePath(*ref->borehole, ref->index);
      if (path && !path->empty() && fileExists(*path)) {
        try {
          if (BitmapDataRef b = decodeFile(*path, downloader_->markerParser(source))) return b;
        } catch (const std::exception&) {
          // A damaged file or marker text: fetched again below.
        }
      }
      trace(" try download.. (" + path.value_or("null") + ")");
      return downloader_->getTrayImage(ref->borehole, ref->index, path, downloader_->markerParser(source));
    }
  }
  return RemoteHandler::tryLoadFull(source);
}

void RemoteHandlerLocal::stashImage(SourceInfo& source, const BitmapData& bitmap) {
  const std::optional<std::string> name = getCacheName(source, bitmap.width(), bitmap.height());
  if (!name || fileExists(*name)) return;
  // The cache folder and its digest level are made inside the dataset's
  // folder only while that folder exists: a dataset folder deleted or moved
  // meanwhile (or a drive taken out, leaving its mount point) gets no stray
  // folder back, and the copy is passed over as one that cannot be written.
  const std::string levels = *cacheDirName_ + "/" + fs::path(*name).parent_path().filename().string();
  if (!makeLevelsBelow(baseDir_, levels)) return;
  try {
    const nme::ByteArray bytes = bitmap.encode("jpg", 0.95);
    // Whole or not at all: a name once written is never written again, and
    // a reader on another thread sees nothing or the whole file.  The file
    // is synced before its rename; the folder is not (a name lost in a crash
    // only has the copy made again), which halves the waits on the disk of a
    // cold thumbnail's five copies.
    corvane::io::replaceFile(*name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.length()),
                             {.syncFolder = false});
  } catch (const std::exception&) {
    // A cache that cannot be written costs only speed.
  }
}

}  // namespace pnd
