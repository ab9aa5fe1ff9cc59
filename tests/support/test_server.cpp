/*
 * Runs a small HTTP or HTTPS server inside the test process, records what clients send and answers
 * from rules set by the test. One thread accepts connections and starts a thread for each, which
 * reads a request, records it, picks a reply and writes it, until the connection ends. The rules,
 * the records and the bookkeeping of connections are shared between these threads and the test
 * under one mutex, which is released while a handler runs or a thread is joined. Rules should be
 * in place before the client sends its request. Separate functions at the end take multipart
 * bodies apart.
 */
#include "support/test_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <deque>
#include <map>
#include <stdexcept>
#include <thread>

namespace tess::testsupport {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  // The casts matter: std::tolower is undefined for negative values, which a plain char above 127
  // can have.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Str(boost::beast::string_view s) { return std::string(s.data(), s.size()); }

std::string_view Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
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
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// A pattern with a '?' is compared with the whole target, any other with the path alone, so "/a"
// also matches a request for "/a?x=1". The query is compared as text, so the order of its
// parameters counts.
bool Matches(const std::string& method, const std::string& pattern, const RecordedRequest& r) {
  if (method != "*" && method != r.method) return false;
  const std::string& subject = pattern.find('?') != std::string::npos ? r.target : r.path;
  if (!pattern.empty() && pattern.back() == '*')
    return subject.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return subject == pattern;
}

struct Rule {
  std::string method;
  std::string pattern;
  Handler handler;
  // Counted for standing rules only; a one-shot rule is erased when it is used, so being still in
  // the queue shows that it was not.
  size_t uses = 0;
};

// One handler for all servers of the process. As a function-local static it is built on first use,
// so it can be set even while other globals are being initialized.
std::function<void(const std::string&)>& StrictHandler() {
  static std::function<void(const std::string&)> h;
  return h;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) out.push_back(v);
  return out;
}

struct TestServer::Impl {
  Options options;
  asio::io_context ioc;
  // Built from ioc, so it has to stay declared after it.
  tcp::acceptor acceptor{ioc};
  // Null for plain HTTP; Connection() and Url() choose the scheme by it.
  std::unique_ptr<asio::ssl::context> tls;
  uint16_t port = 0;

  mutable std::mutex mu;                    // guards everything below
  mutable std::condition_variable changed;  // a request was recorded, or stopping
  std::deque<Rule> once;
  std::vector<Rule> rules;
  Handler otherwise = [](const RecordedRequest&) { return Reply::Status(404); };
  std::vector<RecordedRequest> requests;
  // Lets Stop() shut down sockets that other threads are blocked on.
  std::map<int, int> open_fds;  // connection id -> descriptor
  std::map<int, std::thread> workers;
  std::vector<int> finished;  // connections whose thread has ended, to be joined
  // Also the source of connection ids: the first connection is 1.
  int connections = 0;
  bool stopping = false;
  bool strict = false;
  bool verified = false;
  std::vector<std::string> unexpected;
  std::thread acceptor_thread;

  // Waits d, or less when the server stops; true when it stops.
  bool Sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // A recorded request notifies the same condition variable; the predicate sends the wait back
    // to sleep for the time that is left.
    return changed.wait_for(lock, d, [&] { return stopping; });
  }

  // One-shot rules go first, oldest first, then standing rules, newest first, so that a later On()
  // overrides an earlier one; the fallback comes last. The handler is moved or copied out and
  // called without the lock, so it may call methods such as Requests() or On() on this server
  // without a deadlock, and the rule may change meanwhile.
  Reply Answer(const RecordedRequest& r) {
    Handler h;
    {
      std::lock_guard lock(mu);
      for (auto it = once.begin(); it != once.end(); ++it) {
        if (Matches(it->method, it->pattern, r)) {
          h = std::move(it->handler);
          once.erase(it);
          break;
        }
      }
      if (!h) {
        for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
          if (Matches(it->method, it->pattern, r)) {
            h = it->handler;
            ++it->uses;
            break;
          }
        }
      }
      if (!h) {
        h = otherwise;
        if (strict) unexpected.push_back(r.method + " " + r.target);
      }
    }
    // An exception from a handler becomes a 500 reply that carries its message. One not derived
    // from std::exception would leave the connection's thread and end the process.
    try {
      return h(r);
    } catch (const std::exception& e) {
      return Reply::Text(std::string("test server handler failed: ") + e.what(), 500);
    }
  }

  template <class Stream>
  bool Write(Stream& s, std::string_view data) {
    boost::system::error_code ec;
    asio::write(s, asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }

  // The body `reply.repeat` times as chunks, then the last chunk; false when the client went
  // away or the server is stopping.
  template <class Stream>
  bool WriteRepeated(Stream& stream, const Reply& reply) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
    const std::string chunk = size + reply.body + "\r\n";
    // An empty body must send no chunk here, because a chunk of size 0 is the end marker. The stop
    // flag is read once in 64 chunks, which keeps the lock out of most writes.
    for (uint64_t i = 0; i < reply.repeat && !reply.body.empty(); ++i) {
      if (i % 64 == 0) {
        std::lock_guard lock(mu);
        if (stopping) return false;
      }
      if (!Write(stream, chunk)) return false;
    }
    return Write(stream, "0\r\n\r\n");
  }

  template <class Stream>
  void Serve(Stream& stream, int conn) {
    // Kept across requests: a read may take in the first bytes of the next request, and the next
    // parser has to find them here.
    boost::beast::flat_buffer buf;
    std::vector<char> chunk(256 * 1024);
    for (;;) {
      // A Beast parser reads a single message, so each request gets a new one. The body limit is
      // raised because the default would refuse large uploads; the bytes are counted and not all
      // kept.
      http::request_parser<http::buffer_body> p;
      p.body_limit(std::numeric_limits<std::uint64_t>::max());
      p.header_limit(1 << 20);
      boost::system::error_code ec;
      http::read_header(stream, buf, p, ec);
      if (ec) return;
      RecordedRequest rec;
      const auto& head = p.get();
      rec.method = Str(head.method_string());
      rec.target = Str(head.target());
      auto q = rec.target.find('?');
      rec.path = rec.target.substr(0, q);
      if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
      // Beast gives the version as one number: 11 becomes "HTTP/1.1".
      rec.version = "HTTP/" + std::to_string(head.version() / 10) + "." + std::to_string(head.version() % 10);
      for (const auto& f : head) rec.headers.emplace_back(Str(f.name_string()), Str(f.value()));
      rec.chunked = p.chunked();
      rec.connection = conn;
      // A client that sent this header may hold its body back until the interim reply arrives, so
      // it goes out before the body is read.
      if (auto e = rec.Header("Expect"); e && IEquals(*e, "100-continue")) {
        if (!Write(stream, "HTTP/1.1 100 Continue\r\n\r\n")) return;
      }
      while (!p.is_done()) {
        p.get().body().data = chunk.data();
        p.get().body().size = chunk.size();
        http::read(stream, buf, p, ec);
        // need_buffer only says that chunk is full, so reading goes on with the buffer reset.
        // After a read, body().size is the space left over, and the difference is what arrived.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return;
        size_t got = chunk.size() - p.get().body().size;
        rec.body_size += got;
        if (rec.body.size() < options.max_recorded_body) {
          // body_size counts every byte while body stops at the limit: with a limit of 10, 8 bytes
          // held and 5 received, 2 are appended and body_size becomes 13.
          size_t room = static_cast<size_t>(std::min<uint64_t>(options.max_recorded_body - rec.body.size(), got));
          rec.body.append(chunk.data(), room);
        }
      }
      bool keep_alive = p.keep_alive();
      {
        std::lock_guard lock(mu);
        // Recorded once the body is complete and before the answer is chosen, so a handler finds
        // its own request in Requests(), and WaitForRequests() can return before the client has
        // its reply.
        requests.push_back(rec);
      }
      changed.notify_all();

      Reply reply = Answer(rec);
      if (reply.delay.count() > 0 && Sleep(reply.delay)) return;
      if (reply.drop) return;
      bool close = reply.close || !keep_alive;
      // These replies end at the blank line. Body bytes sent after it would be taken for the start
      // of the next reply on a kept connection.
      bool no_body = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304 || rec.method == "HEAD";
      bool has_length = false;
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                        (reply.reason.empty() ? std::string(Reason(reply.status)) : reply.reason) + "\r\n";
      for (const auto& [k, v] : reply.headers) {
        if (IEquals(k, "Content-Length")) has_length = true;
        out += k + ": " + v + "\r\n";
      }
      if (reply.chunked && !no_body)
        out += "Transfer-Encoding: chunked\r\n";
      else if (!has_length && !no_body)
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      if (close) out += "Connection: close\r\n";
      out += "\r\n";
      // This path writes chunks whatever the header says, so a repeated reply needs chunked set. A
      // repeat of 0 sends just the end marker.
      if (reply.repeat != 1 && !no_body) {
        if (!Write(stream, out) || !WriteRepeated(stream, reply)) return;
        if (close) return;
        continue;
      }
      std::string body;
      if (!no_body) {
        // "hello" goes out as "5\r\nhello\r\n0\r\n\r\n", an empty body as "0\r\n\r\n".
        if (reply.chunked) {
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
          if (!reply.body.empty()) body = size + reply.body + "\r\n";
          body += "0\r\n\r\n";
        } else {
          body = reply.body;
        }
      }
      // The head goes out by itself first, so the client sees the status and then waits for the
      // body; without a delay both go in one write.
      if (reply.body_delay.count() > 0) {
        if (!Write(stream, out)) return;
        if (Sleep(reply.body_delay)) return;
        if (!Write(stream, body)) return;
      } else if (!Write(stream, out + body)) {
        return;
      }
      if (close) return;
    }
  }

  void Connection(tcp::socket sock, int conn) {
    if (tls) {
      asio::ssl::stream<tcp::socket> s(std::move(sock), *tls);
      boost::system::error_code ec;
      s.handshake(asio::ssl::stream_base::server, ec);
      // A failed handshake leaves no recorded request, though the connection has been counted.
      if (!ec) Serve(s, conn);
    } else {
      Serve(sock, conn);
    }
    std::lock_guard lock(mu);
    open_fds.erase(conn);
    finished.push_back(conn);
  }

  // Joins the threads of connections that have ended, so that long runs do not pile them up.
  void Reap() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mu);
      for (int id : finished) {
        auto it = workers.find(id);
        if (it == workers.end()) continue;
        done.push_back(std::move(it->second));
        workers.erase(it);
      }
      finished.clear();
    }
    // Joined after the lock is released, so that other connections are not held up while a thread
    // winds down.
    for (auto& t : done) t.join();
  }

  void AcceptLoop() {
    for (;;) {
      tcp::socket sock(ioc);
      boost::system::error_code ec;
      acceptor.accept(sock, ec);
      // Has to run before the lock below, since Reap() takes the same mutex, which is not
      // recursive.
      Reap();
      // Held from the check of stopping until the worker is in the map. Stop() therefore either
      // finds the new descriptor and thread or makes this loop return, and a quick connection
      // cannot report itself finished before it is listed.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      int conn = ++connections;
      sock.set_option(tcp::no_delay(true), ec);
      open_fds[conn] = sock.native_handle();
      workers.emplace(conn,
                      std::thread([this, s = std::move(sock), conn]() mutable { Connection(std::move(s), conn); }));
    }
  }
};

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    // Without an identity of its own the server gets one from the shared CA, so clients that trust
    // TestCa::Shared().CaFile() accept it under both names.
    TlsIdentity id = impl_->options.identity ? *impl_->options.identity
                                             : TestCa::Shared().Issue({"127.0.0.1", "localhost"});
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(id.cert_pem));
    impl_->tls->use_private_key(asio::buffer(id.key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, read back after the bind. The socket is already
  // listening when the constructor returns, so a client can connect at once.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(128);
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptor_thread = std::thread([this] { impl_->AcceptLoop(); });
}

// Stops first, so that no connection can still change the counts. The lock is dropped before
// Verify(), which takes it again; a test that has called Verify() itself gets no second report.
TestServer::~TestServer() {
  Stop();
  bool report = false;
  {
    std::lock_guard lock(impl_->mu);
    report = impl_->strict && !impl_->verified;
  }
  if (report) {
    std::string problems = Verify();
    if (!problems.empty() && StrictHandler()) StrictHandler()(problems);
  }
}

// Call this before the requests: unmatched ones are noted only from here on, while uses of
// standing rules are counted either way.
void TestServer::ExpectAllUsed() {
  std::lock_guard lock(impl_->mu);
  impl_->strict = true;
}

// Gives one line for each problem, or an empty string when there is none. It clears nothing, so a
// second call repeats what still holds.
std::string TestServer::Verify() {
  std::lock_guard lock(impl_->mu);
  impl_->verified = true;
  std::string out;
  for (const auto& u : impl_->unexpected) out += "request never expected: " + u + "\n";
  for (const auto& r : impl_->once) out += "one-shot answer never used: " + r.method + " " + r.pattern + "\n";
  for (const auto& r : impl_->rules)
    if (r.uses == 0) out += "answer never used: " + r.method + " " + r.pattern + "\n";
  return out;
}

void TestServer::SetStrictFailureHandler(std::function<void(const std::string&)> handler) {
  StrictHandler() = std::move(handler);
}

// The records are pasted in as they are, so each has to be valid JSON text, and key must need no
// escaping. totalElements is the number of records given here, not a sum over pages.
std::string TestServer::HalList(std::string_view key, const std::vector<std::string>& records) {
  std::string out = R"({"_embedded":{")";
  out += key;
  out += R"(":[)";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    out += records[i];
  }
  out += R"(]},"_links":{"self":{"href":"http://example/"}},"page":{"size":1000,"totalElements":)";
  out += std::to_string(records.size());
  out += "}}";
  return out;
}

void TestServer::OncePaged(const std::string& path, const std::string& query, std::string_view key,
                           const std::vector<std::vector<std::string>>& pages) {
  // The bound is inclusive, which adds an empty page after the last one: two pages give page=0,
  // page=1 and an empty page=2. A client that stops before the empty page leaves a one-shot rule
  // unused, which Verify() reports.
  for (size_t i = 0; i <= pages.size(); ++i) {
    std::string target = path + "?page=" + std::to_string(i) + (query.empty() ? "" : "&" + query);
    Once("GET", target, Reply::Json(HalList(key, i < pages.size() ? pages[i] : std::vector<std::string>{})));
  }
}

// A second call returns at once. The accepting thread is joined first, so no worker can be added
// after the map is taken; the workers are then joined without the lock, which each needs in order
// to finish. A handler must not call this, as it would join its own thread.
void TestServer::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    // Wakes the blocked accept() and every blocked read.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (const auto& [id, fd] : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  if (impl_->acceptor_thread.joinable()) impl_->acceptor_thread.join();
  std::map<int, std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& [id, t] : workers) t.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

uint16_t TestServer::Port() const { return impl_->port; }

std::string TestServer::Url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void TestServer::On(std::string method, std::string pattern, Reply reply) {
  On(std::move(method), std::move(pattern), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void TestServer::On(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->rules.push_back(Rule{std::move(method), std::move(pattern), std::move(handler)});
}

void TestServer::Once(std::string method, std::string pattern, Reply reply) {
  Once(std::move(method), std::move(pattern), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void TestServer::Once(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->once.push_back(Rule{std::move(method), std::move(pattern), std::move(handler)});
}

// Replaces the default 404. Requests that end up here still count as unexpected after
// ExpectAllUsed().
void TestServer::Otherwise(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->otherwise = std::move(handler);
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// The path is compared exactly and without the query; "*" works for the method only.
std::vector<RecordedRequest> TestServer::RequestsTo(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests)
    if ((method == "*" || r.method == method) && r.path == path) out.push_back(r);
  return out;
}

size_t TestServer::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

// Leaves the rules, their use counts and the connection count alone; WaitForRequests() counts from
// zero again.
void TestServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

int TestServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

// n is the total recorded, not the number of new requests, so the call returns at once when enough
// are there. False means that the time ran out.
bool TestServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  auto pos = content_type.find("boundary=");
  if (pos == std::string_view::npos) return std::nullopt;
  // 9 is the length of "boundary=". An unquoted value runs to the next ';' or the end, so
  // "boundary=abc; x=1" gives "abc"; a quoted one needs its closing quote.
  std::string_view b = content_type.substr(pos + 9);
  if (!b.empty() && b.front() == '"') {
    auto end = b.find('"', 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(b.substr(1, end - 1));
  }
  return std::string(b.substr(0, b.find(';')));
}

namespace {

// Value of a parameter of a Content-Disposition header, quoted-string unescaped.
std::optional<std::string> DispositionParam(std::string_view header, std::string_view name) {
  size_t i = 0;
  while ((i = header.find(';', i)) != std::string_view::npos) {
    ++i;
    while (i < header.size() && header[i] == ' ') ++i;
    // The name has to start right after the ';' and its spaces and be followed by '=', so "name"
    // does not match inside "filename", nor "filename" a "filename*=". On a mismatch the search
    // goes on to the next ';'.
    if (header.compare(i, name.size(), name) != 0 || i + name.size() >= header.size() || header[i + name.size()] != '=')
      continue;
    size_t v = i + name.size() + 1;
    // Without a further ';' the count comes out larger than the rest, and substr cuts it at the
    // end of the header.
    if (v >= header.size() || header[v] != '"') return std::string(header.substr(v, header.find(';', v) - v));
    std::string out;
    for (size_t k = v + 1; k < header.size(); ++k) {
      // A backslash keeps the next character as it is: "a\"b" gives a"b. A value whose quote never
      // closes gives nullopt.
      if (header[k] == '\\' && k + 1 < header.size()) {
        out.push_back(header[++k]);
      } else if (header[k] == '"') {
        return out;
      } else {
        out.push_back(header[k]);
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Strict reading: the body must begin with the delimiter, and a malformed part fails the whole
// parse. At the top of each round pos is just behind a delimiter, where "--" ends the body and a
// line break opens a part.
std::optional<std::vector<MultipartPart>> ParseMultipart(std::string_view body, std::string_view boundary) {
  const std::string delim = "--" + std::string(boundary);
  const std::string next = "\r\n" + delim;
  if (body.substr(0, delim.size()) != delim) return std::nullopt;
  size_t pos = delim.size();
  std::vector<MultipartPart> parts;
  for (;;) {
    if (body.substr(pos, 2) == "--") {
      // Closing delimiter: only a line break may follow.
      std::string_view rest = body.substr(pos + 2);
      if (!rest.empty() && rest != "\r\n") return std::nullopt;
      return parts;
    }
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    // A part without headers starts directly with the blank line.
    bool no_headers = body.substr(pos, 2) == "\r\n";
    if (!no_headers && head_end == std::string_view::npos) return std::nullopt;
    MultipartPart part;
    std::string_view head = no_headers ? std::string_view() : body.substr(pos, head_end - pos);
    size_t content_start = no_headers ? pos + 2 : head_end + 4;
    while (!head.empty()) {
      auto eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      part.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    for (const auto& [k, v] : part.headers) {
      if (IEquals(k, "Content-Disposition")) {
        // A missing name becomes "", while filename stays nullopt when absent, which tells a plain
        // field from a file with an empty name.
        part.name = DispositionParam(v, "name").value_or("");
        part.filename = DispositionParam(v, "filename");
      }
    }
    // The line break before a delimiter belongs to the delimiter: in "\r\n\r\nhi\r\n--b" the
    // content is "hi". An empty part matches right at content_start.
    auto end = body.find(next, content_start);
    if (end == std::string_view::npos) return std::nullopt;
    part.content = std::string(body.substr(content_start, end - content_start));
    parts.push_back(std::move(part));
    pos = end + next.size();
  }
}

}  // namespace tess::testsupport
