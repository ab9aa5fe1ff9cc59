#pragma once
// A scriptable WebSocket endpoint for tests: it listens on 127.0.0.1 on a port of its own
// choosing, accepts one connection after another, and for each plays the script: refuse
// the handshake with an HTTP status, or accept it, send the scripted text messages, then
// close with a status (or wait for the client's close). It records every handshake's
// headers and every close frame it receives, and stops in its destructor.
//
//   WsServer ws;
//   ws.script.messages = {R"({"timestamp":"2021-03-15T14:07:09Z","text":"started"})"};
//   ws.script.close_code = 1000;            // nullopt: wait for the client to close
//   ws.script.flood_pings = 4;              // or: pings of 4 bytes without end
//   ws.script.drop_after = 2;               // or: reset the connection after 2 messages
//   ws.later_scripts = {...};               // what the second, third … connection plays
//   ... client connects to ws.Url() + "/messages/topic/log" ...
//   ws.WaitForClose();  ws.CloseCodes();  ws.Handshakes()[0].Header("Authorization");
//   ws.script.http = [](const RecordedRequest& r) { return Reply::Json(R"({"state":"init"})"); };
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_server.h"

namespace tess::testsupport {

struct WsScript {
  int refuse_status = 0;        // not 0: answer the handshake with this HTTP status and close
  bool hold_handshake = false;  // read the handshake and never answer it
  std::vector<std::string> messages;
  std::chrono::milliseconds message_delay{0};  // before each message
  // Sent after the messages; 0 sends a close frame without status. nullopt: wait for
  // the client's close and answer it.
  std::optional<uint16_t> close_code;
  // With close_code: the TCP connection is reset right after the close frame, without
  // waiting for the client's answer.
  bool drop_after_close = false;
  // The TCP connection is reset (no close frame) once this many of the messages are sent.
  std::optional<size_t> drop_after;
  // While waiting for the client's close: pings are answered (by default they are read and
  // counted, never answered, as from a peer that has gone silent).
  bool answer_pings = false;
  // After the messages, instead of closing: ping frames of this many payload bytes sent
  // without pause, and nothing read, until the client goes away (more than 125 bytes
  // breaks the protocol's limit for control frames).
  std::optional<size_t> flood_pings;
  // Answers plain HTTP requests (the runtime's REST routes) on the same port, one request
  // per connection; unset: 404.
  std::function<Reply(const RecordedRequest&)> http;
};

class WsServer {
 public:
  struct Options {
    bool tls = false;
    // Certificate and key; default: issued by TestCa::Shared() for 127.0.0.1 and localhost.
    std::optional<TlsIdentity> identity;
  };
  static Options Tls(std::optional<TlsIdentity> identity = std::nullopt) {
    Options o;
    o.tls = true;
    o.identity = std::move(identity);
    return o;
  }

  WsServer();
  explicit WsServer(Options options);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Set before the client connects. Connection n (from 0) plays `script` when n is 0, else
  // later_scripts[n - 1], the last of them again when there are fewer; `script` when empty.
  WsScript script;
  std::vector<WsScript> later_scripts;

  uint16_t Port() const;
  std::string Url() const;  // "http://127.0.0.1:PORT" or "https://…" (the runtime's base URL)

  // Handshake requests received (method, target and headers), and plain HTTP requests
  // with their bodies.
  std::vector<RecordedRequest> Handshakes() const;
  std::vector<RecordedRequest> HttpRequests() const;
  // Status codes of the close frames received from clients (0: a close without status).
  std::vector<int> CloseCodes() const;
  // Ping frames received from clients.
  int Pings() const;
  // Waits until a client's close frame has arrived; false on time-out.
  bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::testsupport
