// A dataset source for the image cache's tests: counts its loads, writes what
// happens to it into a journal shared by a test's sources, and fails the test
// when the cache calls a load while holding its lock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "pnd/CacheSource.h"
#include "pnd/ImageCache.h"

namespace cachetest {

// What happened, in order: "thumb-load:a", "full-load:a", "data-load:a",
// "header:a:data" / "header:a:null", "set-thumb:a", "update".
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines that begin with `prefix`.
  std::vector<std::string> with(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FakeSource : public pnd::CacheSource {
 public:
  FakeSource(std::string name, std::shared_ptr<Journal> journal, std::weak_ptr<pnd::ImageCache> cache,
             double priorityValue = unplacedPriority, int statusValue = 1)
      : name(std::move(name)), journal(std::move(journal)), cache(std::move(cache)) {
    priority.store(priorityValue);
    status.store(statusValue);
    setThumbnail(pnd::Thumbnail::create(52, 40));
  }

  const std::string name;
  std::shared_ptr<Journal> journal;
  std::weak_ptr<pnd::ImageCache> cache;

  std::atomic<int> status{1};
  std::atomic<int> fullLoads{0};
  std::atomic<int> thumbLoads{0};
  std::atomic<int> dataLoads{0};
  // The image load answers null / throws; the label read throws.
  std::atomic<bool> imageMissing{false};
  std::atomic<bool> imageThrows{false};
  std::atomic<bool> dataThrows{false};
  // Runs inside every thumbnail load, on the loader thread.
  std::function<void(FakeSource&)> duringThumbLoad;
  // Runs inside every full-image load, on the loading thread.
  std::function<void(FakeSource&)> duringFullLoad;
  // One token per label data handed out: its use count tells how many are alive.
  std::shared_ptr<int> dataToken = std::make_shared<int>(0);
  // The thumbnail-sized bitmaps loaded, and whether each was disposed when
  // `setThumb` received it.
  std::vector<nme::BitmapDataRef> thumbBitmaps;
  std::vector<bool> disposedAtSetThumb;
  std::mutex bitmapsMutex;

  std::string getImagePath() const override { return "/photos/" + name + ".jpg"; }
  int get_status() const override { return status.load(); }

  nme::BitmapDataRef loadImage(int width, int height, pnd::ScaleMode mode) override {
    checkUnlocked("loadImage");
    bool full = width == 0 && height == 0;
    journal->add((full ? "full-load:" : "thumb-load:") + name);
    if (full) {
      ++fullLoads;
      EXPECT_EQ(mode, pnd::ScaleMode::Oversize);
      if (duringFullLoad) duringFullLoad(*this);
    } else {
      ++thumbLoads;
      EXPECT_EQ(mode, pnd::ScaleMode::Crop);
      if (duringThumbLoad) duringThumbLoad(*this);
    }
    if (imageThrows) throw std::runtime_error("decoder failed");
    if (imageMissing) return nullptr;
    auto bitmap = nme::BitmapData::create(full ? 64 : width, full ? 48 : height, false, 0xFF336699);
    if (!full) {
      std::lock_guard<std::mutex> lock(bitmapsMutex);
      thumbBitmaps.push_back(bitmap);
    }
    return bitmap;
  }

  pnd::DataRef loadNewData() override {
    checkUnlocked("loadNewData");
    journal->add("data-load:" + name);
    ++dataLoads;
    if (dataThrows) throw std::runtime_error("label file damaged");
    // The cache passes label data through without looking inside.
    static char tag;
    return pnd::DataRef(dataToken, reinterpret_cast<pnd::Data*>(&tag));
  }

  void setHeaderData(const pnd::DataRef& data) override {
    journal->add("header:" + name + (data ? ":data" : ":null"));
  }

  void setThumb(const nme::BitmapDataRef& bitmap) override {
    journal->add("set-thumb:" + name);
    {
      std::lock_guard<std::mutex> lock(bitmapsMutex);
      disposedAtSetThumb.push_back(bitmap->isDisposed());
    }
    if (pnd::ThumbnailRef t = thumb()) t->fill(*bitmap);
  }

 private:
  void checkUnlocked(const char* what) const {
    auto c = cache.lock();
    if (c && c->lockHeldHere()) ADD_FAILURE() << what << " of " << name << " called under the cache lock";
  }
};

using FakeRef = std::shared_ptr<FakeSource>;

}  // namespace cachetest
