#pragma once
// The HTTP side of the platform client: one request in, one whole answer out, over libcurl.
// A side is either plain (no proxy from the environment) or token-bearing (adds
// "Authorization" from a token source and honours HTTP_PROXY/HTTPS_PROXY/NO_PROXY).
// Redirects are followed by hand (at most 10; 301/302/303 become a GET without body,
// 307/308 repeat the request) so that the rules hold for every verb.
//
// Trusted roots: the system's, unless SSL_CERT_FILE (a PEM bundle) or SSL_CERT_DIR (a
// hashed certificate directory) is set, as OpenSSL tools do. Enterprise installations with
// their own CA and the test suite's generated CA use these.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "json/escapes.h"

namespace tess::clients {

class TokenSource;

using HeaderList = std::vector<std::pair<std::string, std::string>>;
struct Response;

// Time limit of one platform request (20 s). Tests shorten it.
std::chrono::milliseconds DefaultTimeout();
void SetDefaultTimeout(std::chrono::milliseconds limit);

// Time limit of one token request (password or refresh grant), 20 s. Tests shorten it.
std::chrono::milliseconds TokenRequestTimeout();
void SetTokenRequestTimeout(std::chrono::milliseconds limit);

// A request without an overall time limit (uploads, runtime calls) ends when it moves less
// than 1 KiB a second for this long: TESS_STALL_TIMEOUT seconds, 300 by default.
std::chrono::seconds StallTimeout();

// Requests that change nothing (GET, HEAD) are sent again after a 429, 502, 503 or 504
// answer, or a connection refused or reset before any answer: at most TESS_MAX_RETRIES
// more times (0 to 10, default 2).
int MaxRetries();
// The wait before attempt `attempt` (1 for the first repeat): the answer's Retry-After
// (seconds or an HTTP date, measured from `now_unix`), else 0.5 s doubled per attempt and
// scaled by `jitter` (0.5 to 1.5); never more than kMaxRetryWait.
inline constexpr std::chrono::seconds kMaxRetryWait{30};
std::chrono::milliseconds RetryDelay(const Response* answer, int attempt, double jitter, long long now_unix);

// Largest answer body read into memory (after decompression): far above any real page of a
// list, low enough that a hostile or broken server cannot exhaust memory.
inline constexpr size_t kMaxAnswerBytes = size_t{256} << 20;
// Health, probe and token answers are tiny; a few MiB is already generous.
inline constexpr size_t kMaxSmallAnswerBytes = size_t{4} << 20;

// How far one transfer has come, in bytes on the wire; a size of 0 is not known.
struct TransferCounts {
  uint64_t sent = 0, to_send = 0;
  uint64_t received = 0, to_receive = 0;
};

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string url;
  HeaderList headers;  // sent in this order, names as given
  std::optional<std::string> body;
  // A streamed body, sent with chunked transfer: fills the buffer and returns the byte
  // count, 0 at the end (also on a read failure, which simply ends the body early).
  std::function<size_t(char* buf, size_t size)> body_stream;
  // Overall time limit of this request; absent: the client's. Zero: none (a long upload).
  std::optional<std::chrono::milliseconds> timeout;
  // Largest answer body accepted; 0: the client's limit. A longer answer fails, unless
  // `cut_at_limit`, which keeps its first bytes and stops reading (the rest is not needed).
  size_t max_answer = 0;
  bool cut_at_limit = false;
  // The body carries credentials (a password or refresh token): a 307/308 redirect may
  // repeat it only to the scheme, host and port the request started at.
  bool body_holds_credentials = false;
  // Called before a safe request is sent again (see MaxRetries) with what the failed
  // attempt got: the answer, or the error of a connection that failed.
  std::function<void(const Result<Response>& failed)> before_retry;
  // Told how far the transfer has come, many times a second while it moves; a streamed
  // body's bytes are not counted here (its reader sees them). Each redirect starts anew.
  std::function<void(const TransferCounts&)> on_progress;

  bool HasBody() const { return body.has_value() || static_cast<bool>(body_stream); }
};

struct Response {
  int status = 0;
  std::string proto;   // "HTTP/1.1"
  std::string reason;  // "Not Found", as the server wrote it
  HeaderList headers;  // as received
  std::string body;
  // The body's backslashes, found while it was copied in (the JSON reader's shortcut).
  json::EscapeScan body_escapes;
  // Set when the answer's head arrived but reading its body failed (time-out, cut).
  std::optional<Error> body_error;

  // "404 Not Found" (the standard phrase when the server sent none).
  std::string StatusText() const;
  // First value of a header, name matched without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

// "Not Found" for 404, "" for unknown codes.
std::string_view StandardReason(int status);

class HttpClient {
 public:
  struct Options {
    bool use_proxy_env = false;
    std::chrono::milliseconds timeout{0};  // 0: no overall limit
    std::shared_ptr<TokenSource> token_source;
    size_t max_body = kMaxAnswerBytes;  // per request: Request::max_answer
  };

  explicit HttpClient(Options options);
  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Plain side: own connections, no proxy, the default time limit.
  static std::shared_ptr<HttpClient> NewPlain();

  // Sends the request and reads the whole answer. A failure before the answer's head
  // arrives (no connection, time-out, TLS, token refresh, bad address, a header that would
  // break the request) is the error, worded `Get "http://host/path": <detail>`. Credentials
  // (the token, Authorization, Cookie) go only to the address the request started at: a
  // redirect to another scheme, host or port drops them for the rest of the chain.
  virtual Result<Response> Do(const Request& request);

  void SetTimeout(std::chrono::milliseconds limit);
  std::chrono::milliseconds Timeout() const;

  // True when requests get an "Authorization" header from a token source.
  bool AddsAuthorization() const { return static_cast<bool>(options_.token_source); }
  const std::shared_ptr<TokenSource>& token_source() const { return options_.token_source; }

 private:
  struct Handle;
  // One attempt; `connection_failed` tells a refused or reset connection without answer.
  Result<Response> DoOnce(const Request& request, bool* connection_failed);
  std::unique_ptr<Handle> Acquire();
  void Release(std::unique_ptr<Handle> h);

  Options options_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

// Checks that url is an absolute http(s) address libcurl can send; the error is worded
// `parse "url": <detail>`.
Status ValidateUrl(const std::string& url);

// The request as it goes on the wire (request line, headers, blank line, body) with the
// value of "Authorization" masked. `adds_authorization` shows the header a token-bearing
// side will add.
Result<std::string> DumpRequest(const Request& request, bool adds_authorization = false);
// Status line, headers, blank line, body.
std::string DumpResponse(const Response& response);

// The address with the password of any user information replaced by "xxxxx".
std::string RedactUrl(const std::string& url);

// Form encoding as for application/x-www-form-urlencoded (space as "+").
std::string FormEscape(std::string_view s);
// Percent-encodes everything but unreserved characters (one URL path segment).
std::string PathEscape(std::string_view s);

}  // namespace tess::clients
