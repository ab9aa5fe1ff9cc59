#include "sdk/clients/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <thread>

#include "common/prefault.h"
#include "common/strings.h"
#include "common/whole_number.h"
#include "json/reader.h"
#include "sdk/clients/oauth2.h"

namespace tess::clients {
namespace {

constexpr const char* kUserAgent = "tess/3.4";
constexpr int kMaxRedirects = 10;
// A request without an overall limit (uploads, runtime calls) still gives up when it moves
// less than this for StallTimeout(), so a dead or trickling peer cannot hold it forever.
constexpr long kStallBytesPerSecond = 1024;
constexpr long kDefaultStallSeconds = 300;
// Small enough that each piece is still in cache when it is copied to the socket.
constexpr long kUploadBufferSize = 64 * 1024;
// Receive buffer, as the curl tool sets it: a page of several megabytes then arrives in a
// few hundred callbacks rather than thousands.
constexpr long kReceiveBufferSize = 100 * 1024;

std::atomic<long long> g_default_timeout_ms{20000};
std::atomic<long long> g_token_timeout_ms{20000};

// libcurl's process state: initialised once, never torn down (handles may outlive main's
// statics). DNS answers and TLS sessions are shared by all handles; connections stay per
// handle, since libcurl does not support sharing them across threads.
struct Global {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Global() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Global*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Global*>(user)->locks[data].unlock(); }
};

Global& G() {
  static Global* g = new Global();
  return *g;
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Upper-case name first, then lower-case, as Go and most tools read proxy variables.
std::string ProxyEnv(const char* upper, const char* lower) {
  std::string v = GetEnv(upper);
  return v.empty() ? GetEnv(lower) : v;
}

// "Get", "Post": how the operation is named in transport errors.
std::string OpName(std::string_view method) {
  if (method.empty()) return std::string();
  return std::string(1, method[0]) + AsciiLower(method.substr(1));
}

// Hides a password in user information ("http://u:xxxxx@host"). The user information ends
// at the last "@" before any query or fragment, so a password holding "/" is hidden too.
std::string Redact(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto start = scheme + 3;
  auto end = url.find_first_of("?#", start);
  auto at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return url;
  auto colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
}

Error UrlError(std::string_view method, const std::string& url, std::string_view detail) {
  std::string m = OpName(method);
  m.append(" \"").append(Redact(url)).append("\": ").append(detail);
  return Error{std::move(m)};
}

struct UrlParts {
  std::string scheme, host, port, path, query;
  bool has_query = false;

  // Scheme, host and port: credentials given for one origin are not handed to another.
  std::string Origin() const {
    std::string p = port.empty() ? (scheme == "https" ? "443" : "80") : port;
    return scheme + "://" + AsciiLower(host) + ":" + p;
  }
};

Result<UrlParts> ParseUrl(const std::string& url) {
  CURLU* u = curl_url();
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } guard{u};
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return Fail("parse \"" + Redact(url) + "\": " + curl_url_strerror(rc));
  UrlParts p;
  auto get = [&](CURLUPart part, std::string& out) -> bool {
    char* v = nullptr;
    if (curl_url_get(u, part, &v, 0) != CURLUE_OK || v == nullptr) return false;
    out = v;
    curl_free(v);
    return true;
  };
  get(CURLUPART_SCHEME, p.scheme);
  if (p.scheme != "http" && p.scheme != "https")
    return Fail("parse \"" + Redact(url) + "\": unsupported protocol scheme \"" + p.scheme + "\"");
  if (!get(CURLUPART_HOST, p.host) || p.host.empty())
    return Fail("parse \"" + Redact(url) + "\": no Host in request URL");
  get(CURLUPART_PORT, p.port);
  if (!get(CURLUPART_PATH, p.path) || p.path.empty()) p.path = "/";
  p.has_query = get(CURLUPART_QUERY, p.query);
  return p;
}

// Only addresses that cannot leave the machine skip the proxy: "localhost", an IPv4
// address in 127.0.0.0/8 and ::1. A name such as "127.example.com" is an ordinary host.
bool IsLoopback(const std::string& host) {
  if (AsciiLower(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  std::string bare = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2)
                                                                                  : host;
  in6_addr v6{};
  return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool IsCredentialHeader(std::string_view name) {
  return EqualFoldAscii(name, "Authorization") || EqualFoldAscii(name, "Cookie") || EqualFoldAscii(name, "Cookie2") ||
         EqualFoldAscii(name, "Proxy-Authorization");
}

// A header line is built only from a name that is a plain token and a value without CR,
// LF or NUL; anything else could smuggle further header lines into the request.
Status CheckHeaderLine(std::string_view name, std::string_view value) {
  if (name.empty() || name.find_first_of(std::string_view(":\r\n\0 \t", 6)) != std::string_view::npos)
    return Fail("net/http: invalid header field name \"" + std::string(name) + "\"");
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return Fail("net/http: invalid header field value for \"" + std::string(name) + "\"");
  return Ok();
}

// The header lines the program sends besides libcurl's own (Host, User-Agent,
// Accept-Encoding, Content-Length).
struct HeaderPlan {
  HeaderList lines;
  bool has_accept = false;
  bool has_content_type = false;
};

HeaderPlan PlanHeaders(const HeaderList& headers, bool streamed, const std::string* authorization) {
  HeaderPlan plan;
  for (const auto& [name, value] : headers) {
    if (authorization != nullptr && EqualFoldAscii(name, "Authorization")) continue;  // the token wins
    if (EqualFoldAscii(name, "Accept")) plan.has_accept = true;
    if (EqualFoldAscii(name, "Content-Type")) plan.has_content_type = true;
    plan.lines.emplace_back(name, value);
  }
  if (streamed) plan.lines.emplace_back("Transfer-Encoding", "chunked");
  if (authorization != nullptr) plan.lines.emplace_back("Authorization", *authorization);
  return plan;
}

bool SendsContentLength(const Request& req) {
  if (req.body_stream) return false;
  if (req.body) return true;
  return req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
}

size_t BodyLength(const Request& req) { return req.body ? req.body->size() : 0; }

// "256 MiB", or the byte count when it is not a whole number of MiB.
std::string SizeText(size_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Response heads are small; this only stops a server that never ends its head.
constexpr size_t kMaxHeadBytes = size_t{1} << 20;

// What one transfer collected, shared with libcurl's callbacks.
struct Transfer {
  Response resp;
  bool head_complete = false;
  size_t head_bytes = 0;
  size_t max_body = 0;
  bool cut_at_limit = false;
  bool cut = false;          // stopped reading at the limit on purpose
  std::string body_failure;  // why the callbacks stopped the transfer
  const std::function<size_t(char*, size_t)>* stream = nullptr;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<Transfer*>(user);
  size_t len = size * n;
  st->head_bytes += len;
  if (st->head_bytes > kMaxHeadBytes) {
    st->body_failure = "the answer's header is larger than " + SizeText(kMaxHeadBytes);
    return 0;
  }
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim 1xx answer is replaced by the next one.
    st->resp.headers.clear();
    st->head_complete = false;
    auto sp = line.find(' ');
    st->resp.proto = std::string(line.substr(0, sp));
    st->resp.status = 0;
    st->resp.reason.clear();
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      auto code = rest.substr(0, sp2);
      int status = 0;
      for (char c : code) {
        if (c < '0' || c > '9' || status > 999) break;
        status = status * 10 + (c - '0');
      }
      st->resp.status = status;
      if (sp2 != std::string_view::npos) st->resp.reason = std::string(rest.substr(sp2 + 1));
    }
  } else if (line.empty()) {
    if (st->resp.status >= 200 || st->resp.status == 101) st->head_complete = true;
  } else if (line.front() != ' ' && line.front() != '\t') {
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      st->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  }
  return len;
}

// Room for the declared length and the JSON reader's padding, so a large page is neither
// copied while it arrives nor when the reader takes it over. A compressed answer's length
// says little about its size; it then grows as it arrives.
constexpr size_t kReaderPadding = 64;
// From this size on, the input of the last freed document is reused (pages of a listing).
constexpr size_t kReuseFrom = 256 << 10;
void ReserveForDeclaredLength(Transfer& st) {
  if (st.resp.Header("Content-Encoding")) return;
  auto declared = st.resp.Header("Content-Length");
  if (!declared) return;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), n);
  if (ec != std::errc() || p != declared->data() + declared->size()) return;
  const auto size = static_cast<size_t>(std::min<uint64_t>(n, st.max_body));
  if (size < kReuseFrom) {
    st.resp.body.reserve(size + kReaderPadding);
    return;
  }
  // Pages of a listing differ a little in size: a buffer is made an eighth larger (address
  // space, untouched until used) so that the next pages fit in it as they come back.
  st.resp.body = json::SpareBuffer();
  if (st.resp.body.capacity() >= size + kReaderPadding) return;  // mapped already
  // A new buffer, not the spare grown (which would double it).
  std::string fresh;
  fresh.reserve(size + size / 8 + kReaderPadding);
  st.resp.body = std::move(fresh);
  PrefaultForWriting(st.resp.body.data(), size);
}

// Counts decompressed bytes, so a small compressed answer cannot grow past the limit.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = st->max_body - st->resp.body.size();
  try {
    if (st->resp.body.empty()) ReserveForDeclaredLength(*st);
    if (len > room) {
      if (st->cut_at_limit) {
        st->resp.body.append(data, room);
        st->cut = true;
      } else {
        st->body_failure = "the answer is larger than " + SizeText(st->max_body);
      }
      return 0;  // stops the transfer
    }
    st->resp.body_escapes.Append(st->resp.body, std::string_view(data, len));
  } catch (const std::bad_alloc&) {
    st->body_failure = "out of memory while reading the answer";
    return 0;
  }
  return len;
}

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* st = static_cast<Transfer*>(user);
  return (*st->stream)(buf, size * n);
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto size = [](curl_off_t v) { return v > 0 ? static_cast<uint64_t>(v) : uint64_t{0}; };
  (*static_cast<const std::function<void(const TransferCounts&)>*>(user))(
      TransferCounts{size(ulnow), size(ultotal), size(dlnow), size(dltotal)});
  return 0;
}

// One request of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  HeaderList headers;
  const std::optional<std::string>* body = nullptr;
  const std::function<size_t(char*, size_t)>* stream = nullptr;
  size_t max_body = 0;
  bool cut_at_limit = false;
  bool credentials = true;  // still at the origin the request started at
  bool body_holds_credentials = false;
  const std::function<void(const TransferCounts&)>* progress = nullptr;
};

// The remaining time of the whole chain; none when the request has no overall limit.
struct Deadline {
  std::chrono::milliseconds limit;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  bool Unlimited() const { return limit.count() <= 0; }
  std::chrono::milliseconds Remaining() const {
    return limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
};

void SetTransport(CURL* easy, const UrlParts& parts, bool use_proxy_env) {
  curl_easy_setopt(easy, CURLOPT_SHARE, G().share);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca_file = GetEnv("SSL_CERT_FILE");
  std::string ca_dir = GetEnv("SSL_CERT_DIR");
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  if (!ca_dir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, ca_dir.c_str());

  std::string proxy, no_proxy;
  if (use_proxy_env && !IsLoopback(parts.host)) {
    proxy = parts.scheme == "https" ? ProxyEnv("HTTPS_PROXY", "https_proxy") : ProxyEnv("HTTP_PROXY", "http_proxy");
    no_proxy = ProxyEnv("NO_PROXY", "no_proxy");
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" also stops libcurl reading the environment
  if (!no_proxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
}

Status SetTimeLimit(CURL* easy, const Deadline& deadline) {
  if (deadline.Unlimited()) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(DefaultTimeout().count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(StallTimeout().count()));
    return Ok();
  }
  auto remaining = deadline.Remaining();
  if (remaining.count() <= 0) return Fail("Client.Timeout exceeded while following redirects");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  return Ok();
}

// Header lines as libcurl takes them; the list is owned by the caller.
Result<curl_slist*> HeaderLines(const Hop& hop, const std::optional<std::string>& authorization) {
  HeaderPlan plan = PlanHeaders(hop.headers, hop.stream != nullptr, authorization ? &*authorization : nullptr);
  curl_slist* list = nullptr;
  for (const auto& [name, value] : plan.lines) {
    if (auto st = CheckHeaderLine(name, value); !st) {
      curl_slist_free_all(list);
      return Fail(st.error());
    }
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  if (!plan.has_accept) list = curl_slist_append(list, "Accept:");
  if (!plan.has_content_type) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  return list;
}

void SetMethodAndBody(CURL* easy, const Hop& hop, Transfer& st) {
  const std::string& m = hop.method;
  if (hop.stream != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, &st);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (hop.body->has_value() || m == "POST" || m == "PUT" || m == "PATCH") {
    static const char kEmpty[] = "";
    const auto& body = *hop.body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->data() : kEmpty);
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (m != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
}

// Sends one hop and collects its answer. A failure before the answer's head is the error;
// one while reading the body is kept in the answer.
Result<Response> Perform(CURL* easy, char* errbuf, const Hop& hop, const UrlParts& parts,
                         const std::optional<std::string>& authorization, const Deadline& deadline, bool use_proxy_env,
                         bool* connection_failed) {
  curl_easy_reset(easy);
  errbuf[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  SetTransport(easy, parts, use_proxy_env);
  if (auto st = SetTimeLimit(easy, deadline); !st) return Fail(UrlError(hop.method, hop.url, st.error().message));

  auto lines = HeaderLines(hop, authorization);
  if (!lines) return Fail(UrlError(hop.method, hop.url, lines.error().message));
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(*lines, &curl_slist_free_all);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());

  Transfer st;
  st.max_body = hop.max_body;
  st.cut_at_limit = hop.cut_at_limit;
  st.stream = hop.stream;
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
  SetMethodAndBody(easy, hop, st);
  if (hop.progress != nullptr) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, hop.progress);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(easy);
  if (rc == CURLE_WRITE_ERROR && st.cut) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    std::string detail = !st.body_failure.empty() ? st.body_failure
                         : errbuf[0] != '\0'      ? std::string(errbuf)
                                                  : std::string(curl_easy_strerror(rc));
    if (!st.head_complete) {
      *connection_failed = rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
                           rc == CURLE_GOT_NOTHING;
      return Fail(UrlError(hop.method, hop.url, detail));
    }
    // Our own limits name the address, so the user sees which answer was refused.
    st.resp.body_error = st.body_failure.empty() ? Error{std::move(detail)} : UrlError(hop.method, hop.url, detail);
  }
  return std::move(st.resp);
}


bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The next hop after a redirect answer, or nothing when the answer is the final one.
Result<std::optional<Hop>> NextHop(Hop hop, const Response& resp, const char* location, int hops_done,
                                   const std::string& origin) {
  if (!IsRedirect(resp.status) || location == nullptr || *location == '\0') return std::optional<Hop>();
  bool keep_body = resp.status == 307 || resp.status == 308;
  // A streamed body cannot be sent twice: hand the redirect answer back instead.
  if (keep_body && hop.stream != nullptr) return std::optional<Hop>();
  if (hops_done + 1 > kMaxRedirects)
    return Fail(UrlError(hop.method, location, "stopped after " + std::to_string(kMaxRedirects) + " redirects"));
  if (!keep_body) {
    if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
    static const std::optional<std::string> kNoBody;
    hop.body = &kNoBody;
    hop.stream = nullptr;
  }
  auto parts = ParseUrl(location);
  const bool same_origin = parts && parts->Origin() == origin;
  // Repeating a password or refresh token elsewhere (or from https to http) would hand it
  // to whoever the redirect names.
  if (keep_body && hop.body_holds_credentials && !same_origin)
    return Fail(UrlError(hop.method, hop.url,
                         "refusing to repeat a request body holding credentials to \"" + Redact(location) +
                             "\": another scheme, host or port"));
  hop.url = location;
  if (!same_origin) hop.credentials = false;
  if (!hop.credentials) std::erase_if(hop.headers, [](const auto& h) { return IsCredentialHeader(h.first); });
  return std::optional<Hop>(std::move(hop));
}

}  // namespace

std::chrono::seconds StallTimeout() {
  const char* v = std::getenv("TESS_STALL_TIMEOUT");
  auto n = ParseWholeNumber(v == nullptr ? "" : v);
  if (n && *n > 0) return std::chrono::seconds(std::min<long long>(*n, 86400));
  return std::chrono::seconds(kDefaultStallSeconds);
}

std::chrono::milliseconds DefaultTimeout() { return std::chrono::milliseconds(g_default_timeout_ms.load()); }
void SetDefaultTimeout(std::chrono::milliseconds limit) { g_default_timeout_ms = limit.count(); }
std::chrono::milliseconds TokenRequestTimeout() { return std::chrono::milliseconds(g_token_timeout_ms.load()); }
void SetTokenRequestTimeout(std::chrono::milliseconds limit) { g_token_timeout_ms = limit.count(); }

std::string_view StandardReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string Response::StatusText() const {
  std::string s = std::to_string(status);
  std::string_view reason = this->reason.empty() ? StandardReason(status) : std::string_view(this->reason);
  if (!reason.empty()) s.append(" ").append(reason);
  return s;
}

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldAscii(k, name)) return v;
  return std::nullopt;
}

struct HttpClient::Handle {
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE]{};
  Handle() : easy(curl_easy_init()) {}
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

HttpClient::HttpClient(Options options) : options_(std::move(options)) { G(); }
HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::NewPlain() {
  Options o;
  o.use_proxy_env = false;
  o.timeout = DefaultTimeout();
  return std::make_shared<HttpClient>(std::move(o));
}

void HttpClient::SetTimeout(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  options_.timeout = limit;
}

std::chrono::milliseconds HttpClient::Timeout() const {
  std::lock_guard lock(mu_);
  return options_.timeout;
}

std::unique_ptr<HttpClient::Handle> HttpClient::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  return std::make_unique<Handle>();
}

void HttpClient::Release(std::unique_ptr<Handle> h) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(h));
}

Status ValidateUrl(const std::string& url) {
  auto p = ParseUrl(url);
  if (!p) return Fail(p.error());
  return Ok();
}

int MaxRetries() {
  const char* v = std::getenv("TESS_MAX_RETRIES");
  auto n = ParseWholeNumber(v == nullptr ? "" : v);
  return n && *n <= 10 ? static_cast<int>(*n) : 2;
}

std::chrono::milliseconds RetryDelay(const Response* answer, int attempt, double jitter, long long now_unix) {
  using std::chrono::milliseconds;
  const milliseconds cap = kMaxRetryWait;
  if (answer != nullptr) {
    if (auto after = answer->Header("Retry-After")) {
      long long seconds = -1;
      auto [p, ec] = std::from_chars(after->data(), after->data() + after->size(), seconds);
      if (ec != std::errc() || p != after->data() + after->size()) {
        const time_t at = curl_getdate(after->c_str(), nullptr);
        seconds = at == -1 ? -1 : std::max<long long>(0, static_cast<long long>(at) - now_unix);
      }
      if (seconds >= 0) return std::min<milliseconds>(cap, milliseconds(std::min<long long>(seconds, 3600) * 1000));
    }
  }
  double ms = 500.0 * std::pow(2.0, std::clamp(attempt - 1, 0, 16)) * std::clamp(jitter, 0.5, 1.5);
  return std::min<milliseconds>(cap, milliseconds(static_cast<long long>(ms)));
}

namespace {

bool SafeToRepeat(const Request& r) { return (r.method == "GET" || r.method == "HEAD") && !r.HasBody(); }

bool BusyOrUnavailable(int status) { return status == 429 || status == 502 || status == 503 || status == 504; }

double Jitter() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.5, 1.5)(gen);
}

}  // namespace

Result<Response> HttpClient::Do(const Request& request) {
  const int retries = SafeToRepeat(request) ? MaxRetries() : 0;
  for (int attempt = 0;; ++attempt) {
    bool connection_failed = false;
    auto resp = DoOnce(request, &connection_failed);
    const bool again = attempt < retries && (resp ? BusyOrUnavailable(resp->status) : connection_failed);
    if (!again) return resp;
    auto wait = RetryDelay(resp ? &*resp : nullptr, attempt + 1, Jitter(), static_cast<long long>(std::time(nullptr)));
    if (request.before_retry) request.before_retry(resp);
    std::this_thread::sleep_for(wait);
  }
}

Result<Response> HttpClient::DoOnce(const Request& original, bool* connection_failed) {
  const Deadline deadline{original.timeout.value_or(Timeout())};
  auto handle = Acquire();
  struct Back {
    HttpClient* self;
    std::unique_ptr<Handle>& h;
    ~Back() {
      if (h) self->Release(std::move(h));
    }
  } back{this, handle};
  if (handle->easy == nullptr) return Fail(UrlError(original.method, original.url, "unable to create a transfer"));

  Hop hop{original.method,
          original.url,
          original.headers,
          &original.body,
          original.body_stream ? &original.body_stream : nullptr,
          original.max_answer != 0 ? original.max_answer : options_.max_body,
          original.cut_at_limit,
          true,
          original.body_holds_credentials};
  if (original.on_progress) hop.progress = &original.on_progress;
  std::string origin;
  for (int hops_done = 0;; ++hops_done) {
    auto parts = ParseUrl(hop.url);
    if (!parts) return Fail(UrlError(hop.method, hop.url, parts.error().message));
    if (hops_done == 0) origin = parts->Origin();

    std::optional<std::string> authorization;
    if (options_.token_source && hop.credentials) {
      auto token = options_.token_source->GetToken();
      if (!token) return Fail(UrlError(hop.method, hop.url, token.error().message));
      authorization = token->Type() + " " + token->AccessToken;
    }
    auto resp = Perform(handle->easy, handle->errbuf, hop, *parts, authorization, deadline, options_.use_proxy_env,
                        connection_failed);
    if (!resp) return resp;

    char* location = nullptr;
    if (IsRedirect(resp->status) && !resp->body_error)
      curl_easy_getinfo(handle->easy, CURLINFO_REDIRECT_URL, &location);
    auto next = NextHop(std::move(hop), *resp, location, hops_done, origin);
    if (!next) return Fail(next.error());
    if (!next->has_value()) return resp;
    hop = std::move(**next);
  }
}


Result<std::string> DumpRequest(const Request& req, bool adds_authorization) {
  auto parts = ParseUrl(req.url);
  if (!parts) return Fail(parts.error());
  std::string out;
  out.append(req.method).append(" ").append(parts->path);
  if (parts->has_query) out.append("?").append(parts->query);
  out.append(" HTTP/1.1\r\n");
  bool default_port = parts->port.empty() || (parts->scheme == "http" && parts->port == "80") ||
                      (parts->scheme == "https" && parts->port == "443");
  out.append("Host: ").append(parts->host);
  if (!default_port) out.append(":").append(parts->port);
  out.append("\r\n");
  out.append("User-Agent: ").append(kUserAgent).append("\r\n");
  out.append("Accept-Encoding: gzip\r\n");
  static const std::string kMasked = "***";
  HeaderPlan plan = PlanHeaders(req.headers, static_cast<bool>(req.body_stream),
                                adds_authorization ? &kMasked : nullptr);
  for (const auto& [name, value] : plan.lines) {
    bool secret = EqualFoldAscii(name, "Authorization") || EqualFoldAscii(name, "Proxy-Authorization");
    out.append(name).append(": ").append(secret ? kMasked : value).append("\r\n");
  }
  if (SendsContentLength(req)) out.append("Content-Length: ").append(std::to_string(BodyLength(req))).append("\r\n");
  out.append("\r\n");
  if (req.body) out.append(*req.body);
  return out;
}

std::string DumpResponse(const Response& resp) {
  std::string out;
  out.append(resp.proto.empty() ? "HTTP/1.1" : resp.proto).append(" ").append(std::to_string(resp.status));
  if (!resp.reason.empty()) out.append(" ").append(resp.reason);
  out.append("\r\n");
  for (const auto& [name, value] : resp.headers) {
    bool secret = EqualFoldAscii(name, "Authorization") || EqualFoldAscii(name, "Set-Cookie");
    out.append(name).append(": ").append(secret ? "***" : value).append("\r\n");
  }
  out.append("\r\n");
  out.append(resp.body);
  return out;
}

namespace {
bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
void AppendPct(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}
// Every byte but the unreserved ones escaped; a form writes a space as "+".
std::string Escape(std::string_view s, bool space_as_plus) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c))
      out.push_back(static_cast<char>(c));
    else if (c == ' ' && space_as_plus)
      out.push_back('+');
    else
      AppendPct(out, c);
  }
  return out;
}
}  // namespace

std::string RedactUrl(const std::string& url) { return Redact(url); }

std::string FormEscape(std::string_view s) { return Escape(s, true); }

std::string PathEscape(std::string_view s) { return Escape(s, false); }

}  // namespace tess::clients
