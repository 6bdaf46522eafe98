// A folder of 12-megapixel photographs through the thumbnail loader, with a
// stand-in for the dataset's image loader (JPEG decode at 1/8 and a smooth
// crop into the thumbnail), while the main thread polls the hand-overs and
// times its own waits on the cache lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

#include "bench/support/SyntheticPhoto.h"
#include "platform/nme/ByteArray.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/PixelFormat.h"
#include "pnd/ImageCache.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<uint8_t>& photoJpeg() {
  // Encoded once, on the first call, and shared by every source. The static's initialisation is
  // thread-safe, and later calls only read the bytes.
  static const std::vector<uint8_t> jpeg = [] {
    const int w = 4000, h = 3000;
    std::vector<uint8_t> rgb = benchsupport::syntheticPhoto(w, h, 12);
    nme::BitmapData bitmap(w, h, false);
    bitmap.setData(std::as_bytes(std::span(rgb)), nme::pfRGB);
    nme::ByteArray bytes = bitmap.encode("jpg", 0.9);
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.length());
  }();
  return jpeg;
}

class PhotoSource : public pnd::CacheSource {
 public:
  PhotoSource(double p, bool visible) : visible(visible) {
    priority.store(p);
    setThumbnail(pnd::Thumbnail::create(52, 40));
  }
  const bool visible;
  // Set by setThumb and read by the polling loop without synchronisation, so both must stay on the
  // main thread.
  bool shown = false;  // main thread

  int get_status() const override { return 1; }
  std::string getImagePath() const override { return "/photos/frame.jpg"; }
  nme::BitmapDataRef loadImage(int w, int h, pnd::ScaleMode) override {
    const auto& jpeg = photoJpeg();
    nme::DecodeOptions options;
    options.scaleDenominator = 8;
    nme::BitmapDataRef photo = nme::BitmapData::decode(jpeg.data(), jpeg.size(), options);
    if (!photo) return nullptr;
    // The larger ratio makes the photo cover the whole thumbnail, and the matrix centres what
    // overhangs. At 1/8 the photo is 500 by 375; for 52 by 40 the ratios are 0.104 and 0.1067, so
    // it is drawn 53.3 by 40 and shifted left by 0.67, cropping the sides.
    double scale = std::max(double(w) / photo->width(), double(h) / photo->height());
    nme::Matrix m(scale, 0, 0, scale, (w - photo->width() * scale) / 2, (h - photo->height() * scale) / 2);
    auto thumb = nme::BitmapData::create(w, h, false, 0xFF000000);
    thumb->draw(*photo, &m, nullptr, nullptr, nullptr, true);
    return thumb;
  }
  pnd::DataRef loadNewData() override { return nullptr; }
  void setHeaderData(const pnd::DataRef&) override {}
  void setThumb(const nme::BitmapDataRef& bitmap) override {
    // A source without a thumbnail still counts as shown, so the wait for the visible tiles does
    // not depend on it.
    if (auto t = thumb()) t->fill(*bitmap);
    shown = true;
  }
};

void BM_ThumbnailFolder(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  // Builds the JPEG now, so that its encoding does not fall into the first load and the measured
  // time.
  photoJpeg();
  for (auto _ : state) {
    auto cache = pnd::ImageCache::create();
    // Sources 0 to 19 are visible with priority 0; the others cycle through 1 to 48, so source 20
    // gets 21 and source 48 gets 1.
    std::vector<std::shared_ptr<PhotoSource>> sources;
    // 20 visible tiles, the rest near enough to be loaded, in scan order.
    for (size_t i = 0; i < count; ++i)
      sources.push_back(std::make_shared<PhotoSource>(i % 100 < 20 && i < 100 ? 0 : 1 + double(i % 48), i % 100 < 20 && i < 100));
    size_t handed = 0;
    cache->onUpdate = [&] { ++handed; };
    // Held until all requests are queued, so that the clock starts with a full list and no load
    // already done.
    cache->pause();
    for (auto& s : sources) cache->loadAsync(s);
    const auto start = Clock::now();
    cache->resume();
    double visibleIn = -1;
    std::vector<double> waits;
    // Ends the loop even if some hand-overs never come; the rate then counts those that did, and
    // visible20_ms stays -1 if a visible tile was missed.
    const auto deadline = start + std::chrono::minutes(10);
    while (handed < count && Clock::now() < deadline) {
      nme::waitForMainThreadJobs(0.005);
      nme::pollMainThreadJobs();
      // The lock is released as soon as it is taken, so the sample is the wait to acquire it, one
      // per pass of the loop.
      auto t0 = Clock::now();
      { pnd::ImageCache::Lock lock(*cache); }
      waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      // The sign test keeps the first time at which all visible tiles were shown and spares later
      // passes the scan.
      if (visibleIn < 0 && std::all_of(sources.begin(), sources.end(), [](auto& s) { return !s->visible || s->shown; }))
        visibleIn = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["visible20_ms"] = visibleIn;
    state.counters["thumbs_per_s"] = double(handed) / seconds;
    std::sort(waits.begin(), waits.end());
    state.counters["longest_lock_wait_us"] = waits.empty() ? 0 : waits.back();
    // With 200 sorted samples this reads index 198; the index stays below the size for any
    // non-empty list.
    state.counters["p99_lock_wait_us"] = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
    // Stopped first, then polled once more, so that jobs already queued run while the sources and
    // `handed` still exist.
    cache->stop();
    nme::pollMainThreadJobs();
  }
}
BENCHMARK(BM_ThumbnailFolder)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
