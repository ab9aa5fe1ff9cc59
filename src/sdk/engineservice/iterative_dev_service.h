#pragma once
// Direct work against one model runtime: the settings file ".tess_dev" that names it, the
// runtime's REST operations and its live log over a WebSocket.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "common/timestamp.h"
#include "common/uuid.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/job/job.h"
#include "sdk/models/deployed_model.h"
#include "sdk/repository/owned.h"

namespace tess::json {
class FieldList;
}  // namespace tess::json

namespace tess::clients {
class TessClient;
}

namespace tess::engineservice {

inline constexpr std::string_view kIterativeDevFileName = ".tess_dev";

// The runtime that the iterative commands use.
struct IterativeDevConfig {
  bool IsGatewayURL = false;  // chosen by name, reached through the platform
  std::string EngineName;
  std::string EngineURL;
  bool IsSecured = false;
  std::string AuthToken;  // the fixed token of a runtime reached directly

  // Decoding changes only the fields the object holds.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const;
  Status DecodeJson(const json::Node& n);
  // Compact JSON, members in field order.
  std::string ToJson() const;
};

// Writes ".tess_dev" in the home directory (owner-only, replaced whole).
Status SaveIterativeDevConfig(const IterativeDevConfig& config);
Result<IterativeDevConfig> GetIterativeDevConfig();

// ---- Runtime operations (paths appended to the client's host) ----

Status EngineHealthCheck(clients::TessClient& client);
Result<std::string> GetEngineStatus(clients::TessClient& client);
Status ResetEngine(clients::TessClient& client);
// Prints "Sending job with UUID: <id>" and "To runtime: <host>" before sending.
Result<Uuid> EnginePostJob(clients::TessClient& client, const job::Job& job);
Result<Owned<job::Job>> EngineGetJob(clients::TessClient& client, const std::string& id);
Status EngineDeleteJob(clients::TessClient& client, const std::string& id);
Status EnginePutDeployedModel(clients::TessClient& client, const models::DeployedModel& model);
// A limit of 1 or less asks for the runtime's default.
Result<std::string> EngineGetLogs(clients::TessClient& client, int64_t limit);
Result<std::string> EngineRoundtripScore(clients::TessClient& client, std::string_view data);

// ---- Live log ----

// The signals of one log follow, shared by the task that prints, the reader, the closer
// and the interrupt watcher. Lines are handed over one at a time; the stop signal and the
// closed signal are one-shot and stay raised.
class LogFollowSignals {
 public:
  // Stop signal: raised by the interrupt watcher or a failing reader.
  void RaiseStop();
  bool StopRaised() const;

  // Closed signal: the connection is gone.
  void RaiseClosed();
  bool WaitClosed(std::chrono::milliseconds limit);
  void WaitClosed();

  // Reader side: waits until the line is taken; false when the stop signal came first.
  bool Hand(std::string line);
  // Printing side: the next line, or nullopt once the stop signal is raised or the reader
  // has ended.
  std::optional<std::string> Take();

  // The reader has ended (no more lines will come).
  void MarkReaderDone();
  bool ReaderDone() const;
  // Waits until the stop signal is raised or the reader has ended.
  void WaitStopOrReaderDone();
  // Waits until the stop signal is raised or `done` holds; whoever sets `done` calls Wake().
  void WaitStopOr(const std::function<bool()>& done);
  void Wake();
  // Waits up to `limit`; true when the stop signal was raised.
  bool WaitStopFor(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool closed_ = false;
  bool reader_done_ = false;
  std::optional<std::string> slot_;
};

// Limits of the log connection.
struct LogStreamLimits {
  std::chrono::milliseconds connect_timeout{15000};  // resolve, connect, TLS and handshake
  std::chrono::milliseconds close_timeout{5000};     // sending the close and its answer
  size_t max_message = 1 << 20;
  // A ping goes out after ping_interval without any frame from the runtime (0: never); when
  // nothing arrives within ping_timeout after it, the connection counts as dropped.
  std::chrono::milliseconds ping_interval{30000};
  std::chrono::milliseconds ping_timeout{20000};
  // Reconnects in a row after a drop that is not a normal close (0: none). A connection that
  // brings a new line starts the count afresh.
  int reconnects = 0;
  // Wait before reconnect k (from 1): reconnect_delay doubled k-1 times, at most
  // reconnect_delay_cap, of which a random part up to a half is left out.
  std::chrono::milliseconds reconnect_delay{500};
  std::chrono::milliseconds reconnect_delay_cap{10000};
  // Told before each reconnect's wait: the attempt (from 1), the drop's error and the wait.
  std::function<void(int attempt, const Error& drop, std::chrono::milliseconds wait)> on_reconnect;
};

// The wait before reconnect `attempt` (from 1) with the random part `jitter` (0 to 1).
std::chrono::milliseconds ReconnectDelay(const LogStreamLimits& limits, int attempt, double jitter);

// One log message: the members that are used.
struct LogMessage {
  Timestamp timestamp;
  std::string text;
};
Result<LogMessage> DecodeLogMessage(std::string_view message);
// "03/15/2021 02:07PM\t<text>"
std::string FormatLogLine(const LogMessage& message);

// After a reconnect a runtime may send again what it sent before the drop. Messages are
// told apart by their timestamp and text only: until the first new message, one older than
// the last message handed on is skipped, and so is one with the same timestamp whose text
// was handed on with that timestamp (each one handed on matches one repeat). Before any
// reconnect every message passes.
class LogReplayFilter {
 public:
  // True when the message is to be handed on.
  bool Admit(const LogMessage& message);
  // A new connection starts: skip what it repeats.
  void Reconnected();

 private:
  static constexpr size_t kMaxTracked = 65536;  // distinct texts kept for the last timestamp
  std::optional<Timestamp> last_;
  std::unordered_map<size_t, uint32_t> at_last_;  // text hashes handed on at last_, with counts
  std::unordered_map<size_t, uint32_t> repeats_;  // of those, not yet seen again since the reconnect
  bool catching_up_ = false;
};

// "ws" for an "http" host, "wss" otherwise; the host's path kept; "/messages/topic/log"
// appended.
Result<std::string> LogStreamURL(std::string_view host);

// "03/15/2021 02:07PM\t<text>" from one log message.
Result<std::string> LogLineFromMessage(std::string_view message);

// Reads the runtime's log until the peer closes normally, the stop signal is raised or the
// connection fails (with limits.reconnects, once the reconnects after a drop have run out).
// `token` (when not empty) goes into the handshake's "Authorization". Raises the closed
// signal before it returns.
Status GetContinuousLogs(clients::TessClient& client, LogFollowSignals& signals, const std::string& token,
                         const LogStreamLimits& limits = {});

}  // namespace tess::engineservice

namespace tess::engineservice {

// Serialises writes to standard output between the tasks of the iterative commands (log
// lines, progress dots, the command's own lines).
std::mutex& OutputMutex();

}  // namespace tess::engineservice
