// The image cache behind `BitmapManager`: full images of the sources around
// the open image, thumbnails filled by one loader thread in the order of the
// browser's priorities, and the default cache folder.
//
// One instance serves the program (`BitmapManager`); tests make their own
// with their own platform collaborators and end each with `stop`.
//
// Threads.  `mutex_` guards the request list, the preload jobs, the image map
// and the preload window, and is held only for list and map work: loads and
// label reads run unlocked, so no thread waits on another's disk work.  The
// loader thread is made once, behind a once-guard of its own (callers ping
// with and without the lock).  The hand-over of a loaded thumbnail
// (`setHeaderData`, `setThumb`, disposing the loaded bitmap, `onUpdate`)
// runs as a job on the main thread.  The loader holds the cache and the
// source it serves by shared ownership until its work and hand-over are done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Thread.h"
#include "pnd/CacheSource.h"
#include "pnd/FileStamp.h"
#include "pnd/ThumbnailRequests.h"

namespace pnd {

class ImageCache : public std::enable_shared_from_this<ImageCache> {
 public:
  // What the cache uses of the platform; `system()` gives the real ones.
  struct Platform {
    std::function<std::optional<std::string>(const std::string& name)> getEnv;
    // The application's storage folder; may throw when none is known.
    std::function<std::string()> storageFolder;
    std::function<std::string()> packageId;
    std::function<void(nme::Job job)> postToMain;
    // Makes sure a folder exists and only this user can write it; throws otherwise.
    std::function<void(const std::string& path)> makeFolder;
    // The loader's wait between two looks at the pause flag.
    std::function<void(double seconds)> sleep;

    static Platform system();
  };

  // Thumbnails of sources whose priority is not below this are never loaded.
  static constexpr double priorityLimit = 50.0;
  // The loader's polling interval while paused.
  static constexpr double pausedPoll = 0.1;

  static std::shared_ptr<ImageCache> create(Platform platform = Platform::system());
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Called on the main thread after each thumbnail hand-over (the shell's
  // redraw request).  Main thread only.
  std::function<void()> onUpdate;

  // ---- default cache folder
  // The per-user cache folder, searched once per run: TEMP, TMP and
  // LOCALAPPDATA followed by the package identifier, the storage folder, then
  // ".", each with "/cache"; the package and cache levels are made
  // owner-only, and a candidate whose levels are not private is skipped.
  // Throws "Could not create cache directory" when none qualifies; a later
  // call searches again.
  std::string getDefaultCacheDir();

  // ---- full images
  // Main thread.  Keeps the images of these sources and drops the rest; the
  // missing ones, and those whose file changed since, become jobs for the loader.  Null: the cache is switched off
  // (it returns with the next synchronous load); pending jobs stay.
  void preload(const std::vector<CacheSourceRef>* sources);
  // The source's full image, from the cache or loaded on the caller's thread
  // and then cached (a failed load is cached as null).  A kept image whose
  // file changed since its read began is read again.  An image another
  // thread is loading right now (the loader's preload of the next image)
  // is waited for rather than decoded twice.  Any thread.
  nme::BitmapDataRef loadImageSync(CacheSource& source);
  // A caller is done with an image that `loadImageSync` gave it: drops the
  // caller's reference, and the cache entry too unless the path is one of the
  // current preload window.  Never disposes: the pixels go with their last holder.
  void release(const std::string& imagePath, nme::BitmapDataRef& bitmap);
  // The full image, without the cache.  Any thread.
  nme::BitmapDataRef load(CacheSource& source);

  // ---- thumbnails
  void pause();
  void resume();
  // Queues a thumbnail request (duplicates allowed); wakes the loader unless paused.
  void loadAsync(CacheSourceRef source);
  // The cache lock, for `loadAsyncLocked`.
  class Lock {
   public:
    explicit Lock(ImageCache& cache);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    ImageCache& cache_;
  };
  // `loadAsync` for a caller that already holds the lock.
  void loadAsyncLocked(const Lock& held, CacheSourceRef source);
  // Withdraws the source's earliest queued request; a request already taken
  // by the loader is not affected.
  void removeAsync(const CacheSource* source);
  // Wakes the loader, making it on first use.  `reason` names the cause
  // ("preload", "loadlocked", "resume", "scroll") and is not delivered.
  void pingMainLoop(std::string_view reason);

  // Ends the loader thread (if any) and waits for it; no thread is made
  // afterwards.  For tests: the program never stops its loader.
  void stop();

  // ---- inspection (tests and benchmarks)
  // Whether the calling thread holds the cache lock.
  bool lockHeldHere() const { return lockHolder_.load() == std::this_thread::get_id(); }
  bool hasLoader() const { return loaderMade_.load(std::memory_order_acquire); }
  bool isPaused() const { return paused_.load(); }
  size_t queuedRequests();
  std::vector<CacheSourceRef> queuedSources();
  size_t pendingPreloadJobs();
  // The image map's paths, or none while the cache is switched off.
  std::optional<std::vector<std::string>> cachedPaths();
  // The cached image of a path, or none when the path is not cached.
  std::optional<nme::BitmapDataRef> cachedImage(const std::string& path);
  // Counters of the loader: scans of the lists, loops started, times it went
  // to wait for a message, wake-up messages sent and read, turns spent
  // paused, and wake-ups asked for (including the one that made the loader).
  struct Probe {
    uint64_t scans = 0;
    uint64_t loops = 0;
    uint64_t idleWaits = 0;
    uint64_t wakeUpsSent = 0;
    uint64_t wakeUpsRead = 0;
    uint64_t pausedTurns = 0;
    uint64_t pings = 0;
    // The loader waits for a message, and none is queued: it stays blocked
    // until somebody pings.
    bool idle() const { return loops > 0 && idleWaits == wakeUpsRead + 1 && wakeUpsSent == wakeUpsRead; }
  };
  Probe probe();
  // Waits (at most `timeoutSeconds`) until the probe satisfies `ready`;
  // answers whether it did.
  bool waitForProbe(const std::function<bool(const Probe&)>& ready, double timeoutSeconds = 10);
  bool waitUntilIdle(double timeoutSeconds = 10) {
    return waitForProbe([](const Probe& p) { return p.idle(); }, timeoutSeconds);
  }
  // Wake-ups queued for the loader and not read yet.
  size_t pendingWakeUps();

 private:
  explicit ImageCache(Platform platform) : platform_(std::move(platform)) {}

  struct Work {
    CacheSourceRef preloadJob;
    CacheSourceRef source;  // a thumbnail request
    int width = 0;
    int height = 0;
  };
  void mainLoop();
  Work takeWork();
  void serveThumbnail(const Work& work);
  void noteProbe(uint64_t Probe::*counter);
  void sendWakeUp();
  std::optional<std::string> searchCacheDir();

  const Platform platform_;

  nme::Mutex mutex_;
  std::atomic<std::thread::id> lockHolder_{};
  int lockDepth_ = 0;  // written by the holder only

  // A full image and the stamp its file had when the read began: a photograph
  // changed on disk since (edited, turned, replaced, removed) is read again.
  struct Kept {
    nme::BitmapDataRef image;
    FileStamp stamp;
  };

  // Guarded by mutex_.
  ThumbnailRequests queue_;
  std::optional<std::unordered_map<std::string, Kept>> preloadCache_;
  std::optional<std::deque<CacheSourceRef>> preloadJobs_;
  std::unordered_set<std::string> preloadWindow_;

  std::atomic<bool> keepAlive_{true};
  std::atomic<bool> paused_{false};
  std::atomic<bool> dead_{false};
  std::once_flag loaderOnce_;
  nme::ThreadRef loader_;  // written once inside loaderOnce_, then loaderMade_ set
  std::atomic<bool> loaderMade_{false};

  std::mutex cacheDirMutex_;
  std::atomic<bool> cacheDirFound_{false};
  std::string cacheDir_;  // written once, before cacheDirFound_

  // The paths whose full image a thread is loading, and their ends.
  std::mutex loadingMutex_;
  std::condition_variable loadingEnded_;
  std::unordered_set<std::string> loading_;

  std::mutex probeMutex_;
  std::condition_variable probeChanged_;
  Probe probe_;
};

}  // namespace pnd
