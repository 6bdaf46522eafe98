// The downloader without a network: provider selection, the settings record,
// the filter and the paths of the cache.
#include <gtest/gtest.h>

#include <filesystem>

#include "NvclFixture.h"
#include "pnd/nvcl/Providers.h"

namespace nvcltest {
namespace {

// The record keeps the state as the caller wrote it ("NSW"), while the provider is stored as the
// lower-case key ("nsw") that the table is searched by.
TEST(NvclSettingsTest, SelectsTheProviderByItsKeyInAnyCase) {
  auto nsw = Downloader::create(std::nullopt, "NSW");
  EXPECT_EQ(nsw->state, "NSW");
  EXPECT_EQ(nsw->provider, "nsw");
  EXPECT_EQ(nsw->WFS_VERSION, "1.1.0");
  EXPECT_EQ(nsw->BOREHOLE_CRS, "urn:x-ogc:def:crs:EPSG:4283");
  EXPECT_TRUE(nsw->WFS_URL.ends_with("/geoserver/ows"));
  EXPECT_TRUE(nsw->NVCL_URL.ends_with("/NVCLDataServices/"));
  // Two hosts for this one provider.
  EXPECT_NE(nsw->WFS_URL.substr(0, nsw->WFS_URL.find('/', 8)), nsw->NVCL_URL.substr(0, nsw->NVCL_URL.find('/', 8)));

  // Without a state the default provider supplies the endpoints. Its key is filled in, but state
  // stays empty, so the two fields can differ.
  auto none = Downloader::create(std::nullopt, std::nullopt);
  const pnd::nvcl::Provider& wa = pnd::nvcl::defaultProvider();
  EXPECT_EQ(none->provider, "wa");
  EXPECT_FALSE(none->state);
  EXPECT_EQ(none->WFS_URL, wa.wfsUrl);
  EXPECT_EQ(none->NVCL_URL, wa.nvclUrl);
  EXPECT_EQ(none->WFS_VERSION, "2.0.0");
  EXPECT_FALSE(none->BOREHOLE_CRS);

  // An unknown state is still kept as the provider name although the endpoints are those of the
  // default, so the provider field alone does not tell which server is used.
  auto xyz = Downloader::create("c", "xyz");
  EXPECT_EQ(xyz->provider, "xyz");
  EXPECT_EQ(xyz->WFS_URL, wa.wfsUrl);
  EXPECT_EQ(xyz->NVCL_URL, wa.nvclUrl);
  EXPECT_EQ(xyz->WFS_VERSION, "2.0.0");
  EXPECT_EQ(xyz->cacheDir, "c");
}

TEST(NvclSettingsTest, EveryProviderSpeaksHttpsWithABaseEndingInASlash) {
  for (const pnd::nvcl::Provider& p : pnd::nvcl::providers()) {
    EXPECT_TRUE(p.wfsUrl.starts_with("https://")) << p.key;
    EXPECT_TRUE(p.nvclUrl.starts_with("https://")) << p.key;
    EXPECT_TRUE(p.nvclUrl.ends_with("/NVCLDataServices/")) << p.key;
  }
  // These lookups are dereferenced directly, so the keys have to stay in the provider table.
  EXPECT_TRUE(pnd::nvcl::findProvider("sa")->nvclUrl.ends_with("/nvcl/NVCLDataServices/"));
  EXPECT_EQ(pnd::nvcl::findProvider("sa")->crs, "http://www.opengis.net/def/crs/EPSG/0/4283");
  EXPECT_EQ(pnd::nvcl::findProvider("vic")->crs, "urn:x-ogc:def:crs:EPSG:4326");
  EXPECT_EQ(pnd::nvcl::findProvider("qld")->wfsVersion, "1.1.0");
  // The exact length catches a lost blank or quote in the filter. The same text stands
  // percent-encoded in listTarget of NvclFixture.h, so a change to the filter has to be made there
  // too.
  EXPECT_EQ(pnd::nvcl::kBoreholeFilter.size(), 229u);
  EXPECT_EQ(Downloader::create(std::nullopt, std::nullopt)->propLike, pnd::nvcl::kBoreholeFilter);
}

TEST(NvclSettingsTest, TheSettingsRecordCarriesTheFourEndpointValues) {
  auto from = Downloader::create("cache", "nt");
  hostrt::Dyn record = from->toData();
  EXPECT_EQ(hostrt::toText(hostrt::getField(record, "provider")), "nt");
  // Cache folder and state stay out of the record, so reading it back leaves the receiver's own
  // cache folder as it was.
  EXPECT_FALSE(hostrt::getField(record, "cacheDir"));
  EXPECT_FALSE(hostrt::getField(record, "state"));

  auto to = Downloader::create(std::nullopt, std::nullopt);
  EXPECT_TRUE(to->fromData(record));
  EXPECT_EQ(to->provider, "nt");
  EXPECT_EQ(to->WFS_URL, from->WFS_URL);
  EXPECT_EQ(to->NVCL_URL, from->NVCL_URL);
  EXPECT_EQ(to->WFS_VERSION, from->WFS_VERSION);
  EXPECT_FALSE(to->cacheDir);

  // An existing record keeps its other members.
  hostrt::Dyn existing = hostrt::makeObject();
  hostrt::setField(existing, "keep", hostrt::makeInt(3));
  from->toData(existing);
  EXPECT_EQ(hostrt::toInt(hostrt::getField(existing, "keep")), 3);
  EXPECT_EQ(hostrt::toText(hostrt::getField(existing, "wfs_version")), "2.0.0");

  // Both endpoints are required: a record with only "wfs" is refused, and so is a null record.
  hostrt::Dyn noNvcl = hostrt::makeObject();
  hostrt::setField(noNvcl, "wfs", hostrt::makeString("https://h/ows"));
  EXPECT_FALSE(to->fromData(noNvcl));
  EXPECT_FALSE(to->fromData(nullptr));
}

TEST(NvclSettingsTest, AStoredEndpointOfAnotherSchemeIsRefused) {
  testsupport::TraceCapture traces;
  for (const char* url : {"file:///etc/", "ftp://h/", "javascript:x", "/relative/", "httpx://h/"}) {
    auto d = Downloader::create(std::nullopt, std::nullopt);
    hostrt::Dyn record = hostrt::makeObject();
    hostrt::setField(record, "wfs", hostrt::makeString("HTTP://h/ows"));
    hostrt::setField(record, "nvcl", hostrt::makeString(url));
    EXPECT_FALSE(d->fromData(record)) << url;
    EXPECT_EQ(d->WFS_URL, "HTTP://h/ows");
    EXPECT_EQ(d->NVCL_URL, "") << url;
  }
  // One trace for each of the five refused addresses; the accepted one adds none.
  EXPECT_EQ(traces.messages().size(), 5u);
}

TEST(NvclSettingsTest, FormsTrayNumbersAndCachePaths) {
  // Six digits is a minimum width: 42 is padded to "000042", while 1234567 keeps all seven digits.
  const std::pair<int, const char*> trays[] = {{0, "000000"}, {7, "000007"}, {42, "000042"},
                                               {999999, "999999"}, {1234567, "1234567"}};
  for (const auto& [tray, text] : trays) EXPECT_EQ(Downloader::fmtTray(tray), text);

  auto d = Downloader::create("c", std::nullopt);
  pnd::nvcl::Borehole x1("X1");
  EXPECT_EQ(d->getImagePath(x1, 3), "c/X1/tray_000003.jpg");
  EXPECT_EQ(d->getDataPath(x1, 3), "c/X1/tray_000003.pndi");
  // A tray's image and label file always carry the same tray number text.
  for (int tray : {-5, -123456, 1234567, 2147483647}) {
    const std::string number = Downloader::fmtTray(tray);
    EXPECT_EQ(d->getImagePath(x1, tray), "c/X1/tray_" + number + ".jpg") << tray;
    EXPECT_EQ(d->getDataPath(x1, tray), "c/X1/tray_" + number + ".pndi") << tray;
  }
  // The sign counts toward the width and the zeros go before it: "-5" has two characters, so four
  // zeros are added.
  EXPECT_EQ(Downloader::fmtTray(-5), "0000-5");
  // An id names its folder as it is, or escaped when it could lead out of
  // the cache folder or into another borehole's; an empty id names none.
  const std::vector<std::pair<std::string, std::string>> folders{
      {"WTB5", "WTB5"},   {"a.b", "a.b"},           {"x_y-z", "x_y-z"},     {"a..b", "a..b"},
      {".", "%2E"},       {"..", "%2E."},           {".hidden", "%2Ehidden"}, {"a/b", "a%2Fb"},
      {"a\\b", "a%5Cb"},  {"a b", "a%20b"},         {"x\n", "x%0A"},        {"a%2Fb", "a%252Fb"},
      {"/abs", "%2Fabs"}, {"\xC3\x96s", "%C3%96s"}, {std::string("n\0ul", 4), "n%00ul"}};
  // Escaping works byte by byte, so the two UTF-8 bytes C3 96 become "%C3%96". The percent sign is
  // escaped as well, which keeps the ids "a/b" (folder "a%2Fb") and "a%2Fb" (folder "a%252Fb")
  // apart. A dot is escaped only at the start, so "a..b" stays as it is.
  for (const auto& [id, folder] : folders) {
    EXPECT_EQ(Downloader::holeFolder(id), folder) << id;
    EXPECT_EQ(d->getDataPath(pnd::nvcl::Borehole(id), 0), "c/" + folder + "/tray_000000.pndi") << id;
    EXPECT_EQ(d->getImagePath(pnd::nvcl::Borehole(id), 0), "c/" + folder + "/tray_000000.jpg") << id;
  }
  EXPECT_FALSE(Downloader::holeFolder(""));
  EXPECT_FALSE(d->getDataPath(pnd::nvcl::Borehole(""), 0));
  EXPECT_FALSE(d->getImagePath(pnd::nvcl::Borehole(""), 0));
  EXPECT_FALSE(d->makeHoleDir(""));

  // Without a cache folder there are no paths, and no folder is made. A folder set later takes
  // effect from the next call, with no need for a new downloader.
  auto none = Downloader::create(std::nullopt, std::nullopt);
  EXPECT_FALSE(none->getDataPath(x1, 3));
  EXPECT_FALSE(none->getImagePath(x1, 3));
  EXPECT_FALSE(none->makeHoleDir("X1"));
  none->setCacheDir("d");
  EXPECT_EQ(none->getDataPath(x1, 0), "d/X1/tray_000000.pndi");
}

TEST(NvclSettingsTest, MakesTheBoreholeFolderWithItsParents) {
  pndtest::TempFolder temp;
  auto d = Downloader::create(temp.path() + "/a/b", std::nullopt);
  EXPECT_TRUE(d->makeHoleDir("H1"));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() + "/a/b/H1"));
  // A folder that already exists counts as success, so callers may ask again before each write.
  EXPECT_TRUE(d->makeHoleDir("H1"));
  EXPECT_TRUE(d->makeHoleDir(".."));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() + "/a/b/%2E."));
  EXPECT_FALSE(d->makeHoleDir(""));
  // A plain file stands where the cache folder should be, so the borehole folder cannot be made,
  // and the call reports that by returning false.
  std::ofstream(temp.path() + "/file") << "x";
  d->setCacheDir(temp.path() + "/file");
  EXPECT_FALSE(d->makeHoleDir("H2"));
}

TEST(NvclSettingsTest, NameToIdTakesTheFirstListedBorehole) {
  auto d = Downloader::create(std::nullopt, std::nullopt);
  // With no list loaded, or no borehole of that name in it, the name itself comes back as the id,
  // so the caller gets no sign that the lookup failed.
  EXPECT_EQ(d->nameToId("Whim Creek 5"), "Whim Creek 5");
  auto a = std::make_shared<pnd::nvcl::Borehole>("A");
  a->name = "Same";
  auto b = std::make_shared<pnd::nvcl::Borehole>("B");
  b->name = "Same";
  d->boreholes = std::vector<pnd::BoreholeRef>{a, b};
  EXPECT_EQ(d->nameToId("Same"), "A");
  EXPECT_EQ(d->nameToId("Other"), "Other");
}

}  // namespace
}  // namespace nvcltest
