// The runtime's live log over a WebSocket. The only file that includes Boost.Beast (slow to
// compile); everything else sees GetContinuousLogs alone.
#include <openssl/ssl.h>

#include <utility>  // Boost 1.74 awaitable uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "common/log.h"
#include "sdk/clients/tess_client.h"
#include "sdk/engineservice/iterative_dev_service.h"

namespace tess::engineservice {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::string_view kConnectionError = "Error occured with connection to engine:";

struct Endpoint {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;  // as in the URL
  std::string target;
};

Result<Endpoint> SplitURL(const std::string& url) {
  Endpoint e;
  auto sep = url.find("://");
  if (sep == std::string::npos) return Fail("Unable to parse the engine url: " + url);
  e.tls = url.compare(0, sep, "wss") == 0;
  std::string rest = url.substr(sep + 3);
  auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  e.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  e.host_header = authority;
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return Fail("Unable to parse the engine url: " + url);
    e.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    e.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (e.host.empty()) return Fail("Unable to parse the engine url: " + url);
  e.port = port.empty() ? (e.tls ? "443" : "80") : port;
  return e;
}

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// The address as an error shows it: control characters escaped, so that it cannot drive the
// terminal or fake further lines.
std::string Quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out.append(1, '\\').push_back(char(c));
    else if (c < 0x20 || c == 0x7f)
      out.append("\\x").append(1, kHex[c >> 4]).append(1, kHex[c & 15]);
    else
      out.push_back(char(c));
  }
  out.push_back('"');
  return out;
}

// Every line of the opening handshake that is built from an outside value: the request line
// (the address's path), "Host" (its authority) and "Authorization" (the token). None may hold
// CR, LF or NUL, or it would carry further header lines.
Status CheckHandshakeLines(const std::string& url, const std::string& token) {
  if (HasLineBreakOrNul(url)) {
    std::string shown = url;
    // A password in the address stays out of the message.
    auto start = shown.find("://");
    start = start == shown.npos ? 0 : start + 3;
    auto at = shown.find('@', start);
    auto colon = shown.find(':', start);
    if (at != shown.npos && colon < at && shown.find_first_of("/?#", start) > at) {
      shown.replace(colon + 1, at - colon - 1, "xxxxx");
    }
    return Fail("parse " + Quoted(shown) + ": net/url: invalid control character in URL");
  }
  if (HasLineBreakOrNul(token)) return Fail("net/http: invalid header field value for \"Authorization\"");
  return Ok();
}

// Trusted roots as for the HTTPS requests: SSL_CERT_FILE or SSL_CERT_DIR, else the system's.
Status ConfigureTrust(ssl::context& ctx) {
  beast::error_code ec;
  ctx.set_verify_mode(ssl::verify_peer, ec);
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (file && *file) {
    ctx.load_verify_file(file, ec);
  } else if (dir && *dir) {
    ctx.add_verify_path(dir, ec);
  } else {
    ctx.set_default_verify_paths(ec);
  }
  if (ec) return Fail("unable to load trusted certificates: " + ec.message());
  return Ok();
}

// "20s", "0.5s"
std::string SecondsText(std::chrono::milliseconds d) {
  std::string text = std::to_string(d.count() / 1000);
  if (auto ms = d.count() % 1000) {
    std::string frac = std::to_string(1000 + ms).substr(1);
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text + "s";
}

// How one connection ended.
struct Outcome {
  std::optional<Error> error;  // none: a normal close or the stop signal
  bool connected = false;      // the WebSocket was open
  bool may_reconnect = false;  // the error is a drop, not a message or protocol fault
  bool new_lines = false;      // a line the filter let through was handed on
};

using Clock = std::chrono::steady_clock;

template <class WS>
class Session {
 public:
  Session(asio::io_context& ioc, WS& ws, const Endpoint& ep, LogFollowSignals& signals, const std::string& token,
          const LogStreamLimits& limits, LogReplayFilter& filter, bool reconnect)
      : reconnect_(reconnect),
        ioc_(ioc),
        ws_(ws),
        ep_(ep),
        signals_(signals),
        token_(token),
        limits_(limits),
        filter_(filter),
        guard_(ioc.get_executor()) {}

  // Runs one connection on the calling thread.
  Outcome Run() {
    auto body = [this]() -> asio::awaitable<void> {
      try {
        co_await Main();
      } catch (const std::exception& e) {
        if (!error_) error_ = Wrap(kConnectionError, Error{e.what()});
        may_reconnect_ = false;
      }
      abort_connect_ = nullptr;
      ended_ = true;
      signals_.Wake();
      if (!connected_) {
        // Nothing else to wait for: the stream's own timers must not hold the call.
        beast::get_lowest_layer(ws_).close();
        guard_.reset();
        ioc_.stop();
      }
    };
    asio::co_spawn(ioc_, body(), asio::detached);
    ioc_.run();
    if (closer_.joinable()) closer_.join();
    return Outcome{error_, connected_, may_reconnect_, new_lines_};
  }

 private:
  asio::awaitable<void> Main() {
    beast::error_code ec;
    auto& lowest = beast::get_lowest_layer(ws_);

    // One deadline bounds resolving, connecting, the TLS handshake and the WebSocket
    // handshake together.
    asio::steady_timer deadline(ioc_);
    tcp::resolver resolver(ioc_);
    bool timed_out = false;
    deadline.expires_after(limits_.connect_timeout);
    deadline.async_wait([&](beast::error_code e) {
      if (e) return;
      timed_out = true;
      resolver.cancel();
      lowest.close();
    });
    auto fail = [&](std::string what) {
      deadline.cancel();
      abort_connect_ = nullptr;
      error_ = Error{timed_out ? "dial " + ep_.host_header + ": i/o timeout" : std::move(what)};
      may_reconnect_ = true;
    };
    // A reconnect is given up at once on an interrupt, without waiting for a runtime that
    // does not answer (the first connection is opened as before, then closed).
    abort_connect_ = [&] {
      resolver.cancel();
      lowest.close();
    };
    if (reconnect_) StartCloser();

    auto results = co_await resolver.async_resolve(ep_.host, ep_.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || timed_out) co_return fail("dial tcp: lookup " + ep_.host + ": " + ec.message());
    co_await lowest.async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || timed_out) co_return fail("dial tcp " + ep_.host_header + ": " + ec.message());

    if constexpr (!std::is_same_v<typename WS::next_layer_type, beast::tcp_stream>) {
      auto& tls = ws_.next_layer();
      if (!SSL_set_tlsext_host_name(tls.native_handle(), ep_.host.c_str())) {
        co_return fail("unable to set the TLS server name");
      }
      tls.set_verify_callback(ssl::host_name_verification(ep_.host));
      co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || timed_out) co_return fail("tls: " + ec.message());
    }

    ws_.set_option(websocket::stream_base::timeout{limits_.connect_timeout, websocket::stream_base::none(), false});
    const std::string token = token_;
    ws_.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
      req.set(http::field::user_agent, "tess");
      if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
    }));
    ws_.read_message_max(limits_.max_message);
    websocket::response_type answer;
    co_await ws_.async_handshake(answer, ep_.host_header, ep_.target, asio::redirect_error(asio::use_awaitable, ec));
    if (timed_out) co_return fail("");
    if (ec) {
      if (answer.result_int() != 0 && answer.result_int() != 101) {
        co_return fail("websocket: bad handshake (" + std::to_string(answer.result_int()) + " " +
                       std::string(answer.reason()) + ")");
      }
      co_return fail("websocket: " + ec.message());
    }
    deadline.cancel();
    abort_connect_ = nullptr;
    connected_ = true;
    ws_.set_option(websocket::stream_base::timeout{limits_.close_timeout, websocket::stream_base::none(), false});
    // Beast answers pings itself; every control frame shows the peer alive, and the arrival
    // of its close matters for how the stream ends.
    last_frame_ = Clock::now();
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      last_frame_ = Clock::now();
      if (kind == websocket::frame_type::close) close_received_ = true;
    });

    if (!reconnect_) StartCloser();
    if (limits_.ping_interval.count() > 0) asio::co_spawn(ioc_, KeepAlive(), asio::detached);
    co_await ReadLoop();
  }

  // The closer task: once the stop signal is raised (or this connection's reader has
  // ended), the close goes out on the connection's own thread.
  void StartCloser() {
    closer_ = std::thread([this] {
      signals_.WaitStopOr([this] { return ended_.load(); });
      asio::post(ioc_, [this] { Close(); });
    });
  }

  // Pings a quiet peer. One that sends nothing within ping_timeout after a ping has gone
  // away without a word (or its network has): the socket is closed under the read, which
  // then fails as a dropped connection does.
  asio::awaitable<void> KeepAlive() {
    for (;;) {
      beast::error_code ec;
      const auto quiet_until = last_frame_ + limits_.ping_interval;
      if (Clock::now() < quiet_until) {
        ping_timer_.expires_at(quiet_until);
        co_await ping_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || closing_) co_return;
        continue;
      }
      const auto sent = Clock::now();
      // A ping still waiting to be written (a peer that reads nothing) is not doubled.
      if (!ping_pending_) {
        ping_pending_ = true;
        ws_.async_ping({}, [this](beast::error_code) { ping_pending_ = false; });
      }
      ping_timer_.expires_at(sent + limits_.ping_timeout);
      co_await ping_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec || closing_) co_return;
      if (last_frame_ >= sent) continue;
      ping_timed_out_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      co_return;
    }
  }

  asio::awaitable<void> ReadLoop() {
    for (;;) {
      beast::error_code ec;
      beast::flat_buffer buffer;
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // Once the peer's close has arrived, a normal one ends the stream whatever the socket
        // does next (a peer may drop the connection before our answer reaches it).
        const bool peer_closed = close_received_ || ec == websocket::error::closed;
        if (peer_closed) {
          const auto code = ws_.reason().code;
          if (code == websocket::close_code::normal || code == websocket::close_code::none ||
              code == websocket::close_code::no_status) {
            co_return;
          }
        }
        if (signals_.StopRaised()) co_return;
        std::string text = ec.message();
        if (peer_closed) {
          text = "websocket: close " + std::to_string(ws_.reason().code);
          if (!ws_.reason().reason.empty()) text += ": " + std::string(ws_.reason().reason.c_str());
        } else if (ping_timed_out_) {
          text = "websocket: no answer to a ping within " + SecondsText(limits_.ping_timeout);
        }
        error_ = Wrap(kConnectionError, Error{text});
        // A protocol fault (a broken frame, an oversized message) would come again on a new
        // connection; a lost socket or a close with another status may not.
        const auto& protocol = websocket::make_error_code(websocket::error::closed).category();
        may_reconnect_ = peer_closed || ec.category() != protocol;
        co_return;
      }
      last_frame_ = Clock::now();
      auto message = DecodeLogMessage(beast::buffers_to_string(buffer.data()));
      if (!message) {
        error_ = Wrap(kConnectionError, message.error());
        co_return;
      }
      if (!filter_.Admit(*message)) continue;
      new_lines_ = true;
      const bool taken = signals_.Hand(FormatLogLine(*message));
      // The reader could not read while the line waited: a pong may be waiting unread.
      last_frame_ = Clock::now();
      if (!taken) co_return;
      if (signals_.StopRaised()) co_return;
    }
  }

  // Sends the close (status 1000) while the connection is open, then closes the socket. A
  // peer that floods frames, stops reading or never answers cannot hold the close: after
  // close_timeout the socket is closed under whatever is still pending.
  void Close() {
    if (!connected_) {
      if (abort_connect_) abort_connect_();
      return;
    }
    if (closing_) return;
    closing_ = true;
    close_deadline_.expires_after(limits_.close_timeout);
    close_deadline_.async_wait([this](beast::error_code ec) {
      if (!ec) Finish();
    });
    if (!ws_.is_open()) return Finish();
    ws_.async_close(websocket::close_code::normal, [this](beast::error_code ec) {
      if (ec && ec != websocket::error::closed && ec != asio::error::operation_aborted) {
        LogLine("write close: " + ec.message());
      }
      Finish();
    });
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    close_deadline_.cancel();
    ping_timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    guard_.reset();
  }

  const bool reconnect_;
  asio::io_context& ioc_;
  WS& ws_;
  const Endpoint& ep_;
  LogFollowSignals& signals_;
  const std::string& token_;
  const LogStreamLimits& limits_;
  LogReplayFilter& filter_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread closer_;
  asio::steady_timer close_deadline_{ioc_};
  asio::steady_timer ping_timer_{ioc_};
  Clock::time_point last_frame_{};
  std::atomic<bool> ended_ = false;      // this connection's reader is done
  std::function<void()> abort_connect_;  // while connecting
  bool connected_ = false;
  bool close_received_ = false;
  bool closing_ = false;
  bool finished_ = false;
  bool ping_pending_ = false;
  bool ping_timed_out_ = false;
  bool may_reconnect_ = false;
  bool new_lines_ = false;
  std::optional<Error> error_;
};

}  // namespace

Status GetContinuousLogs(clients::TessClient& client, LogFollowSignals& signals, const std::string& token,
                         const LogStreamLimits& limits) {
  auto end = [&](const std::optional<Error>& e) -> Status {
    signals.MarkReaderDone();
    signals.RaiseClosed();
    if (e) return Fail(*e);
    return Ok();
  };
  auto url = LogStreamURL(client.GetHost());
  if (!url) return end(url.error());
  if (auto s = CheckHandshakeLines(*url, token); !s) return end(s.error());
  auto ep = SplitURL(*url);
  if (!ep) return end(ep.error());
  std::optional<ssl::context> ctx;
  if (ep->tls) {
    ctx.emplace(ssl::context::tls_client);
    if (auto s = ConfigureTrust(*ctx); !s) return end(s.error());
  }

  LogReplayFilter filter;
  std::minstd_rand jitter(std::random_device{}());
  int attempt = 0;  // reconnects since the last connection that brought a new line
  for (bool first = true;; first = false) {
    asio::io_context ioc;
    Outcome o;
    if (!ctx) {
      websocket::stream<beast::tcp_stream> ws(ioc);
      o = Session(ioc, ws, *ep, signals, token, limits, filter, !first).Run();
    } else {
      websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, *ctx);
      o = Session(ioc, ws, *ep, signals, token, limits, filter, !first).Run();
    }
    if (!o.error) return end(std::nullopt);
    // A first connection that never opened fails at once; an interrupt ends whatever a
    // reconnect was doing.
    if (!first && signals.StopRaised()) return end(std::nullopt);
    if (!o.may_reconnect || signals.StopRaised() || (first && !o.connected)) return end(o.error);
    if (o.new_lines) attempt = 0;
    if (attempt >= limits.reconnects) return end(o.error);
    ++attempt;
    const auto wait = ReconnectDelay(limits, attempt, std::uniform_real_distribution<double>(0, 1)(jitter));
    if (limits.on_reconnect) limits.on_reconnect(attempt, *o.error, wait);
    if (signals.WaitStopFor(wait)) return end(std::nullopt);
    filter.Reconnected();
  }
}

}  // namespace tess::engineservice
