#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 at a port the system picks,
// plain or over TLS with one of the test certificates.  It serves one
// connection at a time from a table of replies keyed by the request target
// exactly as sent (path and query), logs every request line and header,
// and stops by itself after a bounded number of connections or when the
// test stops it.  Every connection is closed after its reply.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace corvane::testing {

struct Reply {
  enum class Fault {
    None,
    Truncate,  // the body stops short of its Content-Length
    Reset,     // half the body, then the connection is reset
    Stall,     // half the body, then nothing until the client gives up
    NoLength,  // no Content-Length: the body ends when the connection closes
    Trickle,   // the whole body, one byte every 50 ms
    Raw,       // the body is the whole reply, status line and headers too
  };
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Fault fault = Fault::None;

  static Reply ok(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
  }
  static Reply withStatus(int code, std::string reason, std::string body) {
    Reply r;
    r.status = code;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
  }
  static Reply redirect(const std::string& location) {
    Reply r = withStatus(302, "Found", "");
    r.headers.emplace_back("Location", location);
    return r;
  }
  // Bytes sent exactly as given (chunked bodies, wrong lengths, other
  // encodings), then the connection is closed.
  static Reply raw(std::string bytes) { return faulty(Fault::Raw, std::move(bytes)); }
  static Reply faulty(Fault fault, std::string body) {
    Reply r = ok(std::move(body));
    r.fault = fault;
    return r;
  }
};

struct LoggedRequest {
  std::string line;                  // "GET /a?b=c HTTP/1.1"
  std::string target;                // "/a?b=c"
  std::vector<std::string> headers;  // "Host: 127.0.0.1:4000", ...
};

class LoopbackServer {
 public:
  enum class Tls { None, Loopback, OtherName, SelfSigned };

  explicit LoopbackServer(Tls tls = Tls::None, int maxConnections = 500);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://...".
  std::string base() const;

  // The reply to a target (path and query as sent).  Unknown targets get a
  // 404 page.
  void answer(const std::string& target, Reply reply);
  std::vector<LoggedRequest> requests() const;
  std::vector<std::string> targets() const;
  void clearLog();

  // Stops accepting and waits for the server thread.
  void stop();

 private:
  void run();
  void serve(int fd);
  Reply replyFor(const std::string& target);

  Tls tls_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  int maxConnections_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<LoggedRequest> log_;
  std::thread thread_;
};

}  // namespace corvane::testing
