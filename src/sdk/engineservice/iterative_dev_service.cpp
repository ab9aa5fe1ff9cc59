/*
 * Stores the settings for iterative development in a file under the home directory, sends HTTP
 * requests to a runtime, and supplies the parts needed to follow its log. Settings travel through
 * one field list in both directions, and the runtime operations return client failures to the
 * caller. For a log follow, LogFollowSignals passes lines from a reading side to a printing side
 * and carries the stop and close flags under one mutex. LogReplayFilter drops repeated messages
 * after a reconnect, and needs Reconnected called before the new connection's first message is
 * admitted.
 */
#include "sdk/engineservice/iterative_dev_service.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "common/io.h"
#include "console/dates.h"
#include "sdk/utils/homefile.h"
#include "json/decode.h"
#include "sdk/clients/http.h"
#include "sdk/clients/tess_client.h"

namespace tess::engineservice {

// ---- Settings ----

template <class Self>
void IterativeDevConfig::ListFields(Self& r, json::FieldList& f) {
  // The token is part of this list, so the text from ToJson contains it as well as the saved file.
  // Keep that text out of logs.
  f.Always("IsGatewayURL", r.IsGatewayURL).Always("EngineName", r.EngineName).Always("EngineURL", r.EngineURL);
  f.Always("IsSecured", r.IsSecured).Always("AuthToken", r.AuthToken);
}
// The template body lives in this file, so both forms are instantiated here for JsonFields calls
// compiled elsewhere.
template void IterativeDevConfig::ListFields(IterativeDevConfig&, json::FieldList&);
template void IterativeDevConfig::ListFields(const IterativeDevConfig&, json::FieldList&);

void IterativeDevConfig::WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }

Status IterativeDevConfig::DecodeJson(const json::Node& n) {
  return json::DecodeFields(n, *this, "engineservice.IterativeDevConfig");
}

std::string IterativeDevConfig::ToJson() const {
  json::Writer w;
  WriteJson(w);
  return w.Take();
}

Status SaveIterativeDevConfig(const IterativeDevConfig& config) {
  constexpr std::string_view kContext = "unable to save iterative-dev config:";
  auto path = sdkutils::HomeFilePath(kIterativeDevFileName);
  if (!path) return Fail(Wrap(kContext, path.error()));
  // It may hold an access token: owner only.
  if (auto s = sdkutils::ReplaceFile(*path, config.ToJson(), 0600); !s) return Fail(Wrap(kContext, s.error()));
  return Ok();
}

// No default settings are made up: failing to locate, read or decode the file is returned as an
// error with the same context prefix.
Result<IterativeDevConfig> GetIterativeDevConfig() {
  constexpr std::string_view kContext = "unable to get iterative-dev config:";
  auto path = sdkutils::HomeFilePath(kIterativeDevFileName);
  if (!path) return Fail(Wrap(kContext, path.error()));
  auto text = sdkutils::ReadWholeFile(*path);
  if (!text) return Fail(Wrap(kContext, text.error()));
  IterativeDevConfig config;
  if (auto s = json::Unmarshal(*text, config); !s) return Fail(Wrap(kContext, s.error()));
  return config;
}

// ---- Runtime operations ----

namespace {

// Built once on first use and shared by reference afterwards; initialisation of a local static is
// thread-safe.
const clients::Headers& JsonContentType() {
  static const clients::Headers h{{"Content-Type", {"application/json"}}};
  return h;
}

constexpr std::string_view kJobsPath = "/api/modelBatchJobs/";

}  // namespace

Status EngineHealthCheck(clients::TessClient& client) {
  // The answer's body is ignored; a successful call is what counts as healthy.
  auto r = client.VerbJSON("GET", "/1/health");
  if (!r) return Fail(r.error());
  return Ok();
}

Result<std::string> GetEngineStatus(clients::TessClient& client) {
  auto r = client.VerbJSON("GET", "/1/job/status");
  if (!r) return Fail(r.error());
  // The call can succeed without a body, so the outer result and the inner optional are checked
  // separately.
  if (!r->has_value()) return Fail("runtime status answer is empty");
  auto doc = json::Document::Parse((*r)->text());
  if (!doc) return Fail(doc.error());
  const json::Node& root = (*doc)->root();
  if (!root.IsObject()) return Fail(json::TypeMismatch(root, "object"));
  auto state = root.Find("state");
  if (!state || !state->IsString()) return Fail("runtime status answer has no text member \"state\"");
  // Copied into an owned string because the parsed document is local and ends with this function.
  return std::string(state->Str());
}

Status ResetEngine(clients::TessClient& client) {
  auto r = client.ExecuteVerb("POST", "/2/engine/reset");
  if (!r) return Fail(r.error());
  return Ok();
}

Result<Uuid> EnginePostJob(clients::TessClient& client, const job::Job& job) {
  auto body = json::Marshal(job);
  if (!body) return Fail(body.error());
  // The id is chosen here, after the job has been serialised, so a job that cannot be serialised
  // prints nothing. The id is printed before the request and therefore appears even when sending
  // fails.
  const Uuid id = NewRandomUuid();
  {
    // The inner block releases the output lock before the request, so a slow runtime does not hold
    // up other printing.
    std::lock_guard lock(OutputMutex());
    Out() << "Sending job with UUID: " << id.String() << "\n"
          << "To runtime: " << client.GetHost() << "\n"
          << std::flush;
  }
  auto r = client.ExecuteVerb("POST", std::string(kJobsPath) + id.String(), std::move(*body), JsonContentType());
  if (!r) return Fail(r.error());
  return id;
}

Result<Owned<job::Job>> EngineGetJob(clients::TessClient& client, const std::string& id) {
  // The id is text from the caller and is escaped before it joins the path, unlike the generated
  // id in EnginePostJob.
  auto r = client.VerbJSON("GET", std::string(kJobsPath) + clients::PathEscape(id));
  if (!r) return Fail(r.error());
  if (!r->has_value()) return Fail("runtime answered the job without a body");
  return job::UnmarshalJob((*r)->text());
}

Status EngineDeleteJob(clients::TessClient& client, const std::string& id) {
  auto r = client.VerbJSON("DELETE", std::string(kJobsPath) + clients::PathEscape(id));
  if (!r) return Fail(r.error());
  return Ok();
}

Status EnginePutDeployedModel(clients::TessClient& client, const models::DeployedModel& model) {
  auto body = json::Marshal(model);
  if (!body) return Fail(body.error());
  // Every call uses a fresh id, so putting the same model twice addresses two different paths. The
  // id is not returned.
  auto r = client.VerbJSON("PUT", "/api/deployedModels/" + NewRandomUuid().String(), std::move(*body),
                           JsonContentType());
  if (!r) return Fail(r.error());
  return Ok();
}

Result<std::string> EngineGetLogs(clients::TessClient& client, int64_t limit) {
  std::string path = "/api/logs";
  // A limit of 50 requests "/api/logs?lines=50"; 1, 0 and negative values send no line count.
  if (limit > 1) path += "?lines=" + std::to_string(limit);
  auto r = client.ExecuteVerb("GET", path);
  if (!r) return Fail(r.error());
  // A missing body means no log text and becomes an empty string, not an error.
  return r->value_or(std::string());
}

Result<std::string> EngineRoundtripScore(clients::TessClient& client, std::string_view data) {
  auto r = client.ExecuteVerb("POST", "/api/roundtrip/0/1", std::string(data), JsonContentType());
  if (!r) return Fail(r.error());
  return r->value_or(std::string());
}

// ---- Signals of a log follow ----

void LogFollowSignals::RaiseStop() {
  {
    // Setting the flag under the mutex prevents a waiter from missing it between testing its
    // condition and going to sleep.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}
bool LogFollowSignals::StopRaised() const {
  std::lock_guard lock(mu_);
  return stop_;
}
void LogFollowSignals::RaiseClosed() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}
// Returns false if the limit passes before closed_ is raised.
bool LogFollowSignals::WaitClosed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return closed_; });
}
void LogFollowSignals::WaitClosed() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_; });
}
// Blocks until the line is taken, and returns true only then. It expects one handing thread: a
// second one could refill the slot before the first wakes, and the first would go on waiting for a
// line that is not its own.
bool LogFollowSignals::Hand(std::string line) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stop_ || !slot_; });
  if (stop_) return false;
  slot_ = std::move(line);
  cv_.notify_all();
  // The hand-over is complete once the printing side has taken the line.
  cv_.wait(lock, [&] { return stop_ || !slot_; });
  // A line still in the slot means stop came first, so it is withdrawn and not delivered later. If
  // it was already taken, the result is true even when stop is raised.
  if (slot_) {
    slot_.reset();
    return false;
  }
  return true;
}
std::optional<std::string> LogFollowSignals::Take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stop_ || reader_done_ || slot_; });
  // The slot is tested before the flags matter, so a waiting line is still delivered after stop or
  // the end of reading. An empty result means nothing is left to print.
  if (!slot_) return std::nullopt;
  std::optional<std::string> line = std::move(slot_);
  // A moved-from optional still counts as holding a value, so without this reset Hand would never
  // see the slot as free.
  slot_.reset();
  cv_.notify_all();
  return line;
}
void LogFollowSignals::MarkReaderDone() {
  {
    std::lock_guard lock(mu_);
    reader_done_ = true;
  }
  cv_.notify_all();
}
bool LogFollowSignals::ReaderDone() const {
  std::lock_guard lock(mu_);
  return reader_done_;
}
void LogFollowSignals::WaitStopOrReaderDone() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stop_ || reader_done_; });
}
// The condition runs with mu_ held, so it should be quick and not call methods here that lock it.
// Whoever changes what it depends on must call Wake.
void LogFollowSignals::WaitStopOr(const std::function<bool()>& done) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stop_ || done(); });
}
void LogFollowSignals::Wake() {
  // Taking the lock orders the caller's change before a waiter's next look.
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}
// Serves as a sleep that stop can cut short: true means stop was raised, false that the full time
// passed.
bool LogFollowSignals::WaitStopFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return stop_; });
}

// ---- Log messages ----

Result<std::string> LogStreamURL(std::string_view host) {
  auto sep = host.find("://");
  if (sep == std::string_view::npos || sep == 0) return Fail("Unable to parse the engine url: " + std::string(host));
  std::string_view scheme = host.substr(0, sep);
  std::string_view rest = host.substr(sep + 3);
  if (rest.empty() || rest.front() == '/') return Fail("Unable to parse the engine url: " + std::string(host));
  std::string lowered;
  for (char c : scheme) lowered.push_back(char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return std::string(lowered == "http" ? "ws" : "wss") + "://" + std::string(rest) + "/messages/topic/log";
}

Result<LogMessage> DecodeLogMessage(std::string_view message) {
  auto doc = json::Document::Parse(message);
  if (!doc) return Fail(doc.error());
  const json::Node& root = (*doc)->root();
  if (!root.IsObject()) return Fail(json::TypeMismatch(root, "object"));
  std::string text;
  std::optional<Timestamp> timestamp;
  auto s = json::DecodeObject(root, {json::Field("timestamp", timestamp), json::Field("text", text)},
                              "engineservice.LogMessage");
  if (!s) return Fail(s.error());
  // The replay filter orders messages by time, so one without a timestamp is refused.
  if (!timestamp) return Fail("log message without \"timestamp\"");
  return LogMessage{*timestamp, std::move(text)};
}

std::string FormatLogLine(const LogMessage& message) {
  std::string line = console::FormatTwelveHourDate(message.timestamp);
  line.push_back('\t');
  line += message.text;
  return line;
}

Result<std::string> LogLineFromMessage(std::string_view message) {
  auto m = DecodeLogMessage(message);
  if (!m) return Fail(m.error());
  return FormatLogLine(*m);
}

// Attempts count from 1. With a base of 1 s and a cap of 30 s, attempt 4 gives 8 s and attempt 6
// gives 32 s, cut to 30 s. Jitter removes up to half: 0.5 turns 30 s into 22.5 s. Doubling ends at
// the cap, so high attempt numbers cannot overflow the delay.
std::chrono::milliseconds ReconnectDelay(const LogStreamLimits& limits, int attempt, double jitter) {
  auto delay = limits.reconnect_delay;
  for (int i = 1; i < attempt && delay < limits.reconnect_delay_cap; ++i) delay *= 2;
  delay = std::min(delay, limits.reconnect_delay_cap);
  jitter = std::clamp(jitter, 0.0, 1.0);
  return delay - std::chrono::milliseconds(int64_t(double(delay.count()) * jitter / 2));
}

namespace {
int Compare(const Timestamp& a, const Timestamp& b) {
  if (a.unix_seconds != b.unix_seconds) return a.unix_seconds < b.unix_seconds ? -1 : 1;
  if (a.nanos != b.nanos) return a.nanos < b.nanos ? -1 : 1;
  return 0;
}
}  // namespace

bool LogReplayFilter::Admit(const LogMessage& message) {
  const size_t hash = std::hash<std::string_view>{}(message.text);
  // With no earlier message, the first one counts as newer.
  const int order = last_ ? Compare(message.timestamp, *last_) : 1;
  if (catching_up_) {
    if (order < 0) return false;
    if (order == 0) {
      // Messages at the last seen time are matched by text hash and count. If "A" was seen twice
      // at that time, two replayed copies are dropped and a third is admitted as new.
      auto it = repeats_.find(hash);
      if (it != repeats_.end() && it->second > 0) {
        --it->second;
        return false;
      }
    }
    // The first admitted message ends the catch-up, after which older timestamps are no longer
    // dropped.
    catching_up_ = false;
    repeats_.clear();
  }
  if (order > 0) {
    // Counts for the previous time can go, because a later replay rejects earlier messages by
    // timestamp alone.
    last_ = message.timestamp;
    at_last_.clear();
  }
  // A message older than the last one (a runtime's clock may step back) is handed on but
  // does not move the mark.
  if (order >= 0 && (at_last_.size() < kMaxTracked || at_last_.contains(hash))) ++at_last_[hash];
  return true;
}

void LogReplayFilter::Reconnected() {
  catching_up_ = last_.has_value();
  // Works on a copy, so dropped repeats leave at_last_ intact and another reconnect can filter the
  // same messages again.
  repeats_ = at_last_;
}

}  // namespace tess::engineservice

namespace tess::engineservice {

// One mutex shared by the whole process. Hold it for a complete block of output, and do not lock
// it again on the same thread, as std::mutex is not recursive.
std::mutex& OutputMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace tess::engineservice
