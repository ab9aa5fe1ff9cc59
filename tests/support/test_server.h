#pragma once
// A scriptable HTTP/HTTPS server for tests. It listens on 127.0.0.1 on a port of its own
// choosing, answers from a script, records every request it receives, and stops in its
// destructor (also when connections are still open or answers are being delayed).
//
//   TestServer server;                                   // or TestServer(TestServer::Tls())
//   server.On("GET", "/model-manage/actuator/health", Reply::Json(R"({"status":"UP"})"));
//   server.Once("POST", "/gocli/token", Reply::Status(401));   // first matching request only
//   server.On("POST", "/api/*", [](const RecordedRequest& r) { return Reply::Text(r.body); });
//   ... client calls server.Url() + "/..." ...
//   auto reqs = server.Requests();                       // everything received, in order
//
// HTTPS: TestServer(TestServer::Tls()) serves a certificate from TestCa::Shared() for
// 127.0.0.1 and localhost; a client trusts it with SSL_CERT_FILE=TestCa::Shared().CaFile()
// (in-process through setenv, or in a child's environment).
//
// Matching, first hit wins: one-shot answers (in the order they were added), then
// persistent ones (the latest added first). Method "*" matches any method. A pattern
// ending in "*" matches by prefix; a pattern holding "?" is compared with path and query,
// otherwise with the path alone. Unmatched requests get Otherwise() (default: 404, empty).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_ca.h"

namespace tess::testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;       // without "?"
  std::string version;     // "HTTP/1.1"
  HeaderList headers;      // in the order received, names as sent
  std::string body;        // de-chunked; cut to Options::max_recorded_body
  uint64_t body_size = 0;  // full size received
  bool chunked = false;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...

  // First value, name matched without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
  std::vector<std::string> HeaderValues(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  HeaderList headers;  // Content-Length is added unless given, chunked or not allowed
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool chunked = false;                // send the body with chunked transfer
  bool close = false;                  // close the connection after answering
  bool drop = false;                   // close the connection without answering
  // Write the head, then wait `body_delay` before the body (an answer that stalls midway).
  std::chrono::milliseconds body_delay{0};
  // The body is sent this many times, chunked; kEndless keeps sending until the client
  // goes away or the server stops (an answer without end).
  uint64_t repeat = 1;
  static constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();

  static Reply Status(int status, std::string body = "") {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply Json(std::string body, int status = 200) {
    Reply r = Status(status, std::move(body));
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
  }
  static Reply Text(std::string body, int status = 200) {
    Reply r = Status(status, std::move(body));
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return r;
  }
  static Reply Redirect(int status, std::string location) {
    Reply r = Status(status);
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
  Reply& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& Delay(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  Reply& Repeat(uint64_t times) {
    repeat = times;
    chunked = true;
    return *this;
  }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class TestServer {
 public:
  struct Options {
    bool tls = false;
    // Certificate and key; default: issued by TestCa::Shared() for 127.0.0.1 and localhost.
    std::optional<TlsIdentity> identity;
    uint64_t max_recorded_body = std::numeric_limits<uint64_t>::max();
  };
  static Options Tls() {
    Options o;
    o.tls = true;
    return o;
  }

  TestServer();
  explicit TestServer(Options options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t Port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string Url() const;

  void On(std::string method, std::string pattern, Reply reply);
  void On(std::string method, std::string pattern, Handler handler);
  void Once(std::string method, std::string pattern, Reply reply);
  void Once(std::string method, std::string pattern, Handler handler);
  void Otherwise(Handler handler);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view method, std::string_view path) const;
  size_t RequestCount() const;
  void ClearRequests();
  int ConnectionCount() const;
  // Waits until at least n requests have been recorded; false on time-out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Stops accepting, ends open connections and joins all threads. Idempotent.
  void Stop();

  // Strict mode: a request that no rule answers, a one-shot answer never used and a
  // persistent answer never used are problems. Verify() lists them (empty when none); a
  // strict server whose problems were never looked at reports them through the handler set
  // with SetStrictFailureHandler when it is destroyed.
  void ExpectAllUsed();
  std::string Verify();
  static void SetStrictFailureHandler(std::function<void(const std::string&)> handler);

  // A HAL list answer: {"_embedded":{"<key>":[records...]},"page":{...}}.
  static std::string HalList(std::string_view key, const std::vector<std::string>& records);
  // Answers GET path?page=N... with pages[N] as a HAL list (other query parameters must be
  // `query` exactly, in the order "page=N&" + query), and with an empty list for the page
  // after the last; each page once.
  void OncePaged(const std::string& path, const std::string& query, std::string_view key,
                 const std::vector<std::vector<std::string>>& pages);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One part of a multipart/form-data body.
struct MultipartPart {
  HeaderList headers;
  std::string name;                     // from Content-Disposition
  std::optional<std::string> filename;  // unescaped
  std::string content;
};

// The boundary parameter of a multipart Content-Type value.
std::optional<std::string> MultipartBoundary(std::string_view content_type);
// Splits a body into its parts; nullopt when it is not well formed (no closing boundary,
// garbage between parts, a part without a blank line after its headers).
std::optional<std::vector<MultipartPart>> ParseMultipart(std::string_view body, std::string_view boundary);

}  // namespace tess::testsupport
