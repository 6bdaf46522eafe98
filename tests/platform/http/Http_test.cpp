// The HTTP client against the loopback server: parameters in order and
// percent-encoded, statuses and reason phrases, TLS verification, transport
// failures, the body cap and the redirect rules.
#include "platform/http/Http.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/http/LoopbackServer.h"
#include "platform/http/TestCertificates.h"
#include "platform/http/TestClient.h"

namespace {

using corvane::http::Client;
using corvane::http::Params;
using corvane::http::Response;
using corvane::testing::LoopbackServer;
using corvane::testing::Reply;
using Fault = corvane::testing::Reply::Fault;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::path(::testing::TempDir()) / ("http_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Written before the client is built, because the client is given this path; the file has to
    // last until TearDown.
    caFile = corvane::testing::TestCertificates::writeCaFile(folder.string());
    client = corvane::testing::shortLimitClient(caFile);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  std::string caFile;
  Client client;
};

TEST(HttpEncodingTest, KeepsUnreservedCharactersAndEncodesEveryOtherByteInUpperCase) {
  // The two-byte UTF-8 character comes out as two escapes, one for each byte. The NUL case passes
  // its length of 2, since a string built from the bare literal would end at the NUL and test
  // nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"/?&=%+#", "%2F%3F%26%3D%25%2B%23"},
      {"<ogc:Literal>", "%3Cogc%3ALiteral%3E"},
      {"\\", "%5C"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(corvane::http::percentEncode(text), encoded) << text;
}

TEST(HttpEncodingTest, AppendsParametersInTheirOrder) {
  // Names are encoded like values, and a parameter without a value keeps its equals sign.
  const Params params{{"service", "WFS"}, {"a b", "c&d"}, {"empty", ""}};
  EXPECT_EQ(corvane::http::withQuery("http://h/p", params), "http://h/p?service=WFS&a%20b=c%26d&empty=");
  // A URL that already has a query is continued with an ampersand; without parameters no question
  // mark is added.
  EXPECT_EQ(corvane::http::withQuery("http://h/p?x=1", {{"y", "2"}}), "http://h/p?x=1&y=2");
  EXPECT_EQ(corvane::http::withQuery("http://h/p", {}), "http://h/p");
}

TEST_F(HttpClientTest, SendsTheParametersInOrderAndNoHeaderOfItsOwn) {
  LoopbackServer server;
  // The server compares targets as raw text, so the reply is found only if the client sends this
  // exact order and encoding; otherwise the answer is the server's 404.
  server.answer("/ows?z=1&a=2&m=x%20y", Reply::ok("<ok/>"));
  Response r = client.get(server.base() + "/ows", {{"z", "1"}, {"a", "2"}, {"m", "x y"}});
  EXPECT_TRUE(r.succeeded()) << r.problem();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.body, "<ok/>");
  // The server logs a request before it answers, so the entry is there once get() has returned.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto logged = server.requests()[0];
  EXPECT_EQ(logged.line, "GET /ows?z=1&a=2&m=x%20y HTTP/1.1");
  // Fails on a header that is neither Host nor Accept, such as a User-Agent added by the transport
  // library; neither of the two is required.
  for (const std::string& h : logged.headers) {
    const std::string name = h.substr(0, h.find(':'));
    EXPECT_TRUE(name == "Host" || name == "Accept") << h;
  }
}

TEST_F(HttpClientTest, AnErrorStatusCompletesWithItsReasonPhrase) {
  LoopbackServer server;
  // No reply is registered, so this gets the server's built-in 404. An answer with an error status
  // is completed but not succeeded, and problem() then gives the status line's code and phrase.
  Response r = client.get(server.base() + "/missing");
  EXPECT_TRUE(r.completed());
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.problem(), "404 Not Found");
  EXPECT_NE(r.body.find("Not found"), std::string::npos);
}

TEST_F(HttpClientTest, HttpsVerifiesThePeerAgainstTheCaFile) {
  LoopbackServer good(LoopbackServer::Tls::Loopback);
  good.answer("/x", Reply::ok("secret"));
  Response ok = client.get(good.base() + "/x");
  EXPECT_TRUE(ok.succeeded()) << ok.problem();
  EXPECT_EQ(ok.body, "secret");
  // localhost is named by the certificate too.
  Response byName = client.get("https://localhost:" + std::to_string(good.port()) + "/x");
  EXPECT_TRUE(byName.succeeded()) << byName.problem();

  // The same server without the test CA: the system store does not know it.
  Client system = client;
  // Changed on a copy, because the loop below still needs the client that trusts the test CA.
  system.options.caFile.reset();
  EXPECT_FALSE(system.get(good.base() + "/x").completed());

  for (auto tls : {LoopbackServer::Tls::OtherName, LoopbackServer::Tls::SelfSigned}) {
    LoopbackServer bad(tls);
    // The reply is registered although it must not arrive: a client that skipped verification
    // would get "secret" and fail the checks on the body and the log.
    bad.answer("/x", Reply::ok("secret"));
    Response r = client.get(bad.base() + "/x");
    EXPECT_FALSE(r.completed());
    EXPECT_FALSE(r.failure.empty());
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(bad.requests().empty()) << "no request may cross an unverified connection";
  }
}

TEST_F(HttpClientTest, TransportFailuresAnswerAFailureTextAndNeverRaise) {
  LoopbackServer server;
  // Large enough that the reset comes in the middle of a body: the server sends 32768 of the 65536
  // bytes first. For "/cut" it announces 65636 bytes and closes after 65536.
  const std::string body(64 * 1024, 'x');
  server.answer("/cut", Reply::faulty(Fault::Truncate, body));
  server.answer("/reset", Reply::faulty(Fault::Reset, body));
  // A stall sends a little and then nothing: below the client's speed limit
  // from the start, so the test waits the limit's one second only.
  server.answer("/stall", Reply::faulty(Fault::Stall, "<a>stalled</a>"));
  for (const char* path : {"/cut", "/reset", "/stall"}) {
    Response r = client.get(server.base() + path);
    EXPECT_FALSE(r.completed()) << path;
    EXPECT_FALSE(r.succeeded()) << path;
    EXPECT_FALSE(r.problem().empty()) << path;
  }
  // A port nobody listens on.
  LoopbackServer closed;
  const std::string base = closed.base();
  // Closing the listening socket leaves a port number that was valid a moment ago and now refuses
  // connections.
  closed.stop();
  Response refused = client.get(base + "/x");
  EXPECT_FALSE(refused.completed());
  // No status line was received, so the status stays 0.
  EXPECT_EQ(refused.status, 0);
}

// A server that sends a byte now and then stays above any speed floor; the
// request ends at the total limit all the same instead of lasting as long
// as the server likes.
TEST_F(HttpClientTest, ATricklingServerIsAbandonedAtTheTotalLimit) {
  LoopbackServer server;
  server.answer("/trickle", Reply::faulty(Fault::Trickle, std::string(200, 'x')));  // ten seconds
  // One byte every 50 ms is about 20 bytes a second, well above this floor of 1, so the speed
  // limit cannot end the request. Only the total limit of one second can, after roughly 20 of the
  // 200 bytes.
  client.options.lowSpeedBytes = 1;
  client.options.lowSpeedSeconds = 30;
  client.options.totalTimeout = 1;
  Response r = client.get(server.base() + "/trickle");
  EXPECT_FALSE(r.completed());
  EXPECT_NE(r.failure.find("timed out"), std::string::npos) << r.failure;
  EXPECT_LT(r.body.size(), 200u);  // abandoned halfway
  EXPECT_GT(Client().options.totalTimeout, 0);  // on by default
}

TEST_F(HttpClientTest, ABodyAboveTheCapIsAbandoned) {
  LoopbackServer server;
  // Taken from the client so that the sizes follow its setting, but the failure text expected
  // below holds only while that setting prints as 1 MiB.
  const size_t cap = client.options.maxBody;
  server.answer("/exact", Reply::ok(std::string(cap, 'a')));
  server.answer("/over", Reply::ok(std::string(cap + 1, 'a')));
  // Without a Content-Length the client cannot refuse the reply from its head and has to count the
  // bytes as they come in.
  server.answer("/overNoLength", Reply::faulty(Fault::NoLength, std::string(cap + 1, 'a')));
  Response exact = client.get(server.base() + "/exact");
  EXPECT_TRUE(exact.succeeded()) << exact.problem();
  EXPECT_EQ(exact.body.size(), cap);
  for (const char* path : {"/over", "/overNoLength"}) {
    Response r = client.get(server.base() + path);
    EXPECT_EQ(r.failure, "response larger than 1 MiB") << path;
    // Part of the body may have been kept, but not more than the cap.
    EXPECT_LE(r.body.size(), cap) << path;
  }
  EXPECT_EQ(corvane::http::sizeText(size_t(64) << 20), "64 MiB");
  EXPECT_EQ(corvane::http::sizeText(1000), "1000 bytes");
}

TEST_F(HttpClientTest, FollowsAtMostFiveRedirectsOverHttpAndHttpsOnly) {
  LoopbackServer server;
  // Builds a chain from "/r0" to "/r6". Starting at "/r1" takes five redirects to reach the end,
  // which is still allowed; starting at "/r0" takes six.
  for (int i = 0; i < 6; ++i) server.answer("/r" + std::to_string(i), Reply::redirect("/r" + std::to_string(i + 1)));
  server.answer("/r6", Reply::ok("end"));
  server.answer("/file", Reply::redirect("file:///etc/passwd"));
  server.answer("/ftp", Reply::redirect("ftp://127.0.0.1/x"));

  Response five = client.get(server.base() + "/r1");
  EXPECT_TRUE(five.succeeded()) << five.problem();
  EXPECT_EQ(five.body, "end");
  Response six = client.get(server.base() + "/r0");
  EXPECT_FALSE(six.completed());
  EXPECT_NE(six.failure.find("refused redirect"), std::string::npos) << six.failure;
  // A redirect to another scheme is reported with the same words as one redirect too many.
  for (const char* path : {"/file", "/ftp"}) {
    Response r = client.get(server.base() + path);
    EXPECT_FALSE(r.completed()) << path;
    EXPECT_NE(r.failure.find("refused redirect"), std::string::npos) << r.failure;
  }
  // Schemes other than http and https are refused before any connection.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://x", ""}) {
    Response r = client.get(url);
    EXPECT_FALSE(r.completed()) << url;
    EXPECT_NE(r.failure.find("unsupported scheme"), std::string::npos) << url;
  }
}

TEST_F(HttpClientTest, NeverFollowsARedirectFromHttpsDownToHttp) {
  LoopbackServer plain;
  // Registered so that a client that did follow the redirect would succeed and be noticed.
  plain.answer("/x", Reply::ok("plain"));
  LoopbackServer secure(LoopbackServer::Tls::Loopback);
  secure.answer("/down", Reply::redirect(plain.base() + "/x"));
  Response r = client.get(secure.base() + "/down");
  EXPECT_FALSE(r.completed());
  // The empty log shows that the request was never sent in the clear. This has to be checked
  // before the upward case, which logs a request on the same server.
  EXPECT_TRUE(plain.requests().empty());
  // Upwards is allowed.
  plain.answer("/up", Reply::redirect(secure.base() + "/ok"));
  secure.answer("/ok", Reply::ok("secure"));
  Response up = client.get(plain.base() + "/up");
  EXPECT_TRUE(up.succeeded()) << up.problem();
  EXPECT_EQ(up.body, "secure");
}

}  // namespace
