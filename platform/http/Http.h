#pragma once
// The program's HTTP client: blocking GET requests with query parameters.
//
// Only "http" and "https" are spoken, also when a response redirects (at
// most `maxRedirects` times, and never from https down to http).  TLS always
// verifies the peer's certificate chain and host name, against the system's
// store or the CA file the caller sets.  A body a server compressed unasked
// arrives decoded; one labelled with a coding libcurl does not know arrives
// as sent.  A request never raises: it answers the status, the body and,
// when it did not complete, a failure text; the caller decides what a
// response is worth.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::http {

// Query parameters, sent in this order.
using Params = std::vector<std::pair<std::string, std::string>>;

// RFC 3986: the unreserved characters (letters, digits, "-", ".", "_", "~")
// kept, every other byte as %XX in upper case ("a b" -> "a%20b").
std::string percentEncode(std::string_view text);
// `url` followed by "?" (or "&" when it already has a query) and the
// parameters, name=value joined by "&", each percent-encoded.
std::string withQuery(const std::string& url, const Params& params);

struct Options {
  // The CA certificates to trust, in PEM; none: the system's store.
  std::optional<std::string> caFile;
  // Proxy: none uses the environment's settings; empty uses no proxy.
  std::optional<std::string> proxy;
  // Seconds to connect (TCP and TLS handshake).
  double connectTimeout = 30;
  // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds
  // whole seconds is abandoned (at least one second).
  long lowSpeedBytes = 1;
  long lowSpeedSeconds = 60;
  // Seconds the whole request may take, redirects included, however
  // steadily a server trickles its answer; 0: no limit.
  double totalTimeout = 300;
  // The most a body may hold; a larger one is abandoned.
  size_t maxBody = size_t(64) << 20;
  int maxRedirects = 5;
};

struct Response {
  // The final response's status (0 when none arrived) and reason phrase.
  long status = 0;
  std::string reason;
  std::string body;
  // Empty when the transfer completed; otherwise why it did not
  // (transport, TLS, a refused redirect, the size limit).
  std::string failure;

  bool completed() const { return failure.empty(); }
  // Completed with a 2xx status.
  bool succeeded() const { return completed() && status >= 200 && status < 300; }
  // Why the response is not a success: the failure, or the status and
  // reason phrase ("404 Not Found"); empty for a success.
  std::string problem() const;
};

// libcurl's process-wide set-up.  Run once at start-up, before any thread;
// the client calls it too (harmless after the first call).
void initialise();

class Client {
 public:
  Options options;

  Response get(const std::string& url, const Params& params = {}) const;
};

// "64 MiB" for whole mebibytes, else "<n> bytes".
std::string sizeText(size_t bytes);

}  // namespace corvane::http
