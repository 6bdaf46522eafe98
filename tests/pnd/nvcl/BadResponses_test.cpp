// Failed and unexpected responses, each against the borehole list and a
// borehole's image-log request: a failure raises nothing new, is traced
// with its URL and reason, caches nothing and changes no record; a
// well-formed response without the expected elements gives the empty
// result and is not cached either.
#include <gtest/gtest.h>

#include <functional>

#include "NvclFixture.h"

namespace nvcltest {
namespace {

// Runs the downloader through one table of bad replies twice, once for the borehole list and once
// for a borehole's image logs, then through single cases for tray depths, tray pictures and a
// cache folder that cannot be written. The table tests loop over the rows and call prepare() first
// in each round: it starts a new server in `row`, registers the reply, builds a downloader on it
// and clears the traces. The later tests use the fixture's `server` instead. The outcome of a row
// selects the checks: Failure and ParseFailure keep the old data, while Empty replaces it with an
// empty result.
enum class BadOutcome { Failure, ParseFailure, Empty };

// One row of the table. The rows are filled by position, so a field added, moved or removed here
// shifts the values of each row below.
struct BadResponseCase {
  const char* name;
  BadOutcome outcome;
  // Part of the traced reason ("" when any text will do).
  std::string reason;
  LoopbackServer::Tls tls = LoopbackServer::Tls::Loopback;
  // When false, prepare() takes the CA file out of the client's options, so an otherwise good
  // certificate can no longer be verified.
  bool trustTestCa = true;
  bool refused = false;
  // A function and not a plain Reply, because the redirect chain has to answer several targets.
  // The target is a parameter since the two table tests ask for different ones.
  std::function<void(LoopbackServer&, const std::string& target)> serve;
};

// The rows with an empty reason check only that the URL is named. The row above the cap sends
// 1048576 + 1 = 1048577 spaces, one byte more than 1 MiB, so it fails at the smallest size that
// must be refused.
std::vector<BadResponseCase> badResponseCases() {
  const std::string html = "<html><head><title>Error</title></head><body><p>broken</body></html>";
  // The same list that parses into four boreholes elsewhere. In the rows that send it, the
  // transport or the certificate is at fault and not the content, so a skipped check would show up
  // as a filled list.
  const std::string big = fixtureText("wfs2.xml");
  // The reply is captured by value because the stored function runs after this one has returned.
  auto reply = [](Reply r) { return [r](LoopbackServer& s, const std::string& target) { s.answer(target, r); }; };
  return {
      {"refused connection", BadOutcome::Failure, "", LoopbackServer::Tls::Loopback, true, true, reply(Reply())},
      {"reset mid-body", BadOutcome::Failure, "", LoopbackServer::Tls::Loopback, true, false,
       reply(Reply::faulty(Fault::Reset, big))},
      {"stall", BadOutcome::Failure, "", LoopbackServer::Tls::Loopback, true, false,
       reply(Reply::faulty(Fault::Stall, "<a>"))},
      {"404 page", BadOutcome::Failure, "404 Not Found", LoopbackServer::Tls::Loopback, true, false,
       reply(Reply::withStatus(404, "Not Found", html))},
      {"500 page", BadOutcome::Failure, "500 Internal Server Error", LoopbackServer::Tls::Loopback, true, false,
       reply(Reply::withStatus(500, "Internal Server Error", html))},
      {"short body", BadOutcome::Failure, "", LoopbackServer::Tls::Loopback, true, false,
       reply(Reply::faulty(Fault::Truncate, big))},
      {"not well formed", BadOutcome::ParseFailure, "XML parse", LoopbackServer::Tls::Loopback, true, false,
       reply(Reply::ok("<wfs:FeatureCollection><wfs:member></wfs:FeatureCollection>"))},
      {"html page with 200", BadOutcome::ParseFailure, "XML parse", LoopbackServer::Tls::Loopback, true, false,
       reply(Reply::ok(html))},
      {"exception report", BadOutcome::Empty, "", LoopbackServer::Tls::Loopback, true, false,
       reply(Reply::ok("<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows\"><ows:Exception "
                       "exceptionCode=\"NoApplicableCode\"/></ows:ExceptionReport>"))},
      {"untrusted certificate", BadOutcome::Failure, "", LoopbackServer::Tls::Loopback, false, false,
       reply(Reply::ok(big))},
      {"another host name", BadOutcome::Failure, "", LoopbackServer::Tls::OtherName, true, false, reply(Reply::ok(big))},
      {"self-signed leaf", BadOutcome::Failure, "", LoopbackServer::Tls::SelfSigned, true, false, reply(Reply::ok(big))},
      {"body above the cap", BadOutcome::Failure, "response larger than 1 MiB", LoopbackServer::Tls::Loopback, true,
       false, reply(Reply::ok(std::string((size_t(1) << 20) + 1, ' ')))},
      {"redirect to file", BadOutcome::Failure, "refused redirect", LoopbackServer::Tls::Loopback, true, false,
       reply(Reply::redirect("file:///etc/passwd"))},
      {"sixth redirect", BadOutcome::Failure, "refused redirect", LoopbackServer::Tls::Loopback, true, false,
       [](LoopbackServer& s, const std::string& target) {
         // The target's redirect to /hop1 is the first, /hop1 to /hop2 the second, and /hop5 to
         // /hop6 the sixth, which must be refused. /hop6 holds a good list, so a client that went
         // one step too far would succeed and fail the test.
         s.answer(target, Reply::redirect("/hop1"));
         for (int i = 1; i <= 5; ++i) s.answer("/hop" + std::to_string(i), Reply::redirect("/hop" + std::to_string(i + 1)));
         s.answer("/hop6", Reply::ok(fixtureText("wfs2.xml")));
       }},
  };
}

class NvclBadResponseTest : public NvclServerTest {
 protected:
  // A downloader on a server of the case's kind, the case's reply at `target`.
  std::shared_ptr<Downloader> prepare(const BadResponseCase& c, const std::string& target) {
    row = std::make_unique<LoopbackServer>(c.tls);
    c.serve(*row, target);
    auto d = downloader(cacheDir, "2.0.0", row.get());
    if (!c.trustTestCa) d->client.options.caFile.reset();
    // Stopping comes after the downloader is set up, so that it is left with the address of a
    // server that no longer listens.
    if (c.refused) row->stop();
    // Lines traced by an earlier row must not satisfy the search for this row's failure.
    traces.lines.clear();
    return d;
  }

  // The "Error:" trace names the URL and the reason.
  void expectTracedFailure(const BadResponseCase& c, const std::string& url) {
    // One message has to meet all three conditions; a URL in one line and the reason in another do
    // not count. An empty reason is found in any string, so those rows test the prefix and the URL
    // alone.
    bool found = false;
    for (const std::string& m : traces.messages())
      if (m.rfind("Error:", 0) == 0 && m.find(url) != std::string::npos && m.find(c.reason) != std::string::npos)
        found = true;
    EXPECT_TRUE(found) << c.name << ": no \"Error:\" line with " << url << " and \"" << c.reason << "\"";
  }

  // Kept in the fixture so that the server outlives prepare(): the tests send their requests and
  // read row->base() afterwards.
  std::unique_ptr<LoopbackServer> row;
};

TEST_F(NvclBadResponseTest, TheBoreholeListKeepsWhatItHadAndCachesNothing) {
  for (const BadResponseCase& c : badResponseCases()) {
    SCOPED_TRACE(c.name);
    auto d = prepare(c, listTarget("2.0.0"));
    auto old = std::make_shared<pnd::nvcl::Borehole>("OLD");
    // A list from before the call, so that a kept list can be told from a replaced one.
    d->boreholes = std::vector<pnd::BoreholeRef>{old};
    // getBoreholeList() reports a failure by throwing. The text stays empty when nothing is
    // thrown, which is what the Empty rows expect.
    std::string failure;
    std::vector<pnd::nvcl::NvclBoreholeRef> list;
    try {
      list = d->getBoreholeList();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // An empty answer counts as a success: the held list is set but has no entries, and "OLD" is
    // gone.
    if (c.outcome == BadOutcome::Empty) {
      EXPECT_EQ(failure, "");
      EXPECT_TRUE(list.empty());
      ASSERT_TRUE(d->boreholes);
      EXPECT_TRUE(d->boreholes->empty());
    } else {
      EXPECT_NE(failure.find(row->base() + kWfsPath), std::string::npos) << failure;
      EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
      ASSERT_TRUE(d->boreholes);
      EXPECT_EQ(d->boreholes->size(), 1u);
      // Compares pointers, so the very same borehole object must still be there and not an equal
      // copy.
      EXPECT_EQ(d->boreholes->at(0), old);
      // For a ParseFailure the list test relies on the exception's text only and looks for no
      // trace.
      if (c.outcome == BadOutcome::Failure) expectTracedFailure(c, row->base() + kWfsPath);
    }
    // Checked in each round because the rows share one cache folder: a file left by one row would
    // answer the next without a request.
    EXPECT_TRUE(cacheFiles().empty());
  }
}

TEST_F(NvclBadResponseTest, ABoreholeKeepsItsTraysAndCachesNothing) {
  for (const BadResponseCase& c : badResponseCases()) {
    SCOPED_TRACE(c.name);
    auto d = prepare(c, imagesTarget("H1"));
    auto b = std::make_shared<pnd::nvcl::Borehole>("H1");
    b->setImages(pnd::nvcl::BoreholeImages("OLD"));
    b->setRanges({pnd::nvcl::Range{1, 2}});
    bool reported = false;
    // Unlike getBoreholeList(), this call keeps the failure to itself and still runs the callback,
    // so a caller waiting for the report is not left hanging.
    EXPECT_NO_THROW(d->getCoreListSync(b, [&] { reported = true; }));
    EXPECT_TRUE(reported);
    if (c.outcome == BadOutcome::Empty) {
      // The id tells the records apart: "H1" comes from this response, "OLD" was set before the
      // call.
      EXPECT_EQ(b->images()->nvcl_id, "H1");
      EXPECT_EQ(b->images()->toString(), "BoreholeImages(trays=0,images=0,slices=0,mosaics=0)");
    } else {
      EXPECT_EQ(b->images()->nvcl_id, "OLD");
      EXPECT_EQ(b->ranges()->size(), 1u);
      expectTracedFailure(c, row->base() + imagesTarget("H1"));
    }
    EXPECT_TRUE(cacheFiles().empty());
  }
}

TEST_F(NvclBadResponseTest, AFailedTrayDepthRequestLeavesTheRanges) {
  server.answer(imagesTarget("WTB5"), Reply::ok(fixtureText("getDatasetCollection.html")));
  server.answer(depthsTarget("a1f0-tray"), Reply::withStatus(503, "Service Unavailable", "busy"));
  auto d = downloader();
  auto b = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  d->getCoreListSync(b, nullptr);
  EXPECT_EQ(b->images()->trayImageId, "a1f0-tray");
  EXPECT_FALSE(b->ranges());
  // Asked directly, getDepths() answers a failure with an empty list and does not throw.
  EXPECT_TRUE(d->getDepths(*b->images()).empty());
  EXPECT_TRUE(traced("Error:" + server.base() + depthsTarget("a1f0-tray") + " 503 Service Unavailable"));
  // The two halves are cached separately: the logs that arrived are kept although the depths
  // failed.
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"WTB5/images.xml"});
}

TEST_F(NvclBadResponseTest, ATrayImageThatFailsIsNeitherAnsweredNorKept) {
  server.answer(imagesTarget("WTB5"), Reply::ok(fixtureText("getDatasetCollection.html")));
  // Three kinds of bad picture: a complete body that is no image, a JPEG cut short, and an empty
  // body. The logs themselves load, so the failure lies in the picture alone.
  server.answer(trayTarget("a1f0-tray", 1), Reply::ok("<html>not a picture</html>"));
  server.answer(trayTarget("a1f0-tray", 2), Reply::faulty(Fault::Truncate, trayJpeg()));
  server.answer(trayTarget("a1f0-tray", 3), Reply::ok(""));
  auto d = downloader();
  auto b = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  for (int tray : {1, 2, 3}) {
    const std::string file = *d->getImagePath(*b, tray);
    EXPECT_FALSE(d->getTrayImage(b, tray, file, nullptr)) << tray;
    EXPECT_FALSE(std::filesystem::exists(file)) << tray;
  }
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"WTB5/images.xml"});
}

TEST_F(NvclBadResponseTest, ATrayOfABoreholeWhoseLogsFailedIsNotAskedWithAnEmptyLogId) {
  server.answer(imagesTarget("WTB5"), Reply::withStatus(500, "Internal Server Error", "down"));
  auto d = downloader();
  auto b = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  EXPECT_FALSE(d->getTrayImage(b, 0, std::nullopt, nullptr));
  EXPECT_FALSE(d->getTrayThumb(b, 0, std::nullopt));
  // The logs stay unset after a failure, so the thumbnail call has to request them again; hence
  // two equal targets below.
  EXPECT_FALSE(b->images());
  // Asked again each time, never for a tray with an empty log id.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{imagesTarget("WTB5"), imagesTarget("WTB5")}));
}

TEST_F(NvclBadResponseTest, ATrayOfABoreholeWhoseLogsAreDamagedAnswersNoPicture) {
  // An error page sent as a success: the image loader gets no picture, no
  // failure, and no tray is asked for with an empty log id.
  server.answer(imagesTarget("WTB5"), Reply::ok("<html><body><p>maintenance</body></html>"));
  auto d = downloader();
  auto b = std::make_shared<pnd::nvcl::Borehole>("WTB5");
  // The picture is requested through the base-class reference and the thumbnail through the
  // derived one, which covers both ways in.
  const pnd::BoreholeRef asTheDatasetHoldsIt = b;
  nme::BitmapDataRef image, thumb;
  EXPECT_NO_THROW(image = d->getTrayImage(asTheDatasetHoldsIt, 0, std::nullopt, nullptr));
  EXPECT_NO_THROW(thumb = d->getTrayThumb(b, 0, std::nullopt));
  EXPECT_FALSE(image);
  EXPECT_FALSE(thumb);
  EXPECT_FALSE(b->images());
  EXPECT_TRUE(traced("Error:getBoreholeImages - bad XML from " + server.base() + imagesTarget("WTB5")));
  EXPECT_EQ(server.targets(), (std::vector<std::string>{imagesTarget("WTB5"), imagesTarget("WTB5")}));
  EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(NvclBadResponseTest, AFailedCacheWriteIsTracedAndTheResultStillAnswered) {
  server.answer(listTarget("2.0.0"), Reply::ok(fixtureText("wfs2.xml")));
  // The subfolder does not exist, so writing the list fails while the download succeeds.
  auto d = downloader(cacheDir + "/missing");
  EXPECT_EQ(d->getBoreholeList().size(), 4u);
  EXPECT_TRUE(traced("Error:Could not write file " + cacheDir + "/missing/boreholes.xml"));
  EXPECT_TRUE(cacheFiles().empty());
}

}  // namespace
}  // namespace nvcltest
