#include "platform/http/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "platform/http/TestCertificates.h"

namespace corvane::testing {

namespace {

constexpr size_t kMaxRequestHead = 16 * 1024;
constexpr int kStallLimitMs = 10000;

// One accepted connection, plain or TLS.
struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;

  long read(char* buffer, size_t n) {
    if (ssl) return SSL_read(ssl, buffer, int(n));
    return ::recv(fd, buffer, n, 0);
  }
  // Loops because a send may take only part of the bytes. Empty input succeeds without a send.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      long n = ssl ? SSL_write(ssl, bytes.data(), int(bytes.size())) : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }
  // Waits until the peer closes the connection or the limit passes.
  void waitForClose(const std::atomic<bool>& stopping) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallLimitMs);
    while (!stopping && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      // Waits in slices of 50 ms so that a stop is noticed soon. Bytes that still arrive are
      // dropped; end of stream or an error ends the wait.
      if (::poll(&p, 1, 50) > 0) {
        char b[256];
        if (::recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0) return;
      }
    }
  }
  // A linger time of zero makes the next close send a TCP reset instead of an orderly end, so this
  // has to come before close().
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  void close(bool clean) {
    if (ssl) {
      // Sends TLS's closing message, which has no place after a failed handshake or in a simulated
      // breakdown.
      if (clean) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(fd);
  }
};

// The length is passed apart from the reply so that a fault can announce more bytes than it sends.
std::string head(const Reply& r, size_t contentLength, bool withLength) {
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
  h += "Content-Type: text/xml; charset=utf-8\r\n";
  if (withLength) h += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  for (const auto& [name, value] : r.headers) h += name + ": " + value + "\r\n";
  h += "Connection: close\r\n\r\n";
  return h;
}

}  // namespace

LoopbackServer::LoopbackServer(Tls tls, int maxConnections) : tls_(tls), maxConnections_(maxConnections) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the test process
  if (tls_ != Tls::None) {
    const TestCertificates& certs = TestCertificates::get();
    const TestLeaf& leaf =
        tls_ == Tls::Loopback ? certs.loopback : tls_ == Tls::OtherName ? certs.otherName : certs.selfSigned;
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, leaf.cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, leaf.key) != 1)
      throw std::runtime_error("LoopbackServer - TLS set-up failed");
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname() reads back below.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("LoopbackServer - could not listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // Started last, because run() uses the socket and the TLS context set up above.
  thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
  // The thread creates its TLS sessions from ctx_, so it must have ended before the context is
  // freed.
  stop();
  if (ctx_) SSL_CTX_free(ctx_);
}

std::string LoopbackServer::base() const {
  return std::string(tls_ == Tls::None ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::answer(const std::string& target, Reply reply) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier reply for the same target, also while the server runs. The match is on the
  // exact text, query included.
  replies_[target] = std::move(reply);
}

std::vector<LoggedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> LoopbackServer::targets() const {
  std::vector<std::string> out;
  for (const LoggedRequest& r : requests()) out.push_back(r.target);
  return out;
}

void LoopbackServer::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// May be called twice, as when the destructor follows a test's own call: the thread is then no
// longer joinable and the descriptor is -1. Joining first keeps run() from polling a closed
// descriptor.
void LoopbackServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

Reply LoopbackServer::replyFor(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto it = replies_.find(target);
  // Returned as a copy, so a slow reply is sent without holding the mutex.
  if (it != replies_.end()) return it->second;
  return Reply::withStatus(404, "Not Found", "<html><body>Not found</body></html>");
}

void LoopbackServer::run() {
  for (int served = 0; served < maxConnections_ && !stopping_;) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms limit lets the loop see stopping_ even when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++served;
    serve(fd);
  }
}

void LoopbackServer::serve(int fd) {
  // Ends a receive after five seconds of silence, in the handshake too; the connection is then
  // closed without a reply or a log entry.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  Connection c{fd, nullptr};
  if (ctx_) {
    c.ssl = SSL_new(ctx_);
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {  // the client refused the certificate, or went away
      c.close(false);
      return;
    }
  }
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestHead) {
    long n = c.read(buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, size_t(n));
  }
  const size_t end = request.find("\r\n\r\n");
  if (end == std::string::npos) {
    c.close(false);
    return;
  }
  LoggedRequest logged;
  size_t pos = request.find("\r\n");
  logged.line = request.substr(0, pos);
  // Each turn takes the header between two line ends. For "GET /x HTTP/1.1", then "Host: h", pos
  // starts at 15 and next is 24, giving the 7 characters from 17; 24 is also end, so the loop
  // stops.
  for (size_t next; pos < end; pos = next) {
    next = request.find("\r\n", pos + 2);
    logged.headers.push_back(request.substr(pos + 2, next - pos - 2));
  }
  const size_t s1 = logged.line.find(' '), s2 = logged.line.rfind(' ');
  if (s1 != std::string::npos && s2 > s1) logged.target = logged.line.substr(s1 + 1, s2 - s1 - 1);
  {
    // Logged before the reply goes out, so a client that has its answer finds its request here.
    // The block releases the lock because replyFor() takes the same mutex.
    std::lock_guard lock(mutex_);
    log_.push_back(logged);
  }
  const Reply reply = replyFor(logged.target);
  const std::string& body = reply.body;
  switch (reply.fault) {
    case Reply::Fault::None:
      c.write(head(reply, body.size(), true) + body);
      c.close(true);
      return;
    case Reply::Fault::Raw:
      c.write(body);
      c.close(true);
      return;
    case Reply::Fault::NoLength:
      // With no length announced, the close marks the end of the body.
      c.write(head(reply, 0, false) + body);
      c.close(true);
      return;
    case Reply::Fault::Truncate:
      c.write(head(reply, body.size() + 100, true) + body);
      c.close(true);
      return;
    case Reply::Fault::Reset:
      c.write(head(reply, body.size(), true) + body.substr(0, body.size() / 2));
      c.reset();
      c.close(false);
      return;
    case Reply::Fault::Trickle:
      if (c.write(head(reply, body.size(), true)))
        for (size_t i = 0; i < body.size() && !stopping_ && c.write(body.substr(i, 1)); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.close(true);
      return;
    case Reply::Fault::Stall:
      // A 14-byte body is announced as 14 but only 7 bytes are sent, followed by silence until the
      // client leaves, the server stops or ten seconds pass.
      c.write(head(reply, body.size(), true) + body.substr(0, body.size() / 2));
      c.waitForClose(stopping_);
      c.close(false);
      return;
  }
}

}  // namespace corvane::testing
