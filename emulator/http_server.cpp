// The only translation unit that includes Beast: listeners, HTTP sessions (plain and TLS),
// WebSocket sessions and topic fan-out.
#include "http_server.h"
#include "common/strings.h"

#include <atomic>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tess::emulator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

bool PercentDecode(std::string_view in, bool plus_as_space, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = HexDigitValue(in[i + 1]), lo = HexDigitValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

namespace {

struct WsSessionBase {
  virtual ~WsSessionBase() = default;
  virtual void Send(std::string text) = 0;
};

}  // namespace

struct Network::Impl {
  explicit Impl(Limits l) : limits(l), signals(ioc, SIGINT, SIGTERM) {}
  Limits limits;
  asio::io_context ioc;
  asio::signal_set signals;
  std::atomic<size_t> connections{0};
  std::mutex mu;
  std::map<std::string, std::vector<std::weak_ptr<WsSessionBase>>> topics;
  std::vector<std::shared_ptr<void>> listeners;
  std::vector<std::unique_ptr<ssl::context>> ssl_contexts;

  void Subscribe(const std::string& topic, const std::shared_ptr<WsSessionBase>& s) {
    std::lock_guard lock(mu);
    auto& list = topics[topic];
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    list.push_back(s);
  }
};

namespace {

// Counts a live connection for the connection bound; moves from the HTTP session to the
// WebSocket session on upgrade.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<Network::Impl> net) : net_(std::move(net)) { ++net_->connections; }
  ~ConnectionSlot() {
    if (net_) --net_->connections;
  }
  ConnectionSlot(ConnectionSlot&& o) noexcept : net_(std::move(o.net_)) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;

 private:
  std::shared_ptr<Network::Impl> net_;
};

template <class Stream>
constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

Request ToRequest(const http::request<http::string_body>& r) {
  Request req;
  req.method = std::string(r.method_string());
  req.target = std::string(r.target());
  std::string_view target(r.target().data(), r.target().size());
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (!PercentDecode(path, false, req.path)) req.path = std::string(path);
  if (q != std::string_view::npos) {
    std::string_view qs = target.substr(q + 1);
    while (!qs.empty()) {
      size_t amp = qs.find('&');
      std::string_view pair = qs.substr(0, amp);
      size_t eq = pair.find('=');
      std::string k, v;
      PercentDecode(pair.substr(0, eq), true, k);
      if (eq != std::string_view::npos) PercentDecode(pair.substr(eq + 1), true, v);
      if (!k.empty()) req.query[k] = v;
      if (amp == std::string_view::npos) break;
      qs.remove_prefix(amp + 1);
    }
  }
  for (const auto& f : r) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    req.headers[name] = std::string(f.value());
  }
  req.body = r.body();
  return req;
}

template <class Stream>
class WsSession : public WsSessionBase, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, std::shared_ptr<Network::Impl> net, ConnectionSlot slot)
      : ws_(std::move(stream)), net_(std::move(net)), slot_(std::move(slot)) {}

  void Start(http::request<http::string_body> req, std::string topic, std::vector<std::string> backlog) {
    topic_ = std::move(topic);
    for (auto& line : backlog) queue_.push_back(std::move(line));
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(64 * 1024);
    ws_.text(true);
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Send(std::string text) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      if (self->queue_.size() >= 1000) self->queue_.pop_front();  // a slow reader loses the oldest lines
      self->queue_.push_back(std::move(text));
      if (!self->writing_) self->DoWrite();
    });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) return;
    net_->Subscribe(topic_, this->shared_from_this());
    DoRead();
    if (!queue_.empty()) DoWrite();
  }
  void DoRead() {
    ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->closed_ = true;
        return;
      }
      self->in_.consume(self->in_.size());
      self->DoRead();
    });
  }
  void DoWrite() {
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.async_write(asio::buffer(queue_.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->closed_ = true;
        self->writing_ = false;
        return;
      }
      self->DoWrite();
    });
  }

  websocket::stream<Stream> ws_;
  std::shared_ptr<Network::Impl> net_;
  ConnectionSlot slot_;
  std::string topic_;
  beast::flat_buffer in_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closed_ = false;
};

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  template <class... Args>
  HttpSession(std::shared_ptr<Network::Impl> net, std::shared_ptr<Routes> routes, Args&&... args)
      : stream_(std::forward<Args>(args)...),
        net_(std::move(net)),
        routes_(std::move(routes)),
        slot_(net_),
        timer_(stream_.get_executor()) {}

  void Start() {
    if constexpr (kTls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(net_->limits.idle_seconds));
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->DoRead();
      });
    } else {
      DoRead();
    }
  }

 private:
  void DoRead() {
    parser_.emplace();
    parser_->body_limit(net_->limits.max_body_bytes);
    parser_->header_limit(static_cast<uint32_t>(net_->limits.max_header_bytes));
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(net_->limits.idle_seconds));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return Fail(431, "request header too large\n");
    if (ec == http::error::body_limit) return Fail(413, "request body too large\n");
    if (ec) {
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
        return Close();
      return Fail(400, "malformed request\n");
    }
    auto& head = parser_->get();
    if (websocket::is_upgrade(head)) return Upgrade();
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
      http::async_write(stream_, *cont, [self = this->shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return Fail(413, "request body too large\n");
    if (ec) {
      if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
        return Close();
      return Fail(400, "malformed request\n");
    }
    auto msg = parser_->release();
    version_ = msg.version();
    keep_alive_ = msg.keep_alive();
    Request req = ToRequest(msg);
    Response res;
    try {
      res = routes_->http(req);
    } catch (const std::exception& e) {
      res = Response{500, "text/plain", std::string("internal error: ") + e.what() + "\n"};
    }
    if (res.delay_ms > 0) {
      auto held = std::make_shared<Response>(std::move(res));
      timer_.expires_after(std::chrono::milliseconds(held->delay_ms));
      timer_.async_wait([self = this->shared_from_this(), held](beast::error_code) { self->Write(std::move(*held)); });
      return;
    }
    Write(std::move(res));
  }

  void Upgrade() {
    auto msg = parser_->release();
    Request req = ToRequest(msg);
    WsDecision d;
    if (routes_->ws) {
      try {
        d = routes_->ws(req);
      } catch (const std::exception& e) {
        d.reject = Response{500, "text/plain", std::string("internal error: ") + e.what() + "\n"};
      }
    } else {
      d.reject = Response{404, "text/plain", "no WebSocket here\n"};
    }
    version_ = msg.version();
    if (!d.accept) {
      keep_alive_ = false;
      return Write(std::move(d.reject));
    }
    timer_.cancel();
    auto ws = std::make_shared<WsSession<Stream>>(std::move(stream_), net_, std::move(slot_));
    ws->Start(std::move(msg), std::move(d.topic), std::move(d.backlog));
  }

  void Fail(int status, const char* text) {
    keep_alive_ = false;
    version_ = 11;
    Write(Response{status, "text/plain", text});
  }

  void Write(Response r) {
    res_ = {};
    res_.version(version_);
    res_.result(static_cast<unsigned>(r.status));
    res_.set(http::field::server, "tess-emulator");
    if (!r.body.empty() || r.status >= 400) res_.set(http::field::content_type, r.content_type);
    for (auto& [k, v] : r.headers) res_.set(k, v);
    res_.body() = std::move(r.body);
    res_.keep_alive(keep_alive_);
    res_.prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(net_->limits.idle_seconds));
    http::async_write(stream_, res_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      if (!self->keep_alive_) return self->Close();
      self->DoRead();
    });
  }

  void Close() {
    beast::error_code ec;
    if constexpr (kTls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code e;
        beast::get_lowest_layer(self->stream_).socket().close(e);
      });
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      stream_.socket().close(ec);
    }
  }

  Stream stream_;
  std::shared_ptr<Network::Impl> net_;
  std::shared_ptr<Routes> routes_;
  ConnectionSlot slot_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::shared_ptr<Network::Impl> net, tcp::acceptor acceptor, std::shared_ptr<Routes> routes,
           ssl::context* tls)
      : net_(std::move(net)), acceptor_(std::move(acceptor)), routes_(std::move(routes)), tls_(tls),
        retry_(net_->ioc) {}

  void Accept() {
    acceptor_.async_accept(asio::make_strand(net_->ioc),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                             self->OnAccept(ec, std::move(s));
                           });
  }

 private:
  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or similar: pause briefly instead of spinning.
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e) self->Accept();
      });
      return;
    }
    if (net_->connections.load() >= net_->limits.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);  // over the bound: shed the connection at once
    } else if (tls_) {
      std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(net_, routes_, std::move(socket), *tls_)
          ->Start();
    } else {
      std::make_shared<HttpSession<beast::tcp_stream>>(net_, routes_, std::move(socket))->Start();
    }
    Accept();
  }

  std::shared_ptr<Network::Impl> net_;
  tcp::acceptor acceptor_;
  std::shared_ptr<Routes> routes_;
  ssl::context* tls_;
  asio::steady_timer retry_;
};

}  // namespace

Network::Network(Limits limits) : impl_(std::make_shared<Impl>(limits)) {}
Network::~Network() { Stop(); }

Result<uint16_t> Network::Listen(const std::string& address, uint16_t port, const std::optional<TlsFiles>& tls,
                                 Routes routes) {
  ssl::context* ctx = nullptr;
  if (tls) {
    auto c = std::make_unique<ssl::context>(ssl::context::tls_server);
    beast::error_code ec;
    c->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                   ec);
    c->use_certificate_chain_file(tls->cert_file, ec);
    if (ec) return Fail("cannot read TLS certificate " + tls->cert_file + ": " + ec.message());
    c->use_private_key_file(tls->key_file, ssl::context::pem, ec);
    if (ec) return Fail("cannot read TLS key " + tls->key_file + ": " + ec.message());
    ctx = c.get();
    impl_->ssl_contexts.push_back(std::move(c));
  }
  beast::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return Fail("invalid listen address " + address + ": " + ec.message());
  tcp::endpoint ep(addr, port);
  tcp::acceptor acceptor(impl_->ioc);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
  uint16_t bound = acceptor.local_endpoint().port();
  auto l = std::make_shared<Listener>(impl_, std::move(acceptor), std::make_shared<Routes>(std::move(routes)), ctx);
  l->Accept();
  impl_->listeners.push_back(l);
  return bound;
}

void Network::Publish(const std::string& topic, const std::string& text) {
  std::vector<std::shared_ptr<WsSessionBase>> targets;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->topics.find(topic);
    if (it == impl_->topics.end()) return;
    std::erase_if(it->second, [](const auto& w) { return w.expired(); });
    for (auto& w : it->second)
      if (auto s = w.lock()) targets.push_back(std::move(s));
  }
  for (auto& s : targets) s->Send(text);
}

void Network::Run(int threads) {
  impl_->signals.async_wait([impl = impl_](beast::error_code ec, int) {
    if (!ec) impl->ioc.stop();
  });
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : pool) t.join();
}

void Network::Stop() { impl_->ioc.stop(); }

}  // namespace tess::emulator
