/*
 * Performs blocking HTTP GET requests with libcurl and builds their percent-encoded queries.
 * Client::get checks the scheme, sets up a handle and runs it; curl feeds the header and body
 * callbacks, which fill one Transfer that is then moved into the Response. Transfer errors come
 * back as text in the Response, where problem() combines them with statuses outside 200 to 299.
 */
#include "platform/http/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/io/AsciiText.h"

namespace corvane::http {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Lowers only `text`, so `prefix` must already be in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// What one transfer collects.
struct Transfer {
  std::string body;
  std::string reason;
  // The content codings the latest response names, in lower case.
  std::vector<std::string> codings;
  size_t maxBody = 0;
  bool tooLarge = false;
};

// The codings of a "Content-Encoding:" line ("gzip, identity").
void addCodings(std::string_view value, std::vector<std::string>& codings) {
  // The last piece ends at the text's size, which puts start one past it and ends the loop. Empty
  // pieces, as after a trailing comma, are skipped.
  for (size_t start = 0; start <= value.size();) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view coding = io::trimAsciiSpace(value.substr(start, comma - start));
    if (!coding.empty()) codings.push_back(io::asciiLower(coding));
    start = comma + 1;
  }
}

// Whether libcurl decodes `coding` (what it was built with).
bool isDecodable(const std::string& coding) {
  static const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const int features = info ? info->features : 0;
  if (coding == "identity" || coding == "none") return true;
  if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") return (features & CURL_VERSION_LIBZ) != 0;
  if (coding == "br") return (features & CURL_VERSION_BROTLI) != 0;
  if (coding == "zstd") return (features & CURL_VERSION_ZSTD) != 0;
  return false;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The body never exceeds maxBody, so this subtraction cannot wrap, while adding n to the size
  // could. With a limit of 10 and 8 bytes held, a chunk of 3 is refused whole. Decoded bytes are
  // counted, so a small compressed body that expands is bounded too.
  if (n > t->maxBody - t->body.size()) {
    t->tooLarge = true;
    return 0;  // abandons the transfer
  }
  t->body.append(data, n);
  return n;
}

// Keeps the reason phrase of the latest status line ("HTTP/1.1 404 Not Found").
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // 17 is the length of the prefix. Repeated header lines add to the same list.
  if (startsWithNoCase(line, "content-encoding:")) addCodings(line.substr(17), t->codings);
  // A status line begins a new response, for instance after a redirect, so what the previous one
  // left is dropped.
  if (line.starts_with("HTTP/")) {
    t->reason.clear();
    t->codings.clear();
    size_t code = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason starts at 13. Without
    // a second space it stays empty.
    size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (reason != std::string_view::npos) {
      std::string_view r = line.substr(reason + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
      t->reason = std::string(r);
    }
  }
  return n;
}

// Owns the curl handle and its header list. The list is freed after the handle, because curl keeps
// a pointer to it rather than a copy.
struct EasyHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};

}  // namespace

std::string percentEncode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so bytes above 127 give table indexes from 0 to 15: byte 0xC3 becomes "%C3", and a
  // space "%20".
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string withQuery(const std::string& url, const Params& params) {
  std::string out = url;
  // A URL that already has a query is continued: "/p?a=1" with b = "x y" gives "/p?a=1&b=x%20y".
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : params) {
    out += separator;
    out += percentEncode(name);
    out += '=';
    out += percentEncode(value);
    separator = '&';
  }
  return out;
}

std::string sizeText(size_t bytes) {
  constexpr size_t mib = size_t(1) << 20;
  // Only exact multiples are shortened: 2097152 gives "2 MiB", 1536 gives "1536 bytes".
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string Response::problem() const {
  // A failure comes before the status, since a transfer can break off after a 200. An empty result
  // means success.
  if (!failure.empty()) return failure;
  if (status >= 200 && status < 300) return {};
  std::string text = std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  return text;
}

void initialise() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Response Client::get(const std::string& url, const Params& params) const {
  Response response;
  const bool secure = startsWithNoCase(url, "https://");
  if (!secure && !startsWithNoCase(url, "http://")) {
    response.failure = "unsupported scheme (only http and https): " + url;
    return response;
  }
  initialise();
  EasyHandle easy;
  if (!easy.curl) {
    response.failure = "could not start a transfer";
    return response;
  }
  CURL* c = easy.curl;
  const std::string full = withQuery(url, params);
  Transfer transfer;
  transfer.maxBody = options.maxBody;
  // Zeroed so that error[0] tells whether curl wrote a message.
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, full.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request begun over https may not be redirected to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(options.maxRedirects));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.caFile) {
    curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile->c_str());
    // Drops the default certificate directory, so it adds no roots to those of the given file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (options.proxy) curl_easy_setopt(c, CURLOPT_PROXY, options.proxy->c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeout * 1000));
  if (options.totalTimeout > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(options.totalTimeout * 1000));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytes);
  // A time of 0 would switch curl's low-speed check off, hence at least one second.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds < 1 ? 1L : options.lowSpeedSeconds);
  // Stops early when the announced length is too large; onBody enforces the limit when no length
  // is announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBody));
  // A body a server compressed unasked (gzip, deflate, ...) is decoded; the
  // empty header line keeps the request without an Accept-Encoding, so no
  // server is asked to compress.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  easy.headers = curl_slist_append(nullptr, "Accept-Encoding:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  CURLcode code = curl_easy_perform(c);
  // A body labelled with a coding libcurl cannot decode (servers write
  // "Content-Encoding: UTF-8" for the character set) is asked for again and
  // taken as sent; a body in a known coding that does not decode stays a
  // failure.
  const auto unknown = [](const std::string& coding) { return !isDecodable(coding); };
  if (code == CURLE_BAD_CONTENT_ENCODING && !transfer.tooLarge &&
      std::any_of(transfer.codings.begin(), transfer.codings.end(), unknown)) {
    // The second attempt starts with an empty body, and so the full size allowance, and without
    // the first one's error message.
    transfer.body.clear();
    transfer.reason.clear();
    transfer.codings.clear();
    error[0] = 0;
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    code = curl_easy_perform(c);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.reason = std::move(transfer.reason);
  response.body = std::move(transfer.body);
  // A 404 also returns here, as curl counts it as a completed transfer; problem() reports it.
  // Failures below keep the status, reason and partial body.
  if (code == CURLE_OK) return response;
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    response.failure = "response larger than " + sizeText(options.maxBody);
  } else {
    response.failure = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    // An unsupported protocol with a 3xx status, such as 302, means that the redirect's target was
    // refused.
    if (code == CURLE_TOO_MANY_REDIRECTS || (code == CURLE_UNSUPPORTED_PROTOCOL && response.status / 100 == 3))
      response.failure = "refused redirect: " + response.failure;
  }
  return response;
}

}  // namespace corvane::http
