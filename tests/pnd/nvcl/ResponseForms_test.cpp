// Small responses written by hand in the forms a provider may send them,
// served from the loopback server: optional and missing fields, numbers as
// text, several datasets, trays out of order, ids that cannot name a
// folder, and values that must not change the request they are sent in.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "NvclFixture.h"

namespace nvcltest {
namespace {

using pnd::nvcl::NvclBoreholeRef;

std::string featureCollection(const std::string& members) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" "
         "xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:gsmlp=\"http://xmlns.geosciml.org/geosciml-portrayal/4.0\" "
         "numberMatched=\"unknown\" numberReturned=\"0\">\n"
         "<wfs:boundedBy><gml:Envelope/></wfs:boundedBy>\n" +
         members + "</wfs:FeatureCollection>\n";
}

std::string member(const std::string& id, const std::string& fields) {
  return "<wfs:member><gsmlp:BoreholeView gml:id=\"BoreholeView." + id + "\">" + fields +
         "</gsmlp:BoreholeView></wfs:member>\n";
}

TEST_F(NvclServerTest, ReadsABoreholeListWrittenByHand) {
  const std::string body = featureCollection(
      member("H1",
             "<gsmlp:identifier>http://x/H1</gsmlp:identifier><gsmlp:name>Hill &amp; Dale 1</gsmlp:name>"
             "<gsmlp:drillStartDate></gsmlp:drillStartDate><gsmlp:elevation_m>412.5 m</gsmlp:elevation_m>"
             "<gsmlp:boreholeLength_m> 120</gsmlp:boreholeLength_m>"
             "<gsmlp:shape><gml:Point srsName=\"urn:ogc:def:crs:EPSG::4283\"><gml:pos>-21.5 118.25</gml:pos>"
             "</gml:Point></gsmlp:shape>") +
      // No fields at all but the id.
      member("H2", "") +
      // A member holding something else, then one holding two views.
      "<wfs:member><gsmlp:Other gml:id=\"x.NOPE\"/></wfs:member>\n"
      "<wfs:member><gsmlp:BoreholeView gml:id=\"a.H3\"><gsmlp:name>Three</gsmlp:name>"
      "<gsmlp:boreholeLength_m>deep</gsmlp:boreholeLength_m><gsmlp:elevation_m/></gsmlp:BoreholeView>"
      "<gsmlp:BoreholeView gml:id=\"H4\"><gsmlp:shape>SRID=4326;POINT(1e1 -2.5)</gsmlp:shape>"
      "</gsmlp:BoreholeView></wfs:member>\n");
  server.answer(listTarget("2.0.0"), Reply::faulty(Fault::NoLength, body));
  auto d = downloader();
  const std::vector<NvclBoreholeRef> list = d->getBoreholeList();
  ASSERT_EQ(list.size(), 4u);

  EXPECT_EQ(list[0]->id, "H1");
  EXPECT_EQ(list[0]->name, "Hill & Dale 1");
  EXPECT_EQ(list[0]->drillStartDate, "");
  EXPECT_EQ(list[0]->z, 412.5);
  EXPECT_EQ(list[0]->boreholeLength, 120);
  EXPECT_EQ(list[0]->toString(), "Borehole(H1,118.25,-21.5)");

  EXPECT_EQ(list[1]->id, "H2");
  EXPECT_EQ(list[1]->name, "");
  EXPECT_FALSE(list[1]->drillStartDate);
  EXPECT_EQ(list[1]->toString(), "Borehole(H2,0,0)");

  EXPECT_EQ(list[2]->id, "H3");
  EXPECT_TRUE(std::isnan(list[2]->boreholeLength));
  EXPECT_EQ(list[2]->z, 0);  // an empty elevation changes nothing
  EXPECT_EQ(list[3]->id, "H4");
  EXPECT_EQ(list[3]->toString(), "Borehole(H4,-2.5,10)");

  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"boreholes.xml"});
  EXPECT_EQ(d->nameToId("Three"), "H3");
}

TEST_F(NvclServerTest, AnEmptyBoreholeListIsAnEmptyListAndNotCached) {
  server.answer(listTarget("2.0.0"), Reply::ok(featureCollection("")));
  auto d = downloader();
  EXPECT_TRUE(d->getBoreholeList().empty());
  ASSERT_TRUE(d->boreholes);
  EXPECT_TRUE(d->boreholes->empty());
  EXPECT_TRUE(traced("count:0"));
  // Nothing was kept, so the next call asks again.
  d->getBoreholeList();
  EXPECT_EQ(server.targets().size(), 2u);
}

// Ids a service may send that must never name a folder or file as they
// are: each such borehole is listed all the same, and its cache folder is
// its id escaped, one folder right below the cache folder.
TEST_F(NvclServerTest, IdsThatWouldLeaveTheCacheFolderStayInsideIt) {
  const std::string outside = temp.path() + "/outside";
  // The service's value, and the id that remains after its last ".".
  const std::vector<std::pair<std::string, std::string>> unfit{
      {"..", ""},         {"../outside", "/outside"}, {"a/../../outside", "/outside"}, {"/etc", "/etc"},
      {"a\\b", "a\\b"},   {"x&#10;y", "x\ny"},         {"sp ace", "sp ace"},           {"%2e%2e", "%2e%2e"},
      {"..%2Foutside", "%2Foutside"}, {"a:b", "a:b"}};
  std::string members;
  for (const auto& [value, id] : unfit)
    members += "<wfs:member><gsmlp:BoreholeView gml:id=\"" + value + "\"><gsmlp:name>bad</gsmlp:name>"
               "</gsmlp:BoreholeView></wfs:member>";
  members += member("OK1", "<gsmlp:name>good</gsmlp:name>");
  server.answer(listTarget("2.0.0"), Reply::ok(featureCollection(members)));
  server.answer(imagesTarget("%2Foutside"), Reply::ok(fixtureText("getDatasetCollection.html")));
  server.answer(depthsTarget("a1f0-tray"), Reply::ok(fixtureText("getImageTrayDepth.html")));
  auto d = downloader();
  const auto list = d->getBoreholeList();
  ASSERT_EQ(list.size(), unfit.size() + 1);
  for (size_t i = 0; i < unfit.size(); ++i) {
    EXPECT_EQ(list[i]->id, unfit[i].second);
    const std::optional<std::string> path = d->getDataPath(*list[i], 0);
    if (unfit[i].second.empty()) {
      EXPECT_FALSE(path);
      continue;
    }
    ASSERT_TRUE(path) << unfit[i].first;
    const std::filesystem::path rest = std::filesystem::path(*path).lexically_relative(cacheDir);
    EXPECT_EQ(std::distance(rest.begin(), rest.end()), 2) << *path;
    EXPECT_EQ(rest.begin()->string().find_first_of("/\\ :\n"), std::string::npos) << *path;
    EXPECT_NE(rest.begin()->string()[0], '.') << *path;
  }
  EXPECT_EQ(list.back()->id, "OK1");
  EXPECT_EQ(d->nameToId("bad"), "");

  d->getCoreListSync(list[1], nullptr);
  ASSERT_TRUE(list[1]->ranges());
  EXPECT_EQ(list[1]->ranges()->size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(cacheFiles(),
            (std::vector<std::string>{"%2Foutside/depths.xml", "%2Foutside/images.xml", "boreholes.xml"}));
}

// A value that is not a plain word is sent percent-encoded, so it cannot add
// parameters or cut the query; an id that cannot name a folder as it is
// keeps its files in a folder of its escaped name.
TEST_F(NvclServerTest, ValuesSentToTheServiceAreEncoded) {
  const std::string id = "A B&logid=x#frag/../..";
  const std::string encoded = "A%20B%26logid%3Dx%23frag%2F..%2F..";
  server.answer(imagesTarget(encoded), Reply::ok(fixtureText("getDatasetCollection.html")));
  server.answer(depthsTarget("t%3F%26sampleno%3D9"), Reply::ok("<r><ImageTray><SampleNo>0</SampleNo>"
                                                                 "<StartValue>1</StartValue><EndValue>2</EndValue>"
                                                                 "</ImageTray></r>"));
  auto d = downloader();
  const pnd::nvcl::BoreholeImages images = d->getBoreholeImages(id);
  EXPECT_EQ(images.nvcl_id, id);
  EXPECT_EQ(images.trayImageId, "a1f0-tray");

  pnd::nvcl::BoreholeImages odd(id);
  odd.trayImageId = "t?&sampleno=9";
  const pnd::nvcl::RangeList ranges = d->getDepths(odd);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(server.targets(), (std::vector<std::string>{imagesTarget(encoded), depthsTarget("t%3F%26sampleno%3D9")}));
  const std::string folder = "A%20B%26logid%3Dx%23frag%2F..%2F..";
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{folder + "/depths.xml", folder + "/images.xml"}));
  EXPECT_EQ(d->getDataPath(pnd::nvcl::Borehole(id), 0), cacheDir + "/" + folder + "/tray_000000.pndi");
}

// An empty cache folder name names no folder: with it every file would go
// to the root of the file system.  Nothing is kept, and every call asks.
TEST_F(NvclServerTest, AnEmptyCacheFolderNameKeepsNothing) {
  auto d = downloader(std::string());
  const pnd::nvcl::Borehole wtb5("WTB5");
  // Checked before any request could write at the root.
  ASSERT_FALSE(d->getDataPath(wtb5, 0));
  ASSERT_FALSE(d->getImagePath(wtb5, 0));
  ASSERT_FALSE(d->makeHoleDir("WTB5"));

  server.answer(listTarget("2.0.0"), Reply::ok(fixtureText("wfs2.xml")));
  serveWtb5();
  server.answer(trayTarget("a1f0-tray", 0), Reply::ok(trayJpeg()));
  EXPECT_EQ(d->getBoreholeList().size(), 4u);
  auto b = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  d->getCoreListSync(b, nullptr);
  ASSERT_TRUE(b->ranges());
  EXPECT_EQ(b->ranges()->size(), 3u);
  EXPECT_TRUE(d->getTrayImage(b, 0, d->getImagePath(*b, 0), nullptr));
  EXPECT_EQ(d->getBoreholeList().size(), 4u);
  d->getCoreListSync(b, nullptr);
  EXPECT_EQ(server.targets(), (std::vector<std::string>{listTarget("2.0.0"), imagesTarget("WTB5"),
                                                        depthsTarget("a1f0-tray"), trayTarget("a1f0-tray", 0),
                                                        listTarget("2.0.0"), imagesTarget("WTB5"),
                                                        depthsTarget("a1f0-tray")}));
  EXPECT_FALSE(traced("cached:"));
  EXPECT_FALSE(traced("Wrote:"));
  EXPECT_FALSE(std::filesystem::exists("/WTB5"));
}

// An id longer than a folder name may be cannot be cached: the borehole's
// trays are still read, and nothing is written.
TEST_F(NvclServerTest, AnIdTooLongForAFolderIsReadWithoutCaching) {
  const std::string id(300, 'L');
  server.answer(imagesTarget(id), Reply::ok(fixtureText("getDatasetCollection.html")));
  server.answer(depthsTarget("a1f0-tray"), Reply::ok(fixtureText("getImageTrayDepth.html")));
  auto d = downloader();
  auto b = std::make_shared<pnd::nvcl::Borehole>(id);
  d->getCoreListSync(b, nullptr);
  ASSERT_TRUE(b->images());
  EXPECT_EQ(b->images()->trayImageId, "a1f0-tray");
  ASSERT_TRUE(b->ranges());
  EXPECT_FALSE(b->ranges()->empty());
  EXPECT_TRUE(cacheFiles().empty());
}

// The image-log summary: the first "Dataset" that holds "ImageLogs" decides,
// logs may come in any order with their fields in any order, and a count
// written as no number is 0.
TEST_F(NvclServerTest, ReadsImageLogsWrittenByHand) {
  struct Case {
    const char* name;
    std::string body;
    std::string summary;
    std::string trayImageId;
    bool kept;
  };
  const Case cases[] = {
      {"second dataset",
       "<DatasetCollection><Dataset><DatasetName>none</DatasetName></Dataset>"
       "<Dataset><ImageLogs><Log><SampleCount>4</SampleCount><LogName>Tray Images</LogName><LogID>T4</LogID></Log>"
       "<Log><LogName>Tray Thumbnail Images</LogName><LogID>TT</LogID><SampleCount> 4 </SampleCount></Log>"
       "</ImageLogs></Dataset>"
       "<Dataset><ImageLogs><Log><LogName>Tray Images</LogName><LogID>LATER</LogID></Log></ImageLogs></Dataset>"
       "</DatasetCollection>",
       "BoreholeImages(trays=4,images=4,slices=0,mosaics=0)", "T4", true},
      {"no count",
       "<DatasetCollection><Dataset><ImageLogs><Log><LogName>Tray Images</LogName><LogID>T</LogID>"
       "<SampleCount/></Log><Log><LogName>Imagery</LogName><SampleCount>n/a</SampleCount></Log>"
       "</ImageLogs></Dataset></DatasetCollection>",
       "BoreholeImages(trays=0,images=0,slices=0,mosaics=0)", "T", true},
      {"empty logs", "<DatasetCollection><Dataset><ImageLogs/></Dataset></DatasetCollection>",
       "BoreholeImages(trays=0,images=0,slices=0,mosaics=0)", "", true},
      {"dataset one level down",
       "<Wrapper><Inner><Dataset><ImageLogs><Log><LogName>Tray Images</LogName><LogID>T</LogID></Log>"
       "</ImageLogs></Dataset></Inner></Wrapper>",
       "BoreholeImages(trays=0,images=0,slices=0,mosaics=0)", "", false},
      {"empty body", "", "BoreholeImages(trays=0,images=0,slices=0,mosaics=0)", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cacheDir + "/H1");
    LoopbackServer row(LoopbackServer::Tls::Loopback);
    row.answer(imagesTarget("H1"), Reply::ok(c.body));
    auto d = downloader(cacheDir, "2.0.0", &row);
    traces.lines.clear();
    const pnd::nvcl::BoreholeImages images = d->getBoreholeImages("H1");
    EXPECT_EQ(images.nvcl_id, "H1");
    EXPECT_EQ(images.toString(), c.summary);
    EXPECT_EQ(images.trayImageId, c.trayImageId);
    EXPECT_EQ(std::filesystem::exists(cacheDir + "/H1/images.xml"), c.kept);
    EXPECT_EQ(traced("Bad xml data true"), !c.kept);
  }
}

// Trays out of order, with gaps and repeats, and the group made of them.
TEST_F(NvclServerTest, ReadsTrayDepthsWrittenByHand) {
  server.answer(imagesTarget("H1"),
                Reply::ok("<DatasetCollection><Dataset><ImageLogs><Log><LogName>Tray Images</LogName>"
                          "<LogID>T1</LogID><SampleCount>3</SampleCount></Log></ImageLogs></Dataset>"
                          "</DatasetCollection>"));
  server.answer(depthsTarget("T1"),
                Reply::ok("<ImageTrayCollection>"
                          "<ImageTray><SampleNo>3</SampleNo><StartValue>30.5</StartValue><EndValue>33</EndValue>"
                          "</ImageTray>"
                          "<Other><ImageTray><SampleNo>1</SampleNo></ImageTray></Other>"
                          "<ImageTray><EndValue>2.25</EndValue><StartValue> 0</StartValue><SampleNo>0</SampleNo>"
                          "</ImageTray>"
                          "<ImageTray><SampleNo>3</SampleNo><StartValue>31</StartValue><EndValue>34m</EndValue>"
                          "</ImageTray>"
                          "<ImageTray><SampleNo>2</SampleNo><StartValue>x</StartValue></ImageTray>"
                          "</ImageTrayCollection>"));
  auto d = downloader();
  auto b = std::make_shared<pnd::nvcl::Borehole>("H1");
  d->getCoreListSync(b, nullptr);
  ASSERT_TRUE(b->ranges());
  const pnd::nvcl::RangeList r = *b->ranges();
  ASSERT_EQ(r.size(), 4u);
  ASSERT_TRUE(r[0]);
  EXPECT_EQ(r[0]->toString(), "Range(0...2.25)");
  EXPECT_FALSE(r[1]);  // only named one level down
  ASSERT_TRUE(r[2]);
  EXPECT_TRUE(std::isnan(r[2]->start));
  EXPECT_EQ(r[2]->end, 0);
  ASSERT_TRUE(r[3]);
  EXPECT_EQ(r[3]->toString(), "Range(31...34)");  // the later tray 3 wins
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"H1/depths.xml", "H1/images.xml"}));

  // A second downloader on the same cache reads both files and asks nothing.
  server.clearLog();
  auto again = std::make_shared<pnd::nvcl::Borehole>("H1");
  downloader()->getCoreListSync(again, nullptr);
  EXPECT_TRUE(server.targets().empty());
  ASSERT_TRUE(again->ranges());
  EXPECT_EQ(again->ranges()->size(), 4u);
}

// A borehole record handed to the downloader is the one it reads and fills:
// image logs the caller set are used without a request, and logs fetched on
// first need stay on the record.
TEST_F(NvclServerTest, ATrayImageUsesAndFillsTheRecordItIsGiven) {
  serveWtb5();
  server.answer(trayTarget("GIVEN", 1), Reply::ok(trayJpeg()));
  server.answer(trayTarget("a1f0-thumb", 2), Reply::ok(trayJpeg()));
  auto d = downloader(std::nullopt);
  auto given = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  pnd::nvcl::BoreholeImages images("WTB5");
  images.trayImageId = "GIVEN";
  given->setImages(images);
  EXPECT_TRUE(d->getTrayImage(given, 1, std::nullopt, nullptr));
  EXPECT_EQ(server.targets(), std::vector<std::string>{trayTarget("GIVEN", 1)});

  server.clearLog();
  auto bare = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  EXPECT_TRUE(d->getTrayThumb(bare, 2, std::nullopt));
  ASSERT_TRUE(bare->images());
  EXPECT_EQ(bare->images()->trayThumbId, "a1f0-thumb");
  EXPECT_TRUE(d->getTrayThumb(bare, 2, std::nullopt));  // no cache: only the logs are remembered
  EXPECT_EQ(server.targets(), (std::vector<std::string>{imagesTarget("WTB5"), trayTarget("a1f0-thumb", 2),
                                                        trayTarget("a1f0-thumb", 2)}));
}

// A borehole whose image logs were never stored (its record filled by the
// caller) keeps its first tray photograph in its own folder all the same; an
// id that cannot name a folder as it is keeps it in its escaped folder.
TEST_F(NvclServerTest, ATrayPhotographMakesItsBoreholesFolder) {
  server.answer(trayTarget("T9", 4), Reply::ok(trayJpeg()));
  auto d = downloader();
  for (const std::string id : {"X1", "../X1"}) {
    SCOPED_TRACE(id);
    auto b = std::make_shared<pnd::nvcl::Borehole>(id);
    pnd::nvcl::BoreholeImages images(id);
    images.trayImageId = "T9";
    b->setImages(images);
    const std::string file = *d->getImagePath(*b, 4);
    EXPECT_TRUE(d->getTrayImage(b, 4, file, nullptr));
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"%2E.%2FX1/tray_000004.jpg", "X1/tray_000004.jpg"}));
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/X1"));
  EXPECT_TRUE(traced("Wrote:" + cacheDir + "/X1/tray_000004.jpg"));
  EXPECT_EQ(server.targets(), (std::vector<std::string>{trayTarget("T9", 4), trayTarget("T9", 4)}));
}

// A tray photograph already kept is not lost when a later download of it
// fails or answers something that is no picture.
TEST_F(NvclServerTest, AKeptTrayPhotographSurvivesAFailedDownload) {
  server.answer(imagesTarget("H1"), Reply::ok(fixtureText("getDatasetCollection.html")));
  server.answer(trayTarget("a1f0-tray", 0), Reply::ok(trayJpeg()));
  auto d = downloader();
  auto b = std::make_shared<pnd::nvcl::Borehole>("H1");
  const std::string file = *d->getImagePath(*b, 0);
  ASSERT_TRUE(d->getTrayImage(b, 0, file, nullptr));
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto size = std::filesystem::file_size(file);

  const Reply failures[] = {Reply::withStatus(500, "Internal Server Error", "<html/>"),
                            Reply::faulty(Fault::Truncate, trayJpeg()), Reply::ok("<html>busy</html>"),
                            Reply::redirect("ftp://127.0.0.1/tray.jpg")};
  for (const Reply& failure : failures) {
    server.answer(trayTarget("a1f0-tray", 0), failure);
    EXPECT_FALSE(d->getTrayImage(b, 0, file, nullptr));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), size);
  }
}

}  // namespace
}  // namespace nvcltest
