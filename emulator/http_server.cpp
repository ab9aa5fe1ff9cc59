// The only translation unit that includes Beast: listeners, HTTP sessions (plain and TLS),
// WebSocket sessions and topic fan-out.
#include "http_server.h"
#include "common/encoding.h"
#include "common/strings.h"

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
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

namespace {

// What the network keeps of a session: a way to end it when the process is asked to stop.
struct SessionBase {
  virtual ~SessionBase() = default;
  virtual void Shutdown() = 0;
};

// Lets Publish reach a session without knowing whether its stream is plain or TLS.
struct WsSessionBase : SessionBase {
  virtual void Send(std::string text) = 0;
};

constexpr size_t kMaxBusySessions = 256;  // over-limit connections kept at once to answer 503

}  // namespace

// State shared by the network, its listeners and the connection slots, each holding it by
// shared_ptr. It runs two loops: ioc for sockets and timers, and work for handlers that may be
// slow.
struct Network::Impl {
  Impl(Limits l, int workers) : limits(l), signals(ioc, SIGINT, SIGTERM), work_guard(asio::make_work_guard(work)) {
    // Threads start in the constructor body, when all members exist. The thread ID passed to
    // setpriority limits the lower priority to that one worker.
    for (int i = 0; i < workers; ++i)
      pool.emplace_back([this] {
        // Workers yield to the network threads, so quick answers stay quick under load.
        setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
        work.run();
      });
  }
  // Lets queued answers finish, then ends the workers.
  void JoinWorkers() {
    // Without the guard, run() returns once the queue is empty. Run() and the destructor both come
    // here; the joinable() test makes the second call harmless.
    work_guard.reset();
    for (auto& t : pool)
      if (t.joinable()) t.join();
  }
  Limits limits;
  // Members are initialised in the order declared, so ioc must stay above signals, and work above
  // work_guard.
  asio::io_context ioc;
  asio::signal_set signals;
  asio::io_context work;  // runs the handlers that are not quick
  asio::executor_work_guard<asio::io_context::executor_type> work_guard;
  std::vector<std::thread> pool;
  std::atomic<size_t> connections{0};
  std::atomic<size_t> busy{0};  // connections over the bound, waiting for their 503
  std::atomic<bool> draining{false};
  std::atomic<int64_t> drop_messages{0}, drop_millis{0};
  // Guards topics and sessions.
  std::mutex mu;
  // Weak pointers, so a subscription does not keep a closed session alive. Expired entries are
  // swept out on Subscribe and Publish.
  std::map<std::string, std::vector<std::weak_ptr<WsSessionBase>>> topics;
  // The raw pointer serves only as a key and is not dereferenced, so Unregister works even when
  // the weak pointer has already expired.
  std::map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  std::vector<std::function<void()>> closers;
  // Listeners keep raw pointers to these contexts. Holding each by unique_ptr keeps its address
  // fixed when the vector grows.
  std::vector<std::unique_ptr<ssl::context>> ssl_contexts;

  void Subscribe(const std::string& topic, const std::shared_ptr<WsSessionBase>& s) {
    std::lock_guard lock(mu);
    auto& list = topics[topic];
    // Sweeping here keeps the list short on a topic that sessions join and leave but nobody
    // publishes to.
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    list.push_back(s);
  }
  void Register(const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(mu);
    sessions[s.get()] = s;
  }
  void Unregister(SessionBase* s) {
    std::lock_guard lock(mu);
    sessions.erase(s);
  }
  // Stops accepting, ends every session gently, and stops the loop once they are gone.
  void Drain(std::shared_ptr<Impl> self) {
    // Only the first call drains; later ones return at once.
    if (draining.exchange(true)) return;
    std::vector<std::shared_ptr<SessionBase>> live;
    {
      // Strong references are gathered under the lock, but Shutdown() is called after it is
      // released: mu is not recursive, so a session that unregistered itself while ending would
      // deadlock. The closers only post work, so they are quick enough to run inside.
      std::lock_guard lock(mu);
      for (auto& c : closers) c();
      for (auto& [p, w] : sessions)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->Shutdown();
    auto timer = std::make_shared<asio::steady_timer>(ioc);
    // The connection count is polled every 20 ms, and the loop stops at zero or after 5 s,
    // whichever comes first. One client that never closes therefore cannot hold up the exit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto check = std::make_shared<std::function<void()>>();
    *check = [self, timer, deadline, check] {
      if (self->connections.load() == 0 || std::chrono::steady_clock::now() >= deadline) {
        self->ioc.stop();
        *check = nullptr;  // breaks the cycle
        return;
      }
      timer->expires_after(std::chrono::milliseconds(20));
      timer->async_wait([check](beast::error_code) {
        if (*check) (*check)();
      });
    };
    (*check)();
  }
};

namespace {

// Counts a live connection for the connection bound; moves from the HTTP session to the
// WebSocket session on upgrade.
class ConnectionSlot {
 public:
  // Holding net keeps a counter that lives inside Impl valid until the destructor lowers it.
  ConnectionSlot(std::shared_ptr<Network::Impl> net, std::atomic<size_t>* counter)
      : net_(std::move(net)), counter_(counter) {
    ++*counter_;
  }
  ~ConnectionSlot() {
    // A moved-from slot has a null net_, so a connection handed from one session to another is
    // counted down once, by its last owner.
    if (net_) --*counter_;
  }
  ConnectionSlot(ConnectionSlot&& o) noexcept : net_(std::move(o.net_)), counter_(o.counter_) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;

 private:
  std::shared_ptr<Network::Impl> net_;
  std::atomic<size_t>* counter_;
};

#include "http_sessions.ipp"

// Accepts connections for one port. Its pending handlers hold a shared_ptr to it, so it lives as
// long as an accept or a pause is outstanding.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::shared_ptr<Network::Impl> net, tcp::acceptor acceptor, std::shared_ptr<Routes> routes,
           ssl::context* tls)
      : net_(std::move(net)),
        acceptor_(std::move(acceptor)),
        routes_(std::move(routes)),
        tls_(tls),
        retry_(net_->ioc) {}

  void Accept() {
    // Each socket gets its own strand, so the handlers of one connection do not overlap even
    // though several threads run ioc.
    acceptor_.async_accept(asio::make_strand(net_->ioc),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                             self->OnAccept(ec, std::move(s));
                           });
  }
  void Close() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->acceptor_.close(ec);
      // A pause cut short completes with an error, and OnAccept's timer handler then does not call
      // Accept() again.
      self->retry_.cancel();
    });
  }

 private:
  void OnAccept(beast::error_code ec, tcp::socket socket) {
    // Ends the accept loop: returning without another Accept() leaves nothing pending on a closed
    // acceptor.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors or similar: pause briefly instead of spinning.
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e) self->Accept();
      });
      return;
    }
    // With the default bound of 2048, a connection arriving when 2048 are live still gets a
    // session, marked over. Once 256 such sessions are waiting as well, the next socket is closed
    // without an answer.
    bool over = net_->connections.load() >= net_->limits.max_connections;
    if (over && net_->busy.load() >= kMaxBusySessions) {
      beast::error_code ignored;
      socket.close(ignored);  // far over the bound: shed the connection at once
    } else if (tls_) {
      std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(net_, routes_, over, std::move(socket), *tls_)
          ->Start();
    } else {
      std::make_shared<HttpSession<beast::tcp_stream>>(net_, routes_, over, std::move(socket))->Start();
    }
    // Re-armed after each connection, shed ones included, so the listener keeps one accept
    // pending.
    Accept();
  }

  std::shared_ptr<Network::Impl> net_;
  tcp::acceptor acceptor_;
  std::shared_ptr<Routes> routes_;
  // Null for a plain listener; otherwise owned by ssl_contexts.
  ssl::context* tls_;
  asio::steady_timer retry_;
};

}  // namespace

Network::Network(Limits limits, int workers) : impl_(std::make_shared<Impl>(limits, workers)) {}
Network::~Network() {
  // The loop is stopped first, then the workers are joined. Destroying Impl with a joinable thread
  // in pool would terminate the process.
  Stop();
  impl_->JoinWorkers();
}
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
    // Taken before the move; the context itself stays where it is.
    ctx = c.get();
    impl_->ssl_contexts.push_back(std::move(c));
  }
  beast::error_code ec;
  // Accepts numeric addresses only; host names are not resolved.
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return Fail("invalid listen address " + address + ": " + ec.message());
  tcp::endpoint ep(addr, port);
  tcp::acceptor acceptor(impl_->ioc);
  acceptor.open(ep.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec still holds the first failure when it
  // is reported below.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
  // Read back from the socket, because with port 0 the system picks the number.
  uint16_t bound = acceptor.local_endpoint().port();
  auto l = std::make_shared<Listener>(impl_, std::move(acceptor), std::make_shared<Routes>(std::move(routes)), ctx);
  l->Accept();
  impl_->closers.push_back([l] { l->Close(); });
  return bound;
}

void Network::Publish(const std::string& topic, const std::string& text) {
  // Sessions are collected under the lock and sent to after it is released, so a slow Send does
  // not block Subscribe or Register. The strong references keep each session alive through its
  // Send.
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

void Network::SetSocketDrop(int64_t messages, int64_t millis) {
  impl_->drop_messages = messages;
  impl_->drop_millis = millis;
}

void Network::Run(int threads) {
  impl_->signals.async_wait([impl = impl_](beast::error_code ec, int) {
    if (!ec) impl->Drain(impl);
  });
  std::vector<std::thread> pool;
  // Counting starts at 1 because the calling thread runs the loop too: 4 threads means three
  // started here plus this one.
  for (int i = 1; i < threads; ++i) pool.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : pool) t.join();
  impl_->JoinWorkers();  // answers still being made finish before the state closes
}

// Makes Run() return without the drain a signal gets; handlers still queued on ioc are not run.
void Network::Stop() { impl_->ioc.stop(); }

}  // namespace tess::emulator
