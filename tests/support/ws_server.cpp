/*
 * Runs a WebSocket endpoint for tests on blocking sockets: one thread accepts connections and
 * gives each its own worker thread, which plays a script from handshake to close. Bytes flow
 * through one buffer per connection, from which the request head and then client frames are cut,
 * while replies are built as whole frames and written out. What workers record is kept under one
 * mutex, and the public getters copy it out. Waits on sockets poll in 100 ms slices and recheck
 * the stop flag, so stopping can join the acceptor first, then the workers, and only then close
 * descriptors.
 */
#include "support/ws_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tess::testsupport {

namespace {

// One accepted connection, plain or TLS.
struct Conn {
  // Stays open after the worker is done; Stop() closes it.
  int fd = -1;
  // Null for a plain connection; that is how the helpers choose between OpenSSL and socket calls.
  SSL* ssl = nullptr;
};

bool SendAll(const Conn& c, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = c.ssl ? ::SSL_write(c.ssl, data.data(), int(data.size()))
                      : ::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Builds the server context from PEM text held in memory. The context takes its own references to
// certificate and key, so both are freed here; the caller owns the returned context.
SSL_CTX* ServerContext(const TlsIdentity& id) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* cb = BIO_new_mem_buf(id.cert_pem.data(), int(id.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(id.key_pem.data(), int(id.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

// Builds one final, unmasked frame, as a server sends it. The length takes one of three forms: 125
// bytes fit in the second byte, 300 bytes become 126, 0x01, 0x2C, and from 65536 on 127 is
// followed by eight bytes, highest first.
std::string Frame(uint8_t opcode, std::string_view payload) {
  std::string f;
  f.push_back(char(0x80 | opcode));
  if (payload.size() < 126) {
    f.push_back(char(payload.size()));
  } else if (payload.size() < 65536) {
    f.push_back(char(126));
    f.push_back(char(payload.size() >> 8));
    f.push_back(char(payload.size() & 0xff));
  } else {
    f.push_back(char(127));
    for (int i = 7; i >= 0; --i) f.push_back(char((uint64_t(payload.size()) >> (8 * i)) & 0xff));
  }
  f.append(payload);
  return f;
}

// Computes the handshake answer that proves the key was read: SHA-1 over the key plus the
// protocol's fixed GUID, in Base64. The 20-byte digest gives 28 characters, so 64 bytes leave
// ample room.
std::string AcceptKey(const std::string& key) {
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), size_t(n));
}

}  // namespace

struct WsServer::Impl {
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  uint16_t port = 0;
  // Atomic because workers and the acceptor read it in their loops without taking the mutex.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> workers;
  std::vector<int> open_fds;
  // Guards the recorded requests, close codes and ping count, and the lists of workers and
  // descriptors that the acceptor extends.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> handshakes;
  std::vector<RecordedRequest> http_requests;
  std::vector<int> close_codes;
  int pings = 0;
  size_t connections = 0;

  // Resets the connection (RST): dissolving the association keeps the descriptor ours.
  static void Reset(const Conn& c) {
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    ::connect(c.fd, &unspec, sizeof unspec);
  }

  // Reads with a poll so that Stop() ends the wait; false when the peer is gone.
  bool ReadSome(const Conn& c, std::string& buf) {
    for (;;) {
      if (stopping) return false;
      // Bytes OpenSSL has already decrypted no longer show up in poll, so waiting on the socket
      // while some are pending could stall with data at hand.
      if (!c.ssl || SSL_pending(c.ssl) == 0) {
        pollfd p{c.fd, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r < 0) return false;
        if (r == 0) continue;
      }
      char tmp[4096];
      ssize_t n = c.ssl ? ::SSL_read(c.ssl, tmp, int(sizeof tmp)) : ::recv(c.fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, size_t(n));
      return true;
    }
  }

  // Sends the frame over and over, reading nothing, until the peer is gone or Stop().
  void Flood(const Conn& c, const std::string& frame) {
    // Whole frames are packed into a chunk of at least 64 KiB to save calls. With 4-byte pings a
    // frame is 6 bytes, so 10923 of them make 65538 bytes.
    std::string chunk;
    while (chunk.size() < 65536) chunk += frame;
    size_t off = 0;
    while (!stopping) {
      pollfd p{c.fd, POLLOUT, 0};
      int r = ::poll(&p, 1, 100);
      if (r < 0 || (r > 0 && (p.revents & (POLLERR | POLLHUP)))) return;
      if (r == 0) continue;
      ssize_t n = c.ssl ? ::SSL_write(c.ssl, chunk.data() + off, int(chunk.size() - off))
                        : ::send(c.fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      // A full send buffer or an interrupted call on a plain socket is no failure; the loop polls
      // again and resumes at the same offset.
      if (n < 0 && !c.ssl && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      // A partial write continues mid-frame next time. The wrap to 0 falls on a frame boundary
      // because the chunk holds only whole frames, so the stream stays well formed.
      off = (off + size_t(n)) % chunk.size();
    }
  }

  // Wraps the script in the TLS session's lifetime. A client that fails the TLS handshake, for
  // instance by rejecting the certificate, leaves no recorded request.
  void Serve(int fd, const WsScript& script) {
    Conn c{fd, nullptr};
    if (tls) {
      c.ssl = SSL_new(tls);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) != 1) {
        SSL_free(c.ssl);
        return;
      }
    }
    Play(c, script);
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
  }

  // Plays one connection in fixed stages: read the head, answer as plain HTTP or WebSocket, send
  // the messages, then reset, flood, or exchange close frames. Each return ends the connection, as
  // the worker shuts the socket down afterwards.
  void Play(const Conn& conn, const WsScript& script) {
    std::string buf;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadSome(conn, buf) || buf.size() > 65536) return;
    }
    RecordedRequest req;
    std::string head = buf.substr(0, end);
    // What follows the blank line stays in the buffer: it may already be the start of a body or
    // the first client frames.
    buf.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // The target is what lies between the first and last space: "GET /a?b=1 HTTP/1.1" gives target
    // "/a?b=1", path "/a" and query "b=1".
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = first.substr(sp2 + 1);
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    // A request without headers has no line break left in its head; starting at the end then skips
    // the header loop.
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        req.headers.emplace_back(line.substr(0, colon), value);
      }
      pos = e + 2;
    }
    auto key = req.Header("Sec-WebSocket-Key");
    // The key header alone decides: a request carrying it is treated as a handshake even when an
    // HTTP handler is set.
    if (!key && script.http) {
      // A client that sent this header may hold its body back until the interim answer arrives.
      if (req.Header("Expect") == "100-continue") SendAll(conn, "HTTP/1.1 100 Continue\r\n\r\n");
      size_t want = 0;
      if (auto len = req.Header("Content-Length")) want = size_t(std::stoull(*len));
      while (buf.size() < want) {
        if (!ReadSome(conn, buf)) return;
      }
      req.body = buf.substr(0, want);
      req.body_size = want;
      {
        // Recorded before the handler runs, and the lock is released first, so a handler may
        // itself call HttpRequests() without deadlock.
        std::lock_guard lock(mu);
        http_requests.push_back(req);
      }
      Reply reply = script.http(req);
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      // Of the reply, only status, headers, body and delay take effect here; its chunked, repeat,
      // drop and body_delay settings are not consulted.
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
      SendAll(conn, head + reply.body);
      return;
    }
    {
      // Recorded before any answer goes out, so a client that has seen the answer can rely on
      // Handshakes() holding its request.
      std::lock_guard lock(mu);
      handshakes.push_back(req);
    }
    cv.notify_all();
    // Reading on and discarding is how the worker notices that the client has left; Stop() ends
    // the wait too.
    if (script.hold_handshake) {
      while (ReadSome(conn, buf)) buf.clear();
      return;
    }
    if (script.refuse_status != 0 || !key) {
      int status = script.refuse_status != 0 ? script.refuse_status : 404;
      SendAll(conn,
              "HTTP/1.1 " + std::to_string(status) + " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    SendAll(conn,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                AcceptKey(*key) + "\r\n\r\n");
    for (size_t i = 0; i < script.messages.size(); ++i) {
      // Checked before sending: with drop_after 2, messages 0 and 1 go out and the reset comes at
      // i = 2.
      if (script.drop_after && i == *script.drop_after) return Reset(conn);
      if (script.message_delay.count() > 0) std::this_thread::sleep_for(script.message_delay);
      if (!SendAll(conn, Frame(0x1, script.messages[i]))) return;
    }
    // Reached when drop_after is not below the number of messages, so the loop ended before its
    // own check could match.
    if (script.drop_after) return Reset(conn);
    if (script.flood_pings) return Flood(conn, Frame(0x9, std::string(*script.flood_pings, 'p')));
    bool sent_close = false;
    if (script.close_code) {
      std::string payload;
      // The status travels as two bytes, high one first: 1000 becomes 0x03 0xE8. For 0 the payload
      // stays empty.
      if (*script.close_code != 0) payload = {char(*script.close_code >> 8), char(*script.close_code & 0xff)};
      SendAll(conn, Frame(0x8, payload));
      sent_close = true;
      if (script.drop_after_close) return Reset(conn);
    }
    // Read client frames until its close arrives (or the connection ends).
    for (;;) {
      // One read may bring several frames or part of one. Complete frames are consumed here; a
      // break on an incomplete one leaves the buffer untouched and goes on to read more.
      while (buf.size() >= 2) {
        uint8_t b0 = uint8_t(buf[0]), b1 = uint8_t(buf[1]);
        uint64_t len = b1 & 0x7f;
        size_t hdr = 2;
        if (len == 126) {
          if (buf.size() < 4) break;
          len = (uint64_t(uint8_t(buf[2])) << 8) | uint8_t(buf[3]);
          hdr = 4;
        } else if (len == 127) {
          if (buf.size() < 10) break;
          len = 0;
          for (int i = 0; i < 8; ++i) len = (len << 8) | uint8_t(buf[2 + i]);
          hdr = 10;
        }
        bool masked = b1 & 0x80;
        // Header, optional 4-byte mask and payload: a masked 5-byte text takes 2 + 4 + 5 = 11
        // bytes.
        size_t total = hdr + (masked ? 4 : 0) + size_t(len);
        if (buf.size() < total) break;
        std::string payload = buf.substr(hdr + (masked ? 4 : 0), size_t(len));
        // The mask lies right after the length in the buffer, so the payload must be unmasked
        // before the frame is erased.
        if (masked) {
          for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ buf[hdr + (i % 4)]);
        }
        // Frames other than ping and close, such as text or pong, are dropped by this step alone.
        buf.erase(0, total);
        if ((b0 & 0x0f) == 0x9) {
          {
            std::lock_guard lock(mu);
            ++pings;
          }
          if (script.answer_pings && !SendAll(conn, Frame(0xA, payload))) return;
          continue;
        }
        if ((b0 & 0x0f) == 0x8) {
          int code = payload.size() >= 2 ? (uint8_t(payload[0]) << 8) | uint8_t(payload[1]) : 0;
          {
            std::lock_guard lock(mu);
            close_codes.push_back(code);
          }
          cv.notify_all();
          // Echoes just the status. If the script already sent a close, the client's frame is the
          // answer to it and gets no second one.
          if (!sent_close) SendAll(conn, Frame(0x8, payload.substr(0, 2)));
          return;
        }
      }
      if (!ReadSome(conn, buf)) return;
    }
  }
};

WsServer::WsServer() : WsServer(Options()) {}

WsServer::WsServer(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  if (options.tls) {
    s.tls = ServerContext(options.identity ? *options.identity : TestCa::Shared().Issue({"127.0.0.1", "localhost"}));
  }
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reports.
  addr.sin_port = 0;
  ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(s.listen_fd, 16);
  socklen_t len = sizeof addr;
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  // Started last, once the TLS context, listening socket and port are set, since the thread and
  // its workers read them without a lock.
  s.acceptor = std::thread([this] {
    Impl& s = *impl_;
    while (!s.stopping) {
      pollfd p{s.listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Each frame leaves at once: a reset right after the last one must not discard frames
      // that Nagle's algorithm still held back.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(s.mu);
      s.open_fds.push_back(fd);
      const size_t n = s.connections++;
      // With two later scripts, connection 1 plays index 0, connection 2 index 1, and connection 5
      // index 1 again, as min(5, 2) - 1 = 1.
      const WsScript& chosen = n == 0 || later_scripts.empty() ? script
                                                               : later_scripts[std::min(n, later_scripts.size()) - 1];
      // The worker gets its own copy of the script, so changing the public fields later does not
      // affect a connection already accepted. It only shuts the socket down: the descriptor is
      // still listed in open_fds, and closing it here would let its number be reused and closed
      // again by Stop().
      s.workers.emplace_back([this, fd, script = chosen] {
        impl_->Serve(fd, script);
        ::shutdown(fd, SHUT_RDWR);
      });
    }
  });
}

WsServer::~WsServer() { Stop(); }

void WsServer::Stop() {
  Impl& s = *impl_;
  // The first call does the work; a later one, such as the destructor's, returns at once.
  if (s.stopping.exchange(true)) return;
  // The acceptor must end first, as it could otherwise add workers after the list has been taken.
  if (s.acceptor.joinable()) s.acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mu);
    // Moved out so that joining happens without the lock, which workers still need to record what
    // they receive.
    workers = std::move(s.workers);
  }
  for (auto& t : workers) t.join();
  // Closed after the joins, when no worker can still be using a descriptor.
  for (int fd : s.open_fds) ::close(fd);
  if (s.listen_fd >= 0) ::close(s.listen_fd);
  if (s.tls) SSL_CTX_free(s.tls);
}

uint16_t WsServer::Port() const { return impl_->port; }
std::string WsServer::Url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> WsServer::Handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes;
}
std::vector<RecordedRequest> WsServer::HttpRequests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->http_requests;
}
std::vector<int> WsServer::CloseCodes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->close_codes;
}
int WsServer::Pings() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pings;
}
// Tests the recorded codes rather than the notification, so a close that arrived before the call
// counts. Codes are never cleared, so once one is in, later calls return true immediately.
bool WsServer::WaitForClose(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return !impl_->close_codes.empty(); });
}

}  // namespace tess::testsupport
