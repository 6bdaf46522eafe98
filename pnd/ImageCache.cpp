#include "pnd/ImageCache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/io/Trace.h"
#include "platform/nme/Storage.h"
#include "platform/nme/Sys.h"
#include "pnd/PrivateFolder.h"

namespace pnd {

namespace {

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The image path for a trace line; a source that cannot name it is still traced.
std::string pathForTrace(const CacheSource& source) {
  try {
    return source.getImagePath();
  } catch (...) {
    return "(no image path)";
  }
}

}  // namespace

ImageCache::Platform ImageCache::Platform::system() {
  Platform p;
  p.getEnv = [](const std::string& name) { return nme::Sys::getEnv(name); };
  p.storageFolder = [] { return nme::File::applicationStorageDirectory().nativePath; };
  p.packageId = [] { return nme::packageIdentity().packageId; };
  p.postToMain = [](nme::Job job) { nme::runOnMainThread(std::move(job)); };
  p.makeFolder = [](const std::string& path) { makePrivateFolder(path); };
  p.sleep = [](double seconds) { nme::Sys::sleep(seconds); };
  return p;
}

std::shared_ptr<ImageCache> ImageCache::create(Platform platform) {
  return std::shared_ptr<ImageCache>(new ImageCache(std::move(platform)));
}

ImageCache::Lock::Lock(ImageCache& cache) : cache_(cache) {
  cache_.mutex_.lock();
  if (cache_.lockDepth_++ == 0) cache_.lockHolder_.store(std::this_thread::get_id());
}

ImageCache::Lock::~Lock() {
  if (--cache_.lockDepth_ == 0) cache_.lockHolder_.store(std::thread::id());
  cache_.mutex_.unlock();
}

// ---- default cache folder

std::string ImageCache::getDefaultCacheDir() {
  if (cacheDirFound_.load(std::memory_order_acquire)) return cacheDir_;
  std::lock_guard<std::mutex> lock(cacheDirMutex_);
  if (!cacheDirFound_.load(std::memory_order_relaxed)) {
    std::optional<std::string> found = searchCacheDir();
    if (!found) throw std::runtime_error("Could not create cache directory");
    cacheDir_ = std::move(*found);
    cacheDirFound_.store(true, std::memory_order_release);
  }
  return cacheDir_;
}

std::optional<std::string> ImageCache::searchCacheDir() {
  constexpr int storageCandidate = 3;
  for (int i = 0; i < 5; ++i) {
    try {
      std::optional<std::string> base;
      switch (i) {
        case 0: base = platform_.getEnv("TEMP"); break;
        case 1: base = platform_.getEnv("TMP"); break;
        case 2: base = platform_.getEnv("LOCALAPPDATA"); break;
        case storageCandidate: base = platform_.storageFolder(); break;
        default: base = "."; break;
      }
      if (!base || !isFolder(*base)) continue;
      std::string dir = *base;
      if (i != storageCandidate) {
        dir += "/" + platform_.packageId();
        platform_.makeFolder(dir);
      }
      dir += "/cache";
      platform_.makeFolder(dir);
      return dir;
    } catch (...) {
      // A candidate that fails on the way is skipped silently.
    }
  }
  return std::nullopt;
}

// ---- full images

void ImageCache::preload(const std::vector<CacheSourceRef>* sources) {
  // The paths first: a source that cannot name its image changes nothing.
  // Their files are looked at before the lock, which never waits on the disk.
  std::vector<std::string> paths;
  std::vector<FileStamp> stamps;
  if (sources)
    for (const CacheSourceRef& source : *sources) {
      paths.push_back(source ? source->getImagePath() : std::string());
      stamps.push_back(FileStamp::of(paths.back()));
    }
  // Images left out are freed after the lock is let go (declared before it).
  std::optional<std::unordered_map<std::string, Kept>> dropped;
  Lock lock(*this);
  dropped = std::exchange(preloadCache_, std::nullopt);
  if (!sources) return;
  preloadCache_.emplace();
  preloadJobs_.reset();
  preloadWindow_.clear();
  for (size_t i = 0; i < sources->size(); ++i) {
    const CacheSourceRef& source = (*sources)[i];
    if (!source) continue;
    const std::string& path = paths[i];
    preloadWindow_.insert(path);
    if (dropped) {
      auto old = dropped->find(path);
      if (old != dropped->end() && old->second.stamp == stamps[i]) {
        preloadCache_->emplace(path, old->second);
        continue;
      }
    }
    if (!preloadJobs_) preloadJobs_.emplace();
    preloadJobs_->push_back(source);
  }
  if (preloadJobs_) pingMainLoop("preload");
}

nme::BitmapDataRef ImageCache::loadImageSync(CacheSource& source) {
  std::string path = source.getImagePath();
  auto cached = [&]() -> std::optional<nme::BitmapDataRef> {
    const FileStamp now = FileStamp::of(path);
    Lock lock(*this);
    if (preloadCache_) {
      auto it = preloadCache_->find(path);
      if (it != preloadCache_->end() && it->second.stamp == now) return it->second.image;
    }
    return std::nullopt;
  };
  if (auto hit = cached()) return *hit;
  // One load of a path at a time: a thread loading it now (the loader's
  // preload of the next image, an export worker) is waited for, then this
  // thread claims the path.
  {
    std::unique_lock<std::mutex> loading(loadingMutex_);
    loadingEnded_.wait(loading, [&] { return !loading_.contains(path); });
    loading_.insert(path);
  }
  struct Ended {
    ImageCache& cache;
    const std::string& path;
    ~Ended() {
      {
        std::lock_guard<std::mutex> loading(cache.loadingMutex_);
        cache.loading_.erase(path);
      }
      cache.loadingEnded_.notify_all();
    }
  } ended{*this, path};
  // Looked at again once the path is ours: a load that ended between the
  // first look and the claim stored its image before it let the path go.
  // (Not found when the cache was switched off meanwhile: then it is read.)
  if (auto hit = cached()) return *hit;
  // Taken before the read: a change while it runs is seen next time.
  const FileStamp stamp = FileStamp::of(path);
  nme::BitmapDataRef image;
  try {
    image = source.loadImage(0, 0, ScaleMode::Oversize);
  } catch (...) {
    corvane::io::trace("Could not load image " + path + ": " + describe(std::current_exception()));
  }
  Kept replaced;  // a store made meanwhile; freed after the lock
  Lock lock(*this);
  if (!preloadCache_) preloadCache_.emplace();
  replaced = std::exchange((*preloadCache_)[path], Kept{image, stamp});
  if (preloadJobs_) {
    auto job = std::find_if(preloadJobs_->begin(), preloadJobs_->end(),
                            [&](const CacheSourceRef& s) { return s.get() == &source; });
    if (job != preloadJobs_->end()) preloadJobs_->erase(job);
  }
  return image;
}

void ImageCache::release(const std::string& imagePath, nme::BitmapDataRef& bitmap) {
  nme::BitmapDataRef dropped;  // freed after the lock, when it was the last holder
  {
    Lock lock(*this);
    if (preloadCache_ && !preloadWindow_.contains(imagePath)) {
      auto it = preloadCache_->find(imagePath);
      if (it != preloadCache_->end()) {
        dropped = std::move(it->second.image);
        preloadCache_->erase(it);
      }
    }
  }
  bitmap.reset();
}

nme::BitmapDataRef ImageCache::load(CacheSource& source) { return source.loadImage(0, 0, ScaleMode::Oversize); }

// ---- thumbnail requests

void ImageCache::pause() { paused_.store(true); }

void ImageCache::resume() {
  paused_.store(false);
  pingMainLoop("resume");
}

void ImageCache::loadAsync(CacheSourceRef source) {
  try {
    Lock lock(*this);
    loadAsyncLocked(lock, std::move(source));
  } catch (...) {
    corvane::io::trace("Could not queue a thumbnail: " + describe(std::current_exception()));
  }
}

void ImageCache::loadAsyncLocked(const Lock&, CacheSourceRef source) {
  queue_.add(std::move(source));
  if (!paused_.load()) pingMainLoop("loadlocked");
}

void ImageCache::removeAsync(const CacheSource* source) {
  Lock lock(*this);
  queue_.remove(source);
}

void ImageCache::pingMainLoop(std::string_view) {
  noteProbe(&Probe::pings);
  bool made = false;
  std::call_once(loaderOnce_, [&] {
    std::shared_ptr<ImageCache> self = shared_from_this();
    loader_ = nme::Thread::create([self] { self->mainLoop(); });
    loaderMade_.store(true, std::memory_order_release);
    made = true;
  });
  // A new loop looks for work at once; a running one gets one wake-up.
  if (!made && loader_) sendWakeUp();
}

void ImageCache::sendWakeUp() {
  noteProbe(&Probe::wakeUpsSent);
  loader_->sendMessage(std::any{});
}

void ImageCache::stop() {
  keepAlive_.store(false);
  std::call_once(loaderOnce_, [] {});  // no loader is made from now on
  if (!loader_) return;
  sendWakeUp();
  dead_.wait(false);
}

// ---- the loader thread

void ImageCache::mainLoop() {
  noteProbe(&Probe::loops);
  while (keepAlive_.load()) {
    if (paused_.load()) {
      noteProbe(&Probe::pausedTurns);
      platform_.sleep(pausedPoll);
      continue;
    }
    Work work = takeWork();
    if (work.preloadJob) {
      try {
        loadImageSync(*work.preloadJob);  // stores the image; load failures are cached as null
      } catch (...) {
        corvane::io::trace("Could not preload " + pathForTrace(*work.preloadJob) + ": " +
                           describe(std::current_exception()));
      }
      continue;
    }
    if (work.source) {
      serveThumbnail(work);
      continue;
    }
    noteProbe(&Probe::idleWaits);
    nme::Thread::readMessage(true);
    noteProbe(&Probe::wakeUpsRead);
  }
  dead_.store(true);
  dead_.notify_all();
}

ImageCache::Work ImageCache::takeWork() {
  noteProbe(&Probe::scans);
  Lock lock(*this);
  Work work;
  if (preloadJobs_ && !preloadJobs_->empty()) {
    work.preloadJob = std::move(preloadJobs_->front());
    preloadJobs_->pop_front();
    return work;
  }
  // Requests whose source has lost its thumbnail (closed meanwhile) are
  // dropped here; the next one is looked for in the same scan's place.
  while (std::optional<size_t> chosen = queue_.choose(priorityLimit)) {
    CacheSourceRef source = queue_.take(*chosen);
    if (ThumbnailRef thumb = source->thumb()) {
      work.source = std::move(source);
      work.width = thumb->width();
      work.height = thumb->height();
      break;
    }
  }
  return work;
}

void ImageCache::serveThumbnail(const Work& work) {
  const CacheSourceRef& source = work.source;
  try {
    nme::BitmapDataRef bitmap = source->loadImage(work.width, work.height, ScaleMode::Crop);
    DataRef data;
    if (source->get_status() == CacheSource::StatusUnknown) data = source->loadNewData();
    if (!bitmap) return;  // the thumbnail stays blank; the label data read is dropped
    platform_.postToMain([self = shared_from_this(), source, bitmap, data] {
      source->setHeaderData(data);
      source->setThumb(bitmap);
      bitmap->dispose();
      if (self->onUpdate) self->onUpdate();
    });
  } catch (...) {
    corvane::io::trace("Could not load thumbnail " + pathForTrace(*source) + ": " +
                       describe(std::current_exception()));
  }
}

// ---- inspection

void ImageCache::noteProbe(uint64_t Probe::*counter) {
  {
    std::lock_guard<std::mutex> lock(probeMutex_);
    ++(probe_.*counter);
  }
  probeChanged_.notify_all();
}

ImageCache::Probe ImageCache::probe() {
  std::lock_guard<std::mutex> lock(probeMutex_);
  return probe_;
}

bool ImageCache::waitForProbe(const std::function<bool(const Probe&)>& ready, double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(probeMutex_);
  return probeChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                [&] { return ready(probe_); });
}

size_t ImageCache::pendingWakeUps() { return hasLoader() ? loader_->pendingMessages() : 0; }

size_t ImageCache::queuedRequests() {
  Lock lock(*this);
  return queue_.size();
}

std::vector<CacheSourceRef> ImageCache::queuedSources() {
  Lock lock(*this);
  return queue_.pending();
}

size_t ImageCache::pendingPreloadJobs() {
  Lock lock(*this);
  return preloadJobs_ ? preloadJobs_->size() : 0;
}

std::optional<std::vector<std::string>> ImageCache::cachedPaths() {
  Lock lock(*this);
  if (!preloadCache_) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& [path, kept] : *preloadCache_) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::optional<nme::BitmapDataRef> ImageCache::cachedImage(const std::string& path) {
  Lock lock(*this);
  if (!preloadCache_) return std::nullopt;
  auto it = preloadCache_->find(path);
  if (it == preloadCache_->end()) return std::nullopt;
  return it->second.image;
}

}  // namespace pnd
