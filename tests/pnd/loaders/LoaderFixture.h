// A clean dataset model per test with the tessel library bound (every tensor
// made must be given back), a temporary dataset folder, trace lines
// captured, and photographs whose colours tell where each pixel lies.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/MainThread.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/RemoteHandler.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/support/DatasetFolder.h"
#include "support/TraceCapture.h"
#include "tessel/host/TensorTestSupport.h"

namespace loadertest {

namespace fs = std::filesystem;
using nme::BitmapData;
using nme::BitmapDataRef;
using pnd::ScaleMode;

// --- photographs -----------------------------------------------------------------

// Red rises from 20 to 235 across the width, green from 20 to 235 down the
// height, so a pixel's colour tells where it lies; blue waves with periods of
// 97 and 89 pixels, so a sample of a halved image taken a pixel off shows.
// No pixel is black, and none near the left edge is mid-grey.
inline int redAt(double x, int width) { return int(std::lround(20 + 215 * x / (width - 1))); }
inline int greenAt(double y, int height) { return int(std::lround(20 + 215 * y / (height - 1))); }
inline int blueAt(int x, int y) {
  return int(std::lround(128 + 100 * std::sin(x * 2 * M_PI / 97) * std::sin(y * 2 * M_PI / 89)));
}

inline BitmapDataRef positionPhoto(int w, int h) {
  auto b = BitmapData::create(w, h, false, 0);
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * size_t(w) + size_t(x)] =
          0xFF000000u | uint32_t(redAt(x, w)) << 16 | uint32_t(greenAt(y, h)) << 8 | uint32_t(blueAt(x, y));
  b->setPixels(px);
  return b;
}

// The encoded photograph of that size ("jpg" or "png"), made once per
// process.
inline const nme::ByteArray& photoBytes(int w, int h, const std::string& format) {
  static std::mutex m;
  static std::map<std::tuple<int, int, std::string>, nme::ByteArray> made;
  std::lock_guard<std::mutex> lock(m);
  auto key = std::make_tuple(w, h, format);
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, positionPhoto(w, h)->encode(format, 0.95)).first;
  return it->second;
}

inline std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- a loader that counts its decodes -----------------------------------------

class CountingLoader : public pnd::RemoteHandlerLocal {
 public:
  using RemoteHandlerLocal::RemoteHandlerLocal;
  std::vector<std::string> decoded;  // the paths, in order
  std::vector<std::string> asked;    // "<w>x<h>" of every tryLoad, in order

  BitmapDataRef tryLoad(pnd::SourceInfo& source, int width, int height) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked.push_back(std::to_string(width) + "x" + std::to_string(height));
    }
    return RemoteHandlerLocal::tryLoad(source, width, height);
  }

 protected:
  BitmapDataRef decodeFile(const std::string& path, const nme::MarkerCallback& onMarker, std::string* error) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      decoded.push_back(path);
    }
    return RemoteHandlerLocal::decodeFile(path, onMarker, error);
  }

 private:
  std::mutex mutex_;
};

// --- the fixture ------------------------------------------------------------------

class LoaderTest : public tensortest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    nme::pollMainThreadJobs();
    resetModel();
    auto& q = pnd::SourceInfo::queues();
    q.queueThumbnail = [](const pnd::CacheSourceRef&) {};
    q.dropThumbnail = [](const pnd::CacheSource*) {};
    q.queueLabels = [](const pnd::SourceRef&) {};
    q.dropLabels = [](const pnd::SourceInfo*) {};
    traces = std::make_unique<testsupport::TraceCapture>();
  }
  void TearDown() override {
    nme::pollMainThreadJobs();
    traces.reset();
    resetModel();
    LibraryTest::TearDown();
  }
  static void resetModel() {
    pnd::ItemInfo::resetIdAlloc();
    pnd::SourceInfo::resetStatics();
    pnd::Dataset::resetStatics();
  }

  std::string folder() const { return temp.path(); }
  std::string path(const std::string& name) const { return temp.path() + "/" + name; }

  // Writes the photograph of that size under `name` in the folder.
  std::string writePhoto(const std::string& name, int w, int h, const std::string& format = "jpg") const {
    const std::string p = path(name);
    fs::create_directories(fs::path(p).parent_path());
    photoBytes(w, h, format).writeFile(p);
    return p;
  }

  // The folder as a dataset, with or without its cache folder "pndda".
  pnd::DatasetRef dataset(bool cache = true) const { return pnd::Dataset::create(folder(), std::nullopt, cache); }
  static pnd::SourceRef source(const pnd::DatasetRef& ds, const std::string& imageName) {
    auto s = pnd::SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = imageName});
    ds->addSource(s);
    return s;
  }
  // Makes every new dataset's loader a CountingLoader; answers the last made.
  std::shared_ptr<CountingLoader>& countDecodes() {
    pnd::Dataset::imageLoaderFactory = [this](const std::string& base, const std::optional<std::string>& cache,
                                              const pnd::DownloaderRef& downloader) {
      counting = std::make_shared<CountingLoader>(base, cache, downloader);
      return counting;
    };
    return counting;
  }
  static pnd::RemoteHandlerLocal& loaderOf(const pnd::DatasetRef& ds) {
    return dynamic_cast<pnd::RemoteHandlerLocal&>(*ds->getRemoteHandler());
  }
  std::vector<std::string> messagesWith(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& m : traces->messages())
      if (m.find(text) != std::string::npos) out.push_back(m);
    return out;
  }

  pndtest::TempFolder temp;
  std::unique_ptr<testsupport::TraceCapture> traces;
  std::shared_ptr<CountingLoader> counting;
};

// --- checks --------------------------------------------------------------------------

// Every pixel of the bitmap on a grid whose centre maps through `toImage`
// well inside a W x H position photograph shows the colour of that place;
// pixels that map outside it show `outside` (when given).
inline void expectShowsPhoto(const BitmapData& out, const nme::Matrix& toImage, int W, int H, int tolerance,
                             std::optional<uint32_t> outside = std::nullopt, int step = 7) {
  int checked = 0, bad = 0;
  for (int y = 0; y < out.height(); y += step)
    for (int x = 0; x < out.width(); x += step) {
      double ix = 0, iy = 0;
      toImage.apply(x + 0.5, y + 0.5, ix, iy);
      const uint32_t p = out.getPixel32(x, y);
      const double margin = 2 * std::abs(toImage.a) + 2 * std::abs(toImage.c) + 2;
      if (ix > margin && iy > margin && ix < W - margin && iy < H - margin) {
        const int r = int(p >> 16 & 255), g = int(p >> 8 & 255);
        if (std::abs(r - redAt(ix - 0.5, W)) > tolerance || std::abs(g - greenAt(iy - 0.5, H)) > tolerance) {
          if (bad++ < 5)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") -> image (" << ix << ", " << iy << "): red " << r
                          << " green " << g << ", expected " << redAt(ix - 0.5, W) << ", " << greenAt(iy - 0.5, H);
        }
        ++checked;
      } else if (outside && (ix < -1 || iy < -1 || ix > W + 1 || iy > H + 1)) {
        if (p != *outside && bad++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside the image: " << std::hex << p;
      }
    }
  EXPECT_GT(checked, 0);
}

inline void expectMatrix(const nme::Matrix& m, double a, double d, double tx, double ty, double eps = 1e-9) {
  EXPECT_NEAR(m.a, a, eps);
  EXPECT_NEAR(m.b, 0, eps);
  EXPECT_NEAR(m.c, 0, eps);
  EXPECT_NEAR(m.d, d, eps);
  EXPECT_NEAR(m.tx, tx, eps);
  EXPECT_NEAR(m.ty, ty, eps);
}

}  // namespace loadertest
