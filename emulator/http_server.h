#pragma once
// The emulator's network side: HTTP/1.1 (optionally over TLS) and WebSocket listeners on one
// event loop. Handlers see plain requests and answer plain responses; Beast stays inside
// http_server.cpp, the only file that includes it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tess::emulator {

struct Request {
  std::string method;
  std::string target;                          // as received: path and query
  std::string path;                            // percent-decoded path without the query
  std::map<std::string, std::string> query;    // percent-decoded; a repeated key keeps the last value
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string remote;  // the peer's address

  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::optional<std::string> Query(const std::string& key) const {
    auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return it->second;
  }
};

struct Response {
  Response() = default;
  Response(int s, std::string type, std::string b) : status(s), content_type(std::move(type)), body(std::move(b)) {}
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;   // the answer is held back this long (fault injection)
  bool drop = false;  // the connection is closed without an answer (fault injection)
};

// What to do with a WebSocket upgrade: accept it on a topic (with lines to send first), or
// answer the handshake with an error response.
struct WsDecision {
  bool accept = false;
  Response reject;
  std::string topic;
  std::vector<std::string> backlog;
};

struct Routes {
  std::function<Response(const Request&)> http;
  std::function<WsDecision(const Request&)> ws;  // may be empty: no WebSocket on this listener
  // Requests answered at once on the network thread; every other one goes to the workers,
  // so a slow answer never holds up a quick one.
  std::function<bool(const Request&)> quick;
};

struct Limits {
  size_t max_body_bytes = 64u << 20;
  size_t max_header_bytes = 16u << 10;
  size_t max_connections = 2048;
  int idle_seconds = 30;
};

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

class Network {
 public:
  Network(Limits limits, int workers);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Binds and starts accepting; returns the bound port (useful with port 0).
  Result<uint16_t> Listen(const std::string& address, uint16_t port, const std::optional<TlsFiles>& tls, Routes routes);
  // Sends text to every WebSocket session on topic; safe from any thread.
  void Publish(const std::string& topic, const std::string& text);
  // Closes WebSocket sessions after so many messages or so long (0: never), without a
  // close frame, as a dropped connection would.
  void SetSocketDrop(int64_t messages, int64_t millis);
  // Runs the loop on `threads` threads until Stop() or SIGINT/SIGTERM. On a signal it stops
  // accepting, sends WebSocket sessions a close frame (1001, going away), lets requests in
  // progress finish (5 s at most) and returns.
  void Run(int threads);
  void Stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tess::emulator
