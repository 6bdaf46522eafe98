// The HTTP client against replies written the ways servers write them:
// chunked bodies, compressed bodies, lengths that do not match, status lines
// without a reason, redirects given as relative paths, content codings
// libcurl does not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "platform/http/Http.h"
#include "platform/http/Gzip.h"
#include "platform/http/LoopbackServer.h"
#include "platform/http/TestClient.h"

namespace {

using corvane::testing::gzipped;

using corvane::http::Client;
using corvane::http::Response;
using corvane::testing::LoopbackServer;
using corvane::testing::Reply;

const std::string kXml = "<?xml version=\"1.0\"?><r><n>Whim Creek</n></r>";

std::string withLength(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct FormCase {
  const char* name;
  std::string reply;  // status line, headers and body as sent
  bool succeeded;
  std::string body;   // what the caller gets when it succeeded; else a part of the problem
};

TEST(HttpServerFormsTest, RepliesAsServersWriteThem) {
  const std::string gz = gzipped(kXml);
  const std::vector<FormCase> cases = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n<?xml\r\n" +
                      [] { std::ostringstream s; s << std::hex << kXml.size() - 5; return s.str(); }() + "\r\n" +
                      kXml.substr(5) + "\r\n0\r\n\r\n",
       true, kXml},
      {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n<?xml", false, ""},
      {"gzip unasked", withLength("Content-Encoding: gzip\r\n", gz), true, kXml},
      {"gzip, chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            [&] { std::ostringstream s; s << std::hex << gz.size(); return s.str(); }() + "\r\n" + gz +
                            "\r\n0\r\n\r\n",
       true, kXml},
      // The body cap counts the bytes as they come out of the decoder.
      {"gzip of more than the cap", withLength("Content-Encoding: gzip\r\n", gzipped(std::string(3 << 20, 'a'))),
       false, "response larger than 1 MiB"},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: " + std::to_string(kXml.size()) + "\r\n\r\n" + kXml, true,
       kXml},
      {"length too long", "HTTP/1.1 200 OK\r\nContent-Length: 999\r\n\r\n" + kXml, false, ""},
      {"http/1.0 without length", "HTTP/1.0 200 OK\r\n\r\n" + kXml, true, kXml},
      // A coding libcurl does not know (a character set where the coding
      // belongs) leaves the body as sent; a known coding that does not
      // decode fails.
      {"a character set as the coding", withLength("Content-Encoding: UTF-8\r\n", kXml), true, kXml},
      {"an unknown coding after a known one", withLength("Content-Encoding: identity, binary\r\n", kXml), true, kXml},
      {"identity", withLength("Content-Encoding: Identity\r\n", kXml), true, kXml},
      {"gzip named, plain body", withLength("Content-Encoding: gzip\r\n", kXml), false, "unencoding"},
      {"unknown coding on a redirect", "HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Encoding: UTF-8\r\n"
                                       "Content-Length: 18\r\n\r\n<html>moved</html>", true, kXml},
      {"unknown coding on a 404 page", "HTTP/1.1 404 Not Found\r\nContent-Encoding: UTF-8\r\nContent-Length: 18\r\n"
                                       "\r\n<html>moved</html>", false, "404 Not Found"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.answer("/x", Reply::raw(c.reply));
    server.answer("/y", Reply::ok(kXml));  // where a redirect leads
    const Response r = corvane::testing::shortLimitClient().get(server.base() + "/x");
    EXPECT_EQ(r.succeeded(), c.succeeded) << r.problem();
    if (c.succeeded)
      EXPECT_EQ(r.body, c.body);
    else
      EXPECT_NE(r.problem().find(c.body), std::string::npos) << r.problem();
  }
}

}  // namespace
