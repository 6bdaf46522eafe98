// The downloader against the loopback HTTPS server: the requests it sends,
// what it reads from the responses, the cache, the background forms and the
// tray images.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "NvclFixture.h"
#include "platform/nme/ByteArray.h"

namespace nvcltest {
namespace {

// Follows the downloader's good path, from request through parsing and cache to the records held
// by the boreholes. Replies are registered on the fixture's `server` first; the tests then call
// the downloader and compare three things: the targets the server saw, the values returned and the
// files in the cache folder. Many tests repeat a call to show whether the cache or the server
// answered it. The tray pictures build on the image logs, which supply the log id, so a first tray
// request is preceded by one for the logs. The last test runs several downloaders against one
// folder at once.
TEST_F(NvclServerTest, ListsBoreholesOfAWfs2ResponseAndCachesIt) {
  server.answer(listTarget("2.0.0"), Reply::ok(fixtureText("wfs2.xml")));
  auto d = downloader();
  auto list = d->getBoreholeList();
  EXPECT_EQ(server.targets(), std::vector<std::string>{listTarget("2.0.0")});
  // Every listed borehole is kept, also the one whose id would leave the
  // cache folder: its folder name is escaped instead.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->id, "WTB5");
  EXPECT_EQ(list[0]->name, "Whim Creek 5");
  EXPECT_EQ(list[0]->toString(), "Borehole(WTB5,117.8269,-20.8447)");
  EXPECT_EQ(list[0]->z, 82.25);
  EXPECT_EQ(list[0]->boreholeLength, 294.5);
  EXPECT_EQ(list[0]->drillStartDate, "1981-06-30");
  EXPECT_EQ(list[1]->toString(), "Borehole(PDP2C,119.6,-20.1)");
  EXPECT_EQ(list[1]->z, 0);
  EXPECT_EQ(list[2]->id, "/escape");
  EXPECT_EQ(d->getImagePath(*list[2], 0), cacheDir + "/%2Fescape/tray_000000.jpg");
  EXPECT_EQ(list[3]->id, "WTB6");
  ASSERT_TRUE(d->boreholes);
  EXPECT_EQ(d->boreholes->size(), 4u);
  // The returned list and the held one share the same objects, so what is filled in through one is
  // seen through the other.
  EXPECT_EQ(d->boreholes->at(0), list[0]);
  EXPECT_EQ(d->nameToId("Whim Creek 5"), "WTB5");  // the first of two of that name
  // The held list has base-class references; recordOf() leads from such a reference back to the
  // downloader's own record.
  EXPECT_EQ(d->recordOf(d->boreholes->at(1)), list[1]);
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"boreholes.xml"});
  EXPECT_TRUE(traced("requesst.."));
  EXPECT_TRUE(traced("got..."));
  EXPECT_TRUE(traced("count:4"));

  // A second call reads the cache and sends nothing.
  traces.lines.clear();
  auto again = d->getBoreholeList();
  // The log was not cleared, so the count of 1 is the first call's request.
  EXPECT_EQ(server.targets().size(), 1u);
  EXPECT_EQ(again.size(), 4u);
  // The traced size equals that of the response, since the cache holds the body as it was
  // received.
  EXPECT_TRUE(traced("cached:" + std::to_string(fixtureText("wfs2.xml").size())));
}

TEST_F(NvclServerTest, ListsTheMembersOfAWfs11ResponseInDocumentOrder) {
  server.answer(listTarget("1.1.0"), Reply::ok(fixtureText("wfs11.xml")));
  auto d = downloader(cacheDir, "1.1.0");
  auto list = d->getBoreholeList();
  ASSERT_EQ(list.size(), 3u);
  // The numbers run 101, 102, 099, so a list sorted by id would fail here.
  EXPECT_EQ(list[0]->id, "DDH101");
  EXPECT_EQ(list[1]->id, "DDH102");
  EXPECT_EQ(list[2]->id, "DDH099");
  EXPECT_EQ(server.targets(), std::vector<std::string>{listTarget("1.1.0")});
}

TEST_F(NvclServerTest, KeepsEveryListedBoreholeAndCachesOddIdsInsideTheCache) {
  // Builds one list member. The attribute text is passed whole, with its leading space, so that a
  // member can have `gml:id`, a plain `id` or none.
  auto view = [](const std::string& attribute, const std::string& name) {
    return "<wfs:member><gsmlp:BoreholeView" + attribute + "><gsmlp:name>" + name +
           "</gsmlp:name></gsmlp:BoreholeView></wfs:member>";
  };
  server.answer(listTarget("2.0.0"),
                Reply::ok("<wfs:FeatureCollection>" + view(" gml:id=\"bv.a/b\"", "Slash") + view("", "No id") +
                          view(" gml:id=\"bv.\xC3\x96S1\"", "\xC3\x96smond") + view(" id=\"..\"", "Dots") +
                          "</wfs:FeatureCollection>"));
  // The slash is escaped in the request as well as in the folder name; otherwise it would split
  // the id into two path segments.
  server.answer(imagesTarget("a%2Fb"), Reply::ok(fixtureText("getDatasetCollection.html")));
  server.answer(depthsTarget("a1f0-tray"), Reply::ok(fixtureText("getImageTrayDepth.html")));
  auto d = downloader();
  auto list = d->getBoreholeList();
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& b : list) listed.emplace_back(b->id, b->name);
  // The id is what follows the prefix and its dot: "bv.a/b" gives "a/b". Nothing remains of "..",
  // which then looks like a member without an id; both are still listed.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"a/b", "Slash"}, {"", "No id"}, {"\xC3\x96S1", "\xC3\x96smond"}, {"", "Dots"}}));
  EXPECT_EQ(d->nameToId("\xC3\x96smond"), "\xC3\x96S1");

  d->getCoreListSync(list[0], nullptr);
  ASSERT_TRUE(list[0]->ranges());
  EXPECT_EQ(list[0]->ranges()->size(), 3u);
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"a%2Fb/depths.xml", "a%2Fb/images.xml", "boreholes.xml"}));
  EXPECT_EQ(d->getDataPath(*list[0], 1), cacheDir + "/a%2Fb/tray_000001.pndi");
  // An empty id gives no folder name, so there is no path at all. Otherwise the files of all such
  // boreholes would share one place.
  EXPECT_FALSE(d->getDataPath(*list[1], 1));
  EXPECT_FALSE(d->getImagePath(*list[1], 1));
}

TEST_F(NvclServerTest, TheProvidersVersionGoesIntoTheListRequest) {
  // "qld" lists with version 1.1.0 in the same parameter order.
  auto qld = Downloader::create(std::nullopt, "qld");
  EXPECT_EQ(qld->WFS_VERSION, "1.1.0");
  auto d = downloader(std::nullopt, qld->WFS_VERSION);
  server.answer(listTarget("1.1.0"), Reply::ok(fixtureText("wfs11.xml")));
  EXPECT_EQ(d->getBoreholeList().size(), 3u);
  EXPECT_EQ(server.targets(), std::vector<std::string>{listTarget("1.1.0")});
}

TEST_F(NvclServerTest, WithoutACacheFolderNothingTouchesTheDisk) {
  server.answer(listTarget("2.0.0"), Reply::ok(fixtureText("wfs2.xml")));
  serveWtb5();
  auto d = downloader(std::nullopt);
  const auto before = std::filesystem::current_path();
  EXPECT_EQ(d->getBoreholeList().size(), 4u);
  EXPECT_EQ(d->getBoreholeList().size(), 4u);
  EXPECT_EQ(server.targets().size(), 2u);  // asked again: nothing was kept
  auto images = d->getBoreholeImages("WTB5");
  EXPECT_EQ(images.trayImageId, "a1f0-tray");
  EXPECT_EQ(d->getDepths(images).size(), 3u);
  EXPECT_TRUE(cacheFiles().empty());
  EXPECT_EQ(std::filesystem::current_path(), before);
  // Callers must expect an unset path here: without a cache folder there is nowhere to put a
  // tray's files.
  EXPECT_FALSE(d->getDataPath(pnd::nvcl::Borehole("WTB5"), 0));
}

TEST_F(NvclServerTest, ReadsImageLogsAndTrayDepthsAndCachesThem) {
  serveWtb5();
  auto d = downloader();
  auto images = d->getBoreholeImages("WTB5");
  EXPECT_EQ(images.toString(), "BoreholeImages(trays=3,images=3,slices=2043,mosaics=1)");
  EXPECT_EQ(images.trayImageId, "a1f0-tray");
  EXPECT_EQ(images.trayThumbId, "a1f0-thumb");
  EXPECT_TRUE(traced("Get id:WTB5"));
  // Only the image record is passed on, yet the depths are cached under "WTB5", so the record has
  // to carry the borehole's id besides the log id.
  auto ranges = d->getDepths(images);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0]->toString(), "Range(12.5...13.75)");
  EXPECT_EQ(ranges[1]->toString(), "Range(13.75...15)");
  EXPECT_EQ(ranges[2]->toString(), "Range(15...16.25)");
  // The tray-depth request carries two slashes after the base.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{imagesTarget("WTB5"), depthsTarget("a1f0-tray")}));
  EXPECT_NE(server.requests()[1].line.find("NVCLDataServices//getImageTrayDepth.html"), std::string::npos);
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"WTB5/depths.xml", "WTB5/images.xml"}));

  // With the log cleared, any request of the second round would be visible at the end.
  server.clearLog();
  EXPECT_EQ(d->getBoreholeImages("WTB5").trayImageId, "a1f0-tray");
  // Reads the depths from the cache, although the same `images` record as in the first round is
  // passed in.
  EXPECT_EQ(d->getDepths(images).size(), 3u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(NvclServerTest, AsksForMosaicsOnlyWhenTold) {
  // No cache folder, as a cached first answer could otherwise serve the second call and hide its
  // request.
  auto d = downloader(std::nullopt);
  server.answer(imagesTarget("H1") + "&mosaicsvc=yes", Reply::ok(fixtureText("getDatasetCollection.html")));
  EXPECT_EQ(d->getBoreholeImages("H1", true).mosaics, 1);
  // No reply is registered for this target, and the result is ignored: the call does not throw,
  // and only the address it asks for matters.
  d->getBoreholeImages("H1", false);
  EXPECT_EQ(server.targets(), (std::vector<std::string>{imagesTarget("H1") + "&mosaicsvc=yes", imagesTarget("H1")}));
}

TEST_F(NvclServerTest, ACachedImageListWithoutADatasetIsReadWithoutARequest) {
  std::filesystem::create_directories(cacheDir + "/H2");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the downloader reads it.
  std::ofstream(cacheDir + "/H2/images.xml") << "<ExceptionReport><Exception/></ExceptionReport>";
  auto d = downloader();
  auto images = d->getBoreholeImages("H2");
  EXPECT_EQ(images.toString(), "BoreholeImages(trays=0,images=0,slices=0,mosaics=0)");
  // Even a response without a dataset gives a record that names the borehole it was requested for.
  EXPECT_EQ(images.nvcl_id, "H2");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(traced("Bad xml data true"));
  // Without a cache folder the same response says false.
  server.answer(imagesTarget("H2"), Reply::ok("<ExceptionReport/>"));
  // Otherwise the first downloader's lines would still be among those searched.
  traces.lines.clear();
  downloader(std::nullopt)->getBoreholeImages("H2");
  EXPECT_TRUE(traced("Bad xml data false"));
}

TEST_F(NvclServerTest, FillsABoreholesTraysAndReportsOnTheCallingThread) {
  serveWtb5();
  auto d = downloader();
  auto b = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  bool called = false;
  d->getCoreListSync(b, [&] { called = true; });
  // Looked at straight after the call, without pumping any jobs, which shows that the callback ran
  // before the call returned.
  EXPECT_TRUE(called);
  ASSERT_TRUE(b->images());
  EXPECT_EQ(b->images()->trayImages, 3);
  ASSERT_TRUE(b->ranges());
  EXPECT_EQ(b->ranges()->size(), 3u);
  d->getCoreListSync(b, nullptr);  // no callback: nothing to call
}

TEST_F(NvclServerTest, BackgroundFormsReportOnTheMainThreadAndKeepTheDownloaderAlive) {
  server.answer(listTarget("2.0.0"), Reply::ok(fixtureText("wfs2.xml")));
  serveWtb5();
  // Counts both callbacks. Since they write to locals of this test by reference, the test must not
  // return before both have run.
  std::atomic<int> reports = 0;
  std::optional<bool> listOk;
  bool listOnMain = false, coreOnMain = false;
  auto b = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  {
    auto d = downloader();
    d->getBoreholeListAsync([&](bool ok) {
      listOk = ok;
      listOnMain = nme::isMainThread();
      ++reports;
    });
    d->getCoreListAsync(b, [&] {
      coreOnMain = nme::isMainThread();
      ++reports;
    });
  }  // the test lets go of the downloader; the workers keep it
  // The reports arrive as main-thread jobs, so this thread has to pump them; merely waiting would
  // block for good.
  ASSERT_TRUE(pumpMainThreadUntil([&] { return reports == 2; }));
  EXPECT_EQ(listOk, true);
  EXPECT_TRUE(listOnMain);
  EXPECT_TRUE(coreOnMain);
  EXPECT_EQ(b->ranges()->size(), 3u);

  // A failed list reports false.
  auto failing = downloader(std::nullopt);
  // A path the server has no reply for, which makes the list request fail.
  failing->WFS_URL = server.base() + "/nothing";
  std::optional<bool> failedOk;
  failing->getBoreholeListAsync([&](bool ok) { failedOk = ok; });
  ASSERT_TRUE(pumpMainThreadUntil([&] { return failedOk.has_value(); }));
  EXPECT_EQ(failedOk, false);
  // A first list that fails leaves the member unset, which differs from the set but empty list of
  // a response without boreholes.
  EXPECT_FALSE(failing->boreholes);

  // Background calls need the downloader in a shared pointer and a callback.
  Downloader plain(std::nullopt, std::nullopt);
  EXPECT_THROW(plain.getBoreholeListAsync([](bool) {}), std::logic_error);
  EXPECT_THROW(failing->getCoreListAsync(b, nullptr), std::invalid_argument);
}

TEST_F(NvclServerTest, FetchesTrayImagesWithTheirMarkersAndKeepsThemInTheCache) {
  serveWtb5();
  const std::string jpeg = trayJpeg();
  server.answer(trayTarget("a1f0-tray", 3), Reply::ok(jpeg));
  server.answer(trayTarget("a1f0-thumb", 3), Reply::ok(jpeg));
  // Registered with and without "sampleno", so that each form gets a picture and the target list
  // shows which one was sent.
  server.answer(kNvclPath + "/Display_Tray_Thumb.html?logid=L", Reply::ok(jpeg));
  server.answer(kNvclPath + "/Display_Tray_Thumb.html?logid=L&sampleno=0", Reply::ok(jpeg));
  auto d = downloader();

  // getImage: no "sampleno" for -1, present for 0.
  EXPECT_TRUE(d->getImage("/Display_Tray_Thumb.html", "L"));
  EXPECT_TRUE(d->getImage("/Display_Tray_Thumb.html", "L", 0));
  EXPECT_EQ(server.targets(), (std::vector<std::string>{kNvclPath + "/Display_Tray_Thumb.html?logid=L",
                                                        kNvclPath + "/Display_Tray_Thumb.html?logid=L&sampleno=0"}));
  server.clearLog();

  auto b = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  std::vector<std::pair<int, std::string>> markers;
  // The path follows from the cache folder and the borehole's id, so it is available before the
  // logs are loaded.
  const std::string file = *d->getImagePath(*b, 3);
  // The file name tells the call where to keep the picture; the callback receives the code and
  // payload of each marker segment.
  nme::BitmapDataRef image = d->getTrayImage(b, 3, file, [&](int code, const nme::ByteArray& payload) {
    markers.emplace_back(code, payload.toString());
  });
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 48);
  // The logs come first, because the tray's log id is found in them.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{imagesTarget("WTB5"), trayTarget("a1f0-tray", 3)}));
  EXPECT_NE(server.requests()[1].line.find("NVCLDataServices//Display_Tray_Thumb.html"), std::string::npos);
  // Every segment of the photograph reached the callback, the comment among them.
  ASSERT_GE(markers.size(), 3u);
  // The length 7 is given because the payload ends in two zero bytes: "Other" is 5 characters, and
  // a plain literal would stop there and never match.
  EXPECT_TRUE(std::count(markers.begin(), markers.end(), std::pair<int, std::string>{0xE1, std::string("Other\0\0", 7)}));
  EXPECT_TRUE(std::count(markers.begin(), markers.end(), std::pair<int, std::string>{0xFE, kTrayComment + '\0'}));
  // The file holds the received bytes unchanged; a picture decoded and encoded again would differ.
  EXPECT_EQ(nme::ByteArray::readFile(file).toString(), jpeg);
  EXPECT_TRUE(traced("Wrote:" + file));
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"WTB5/images.xml", "WTB5/tray_000003.jpg"}));

  // The borehole keeps its logs: the thumbnail needs one request only.
  server.clearLog();
  // No file name is given, so the thumbnail is returned without being kept.
  EXPECT_TRUE(d->getTrayThumb(b, 3, std::nullopt));
  EXPECT_EQ(server.targets(), std::vector<std::string>{trayTarget("a1f0-thumb", 3)});
}

TEST_F(NvclServerTest, ATrayOfAListedBoreholeUsesTheListedRecord) {
  server.answer(listTarget("2.0.0"), Reply::ok(fixtureText("wfs2.xml")));
  serveWtb5();
  server.answer(trayTarget("a1f0-tray", 0), Reply::ok(trayJpeg()));
  auto d = downloader();
  d->getBoreholeList();
  // A base-class reference, the form in which a dataset holds its boreholes.
  const pnd::BoreholeRef listed = d->boreholes->at(0);
  EXPECT_TRUE(d->getTrayImage(listed, 0, std::nullopt, nullptr));
  ASSERT_TRUE(d->recordOf(listed)->images());  // filled from the image loader's call
  EXPECT_EQ(d->recordOf(listed)->images()->trayImageId, "a1f0-tray");
  // A borehole the downloader did not list is served all the same.
  auto stranger = std::make_shared<pnd::Borehole>(pnd::Borehole{"WTB5", "x"});
  EXPECT_FALSE(d->recordOf(stranger));
  EXPECT_TRUE(d->getTrayImage(stranger, 0, std::nullopt, nullptr));
}

}  // namespace
}  // namespace nvcltest

namespace nvcltest {
namespace {

// Guards two rules at once: cache files appear whole or not at all, and a borehole's ranges can be
// read while other threads replace them.
TEST_F(NvclServerTest, ConcurrentFetchesOfOneBoreholeLeaveWholeCacheFiles) {
  serveWtb5();
  const std::string images = fixtureText("getDatasetCollection.html");
  const std::string depths = fixtureText("getImageTrayDepth.html");
  // Several downloaders share the cache folder and fetch the same borehole
  // at once; the image loader's thread reads the borehole meanwhile.
  std::vector<std::shared_ptr<Downloader>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(downloader());
  auto b = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  std::atomic<bool> done = false;
  // A read sees either no ranges yet or all three. Keeping the result in `r` makes both the check
  // and the size use the same snapshot.
  std::thread reader([&] {
    while (!done)
      if (auto r = b->ranges()) { EXPECT_EQ(r->size(), 3u); }
  });
  std::vector<std::thread> workers;
  // The downloader is captured by value, so each worker holds its own reference; the borehole is
  // shared by all of them on purpose.
  for (auto& c : clients) workers.emplace_back([&, c] { c->getCoreListSync(b, nullptr); });
  for (auto& w : workers) w.join();
  // Set only after the workers have finished, so the reader overlaps all their writes. Without it
  // the join below would never return.
  done = true;
  reader.join();
  EXPECT_EQ(b->ranges()->size(), 3u);
  // Comparing the full text reveals a file that was cut short or mixed from two writers, which a
  // check for its existence would miss.
  EXPECT_EQ(nme::ByteArray::readFile(cacheDir + "/WTB5/images.xml").toString(), images);
  EXPECT_EQ(nme::ByteArray::readFile(cacheDir + "/WTB5/depths.xml").toString(), depths);
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"WTB5/depths.xml", "WTB5/images.xml"}));  // no temporaries left
}

}  // namespace
}  // namespace nvcltest
