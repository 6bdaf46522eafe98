#pragma once
// The borehole client's test kit: the recorded responses under data/, a tray
// photograph with a comment segment, and a fixture with a loopback HTTPS
// server, a cache folder and a downloader pointed at both.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/http/LoopbackServer.h"
#include "platform/http/TestCertificates.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/MainThread.h"
#include "pnd/nvcl/Downloader.h"
#include "pnd/support/DatasetFolder.h"
#include "support/TraceCapture.h"

namespace nvcltest {

using corvane::testing::LoopbackServer;
using corvane::testing::Reply;
using Fault = corvane::testing::Reply::Fault;
using pnd::nvcl::Downloader;

inline std::string fixtureText(const std::string& name) {
  std::ifstream in(std::string(NVCL_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The comment a tray photograph carries (the row layout of the tray).
inline const std::string kTrayComment = "p,q,2,0,0,0,0,10.5,20,100,5,900,80,7,880";

// A small JPEG with an APP1 block and the comment segment (text and a final
// NUL byte) right after its start marker.
inline std::string trayJpeg() {
  nme::BitmapDataRef b = nme::BitmapData::create(48, 32, false, 0xFF806040);
  const std::vector<uint8_t> jpeg = b->encode("jpg", 0.8).bytes;
  auto segment = [](uint8_t code, const std::string& payload) {
    const size_t n = payload.size() + 2;
    std::string s{char(0xFF), char(code), char(n >> 8), char(n & 0xFF)};
    return s + payload;
  };
  std::string out(jpeg.begin(), jpeg.begin() + 2);
  out += segment(0xE1, std::string("Other\0\0", 7));
  out += segment(0xFE, kTrayComment + std::string(1, '\0'));
  out.append(jpeg.begin() + 2, jpeg.end());
  return out;
}

// The request targets the downloader sends to the test endpoints.
inline const std::string kWfsPath = "/services/ows";
inline const std::string kNvclPath = "/NVCLDataServices/";
inline std::string listTarget(const std::string& version) {
  return kWfsPath + "?service=WFS&version=" + version +
         "&request=GetFeature&filter="
         "%3Cogc%3APropertyIsLike%20xmlns%3Aogc%3D%22http%3A%2F%2Fwww.opengis.net%2Fogc%22%20wildCard%3D%22%25%22%20"
         "singleChar%3D%22_%22%20escapeChar%3D%22%5C%22%20matchCase%3D%22false%22%3E%3Cogc%3APropertyName%3E"
         "gsmlp%3AnvclCollection%3C%2Fogc%3APropertyName%3E%3Cogc%3ALiteral%3Etrue%3C%2Fogc%3ALiteral%3E%3C%2F"
         "ogc%3APropertyIsLike%3E&typename=gsmlp%3ABoreholeView";
}
inline std::string imagesTarget(const std::string& id) { return kNvclPath + "getDatasetCollection.html?holeidentifier=" + id; }
inline std::string depthsTarget(const std::string& logId) { return kNvclPath + "/getImageTrayDepth.html?logid=" + logId; }
inline std::string trayTarget(const std::string& logId, int sample) {
  return kNvclPath + "/Display_Tray_Thumb.html?logid=" + logId + "&sampleno=" + std::to_string(sample);
}

// Runs the main thread's queue until `done` or a bounded wait passes.
template <class Done>
bool pumpMainThreadUntil(Done done, double seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    nme::waitForMainThreadJobs(0.05);
    nme::pollMainThreadJobs();
  }
  return true;
}

class NvclServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cacheDir = temp.path() + "/cache";
    std::filesystem::create_directories(cacheDir);
    caFile = corvane::testing::TestCertificates::writeCaFile(temp.path());
  }

  // A downloader whose endpoints are the test server's, trusting the test CA.
  std::shared_ptr<Downloader> downloader(std::optional<std::string> cache, const std::string& version = "2.0.0",
                                         LoopbackServer* on = nullptr) {
    LoopbackServer& s = on ? *on : server;
    auto d = Downloader::create(std::move(cache), "wa");
    hostrt::Dyn record = hostrt::makeObject();
    hostrt::setField(record, "provider", hostrt::makeString("test"));
    hostrt::setField(record, "wfs", hostrt::makeString(s.base() + kWfsPath));
    hostrt::setField(record, "nvcl", hostrt::makeString(s.base() + kNvclPath));
    hostrt::setField(record, "wfs_version", hostrt::makeString(version));
    EXPECT_TRUE(d->fromData(record));
    d->client.options.caFile = caFile;
    d->client.options.proxy = "";
    d->client.options.connectTimeout = 5;
    d->client.options.lowSpeedSeconds = 1;
    d->client.options.lowSpeedBytes = 1000;
    d->client.options.maxBody = size_t(1) << 20;
    return d;
  }
  std::shared_ptr<Downloader> downloader() { return downloader(cacheDir); }

  // Serves the recorded responses for the borehole WTB5.
  void serveWtb5() {
    server.answer(imagesTarget("WTB5"), Reply::ok(fixtureText("getDatasetCollection.html")));
    server.answer(depthsTarget("a1f0-tray"), Reply::ok(fixtureText("getImageTrayDepth.html")));
  }

  // The files below the cache folder, relative, sorted.
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(cacheDir))
      if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), cacheDir).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  bool traced(const std::string& prefix) const {
    for (const std::string& m : traces.messages())
      if (m.rfind(prefix, 0) == 0) return true;
    return false;
  }

  pndtest::TempFolder temp;
  std::string cacheDir;
  std::string caFile;
  LoopbackServer server{LoopbackServer::Tls::Loopback};
  testsupport::TraceCapture traces;
};

}  // namespace nvcltest
