#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "cli/commands/iterativedev/group.h"
#include "cli/commands/make.h"
#include "common/io.h"
#include "common/whole_number.h"
#include "common/terminal_text.h"

namespace tess::commands::iterativedev {

std::unique_ptr<Command> EngineLogsCommand(SessionPtr session) {
  auto opts = std::make_shared<EngineLogsOptions>();
  auto c = MakeCommand("logs", "Get engine logs");
  c->args = cli::NoArgs;
  c->run = [opts, session](Command&, const Args&) { return ExecuteEngineLogsCommand(*opts, *session); };
  c->Flags().Bool(opts->followFlag, "follow", 'f', false, "Follow logs");
  c->Flags().Int(opts->limitFlag, "tail", 't', 100, "Lines of recent log file to display.");
  return c;
}

void PrintOut(std::string_view text) {
  std::lock_guard lock(engineservice::OutputMutex());
  Out() << text << std::flush;
}

namespace {

// Process-wide, like the signal disposition it serves: SIGINT arrives on this pipe so that
// a task can wait for it; the handler stays installed for the rest of the process, so
// later interrupts are swallowed.
int process_interrupt_pipe[2] = {-1, -1};

void OnInterrupt(int) {
  int saved = errno;
  char byte = 'I';
  [[maybe_unused]] auto n = ::write(process_interrupt_pipe[1], &byte, 1);
  errno = saved;
}

bool InstallInterruptHandler() {
  // Once per process.
  static const bool installed = [] {
    if (::pipe2(process_interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // The reading end blocks; the handler's end never does (a full pipe drops the byte).
    ::fcntl(process_interrupt_pipe[0], F_SETFL, ::fcntl(process_interrupt_pipe[0], F_GETFL) & ~O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &sa, nullptr) == 0;
  }();
  return installed;
}

// The token for the log socket's handshake in the mode in use.
std::string StreamToken(const IterativeSession& session) {
  if (session.oauth2Token) return session.oauth2Token->AccessToken;
  auto config = engineservice::GetIterativeDevConfig();
  if (config && config->IsSecured && !config->IsGatewayURL) return config->AuthToken;
  return "";
}

// A setting in seconds ("30", "0.5"), from 0 to a day; unset or empty: the default.
Result<std::chrono::milliseconds> SecondsSetting(const char* name, std::chrono::milliseconds fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  const std::string_view text(v);
  // Digits with at most one point: no sign, exponent, hexadecimal or infinity.
  const bool plain = text.find_first_not_of("0123456789.") == text.npos && text.find('.') == text.rfind('.') &&
                     text.find_first_of("0123456789") != text.npos;
  const double seconds = plain ? std::strtod(v, nullptr) : -1;
  if (seconds < 0 || seconds > 86400) {
    return Fail(std::string(name) + " must be a number of seconds from 0 to 86400, not \"" + EscapeControlsInLine(v) +
                "\"");
  }
  return std::chrono::milliseconds(int64_t(std::llround(seconds * 1000)));
}

Result<int> CountSetting(const char* name, int fallback, int max) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  auto n = ParseWholeNumber(v);
  if (!n || *n > max) {
    return Fail(std::string(name) + " must be a whole number from 0 to " + std::to_string(max) + ", not \"" +
                EscapeControlsInLine(v) + "\"");
  }
  return static_cast<int>(*n);
}

// The keep-alive and reconnect settings of the log follow.
Result<engineservice::LogStreamLimits> FollowSettings() {
  engineservice::LogStreamLimits limits;
  auto interval = SecondsSetting("TESS_LOG_PING_INTERVAL", limits.ping_interval);
  if (!interval) return Fail(interval.error());
  auto timeout = SecondsSetting("TESS_LOG_PING_TIMEOUT", limits.ping_timeout);
  if (!timeout) return Fail(timeout.error());
  auto reconnects = CountSetting("TESS_LOG_RECONNECT", 0, 1000);
  if (!reconnects) return Fail(reconnects.error());
  limits.ping_interval = *interval;
  // A timeout of 0 would drop every connection at its first ping.
  limits.ping_timeout = std::max(*timeout, std::chrono::milliseconds(1));
  limits.reconnects = *reconnects;
  limits.on_reconnect = [of = *reconnects](int attempt, const Error& drop, std::chrono::milliseconds wait) {
    if (!::isatty(2)) return;
    // The cause is the last line of the error.
    std::string_view cause = drop.message;
    if (auto nl = cause.rfind('\n'); nl != cause.npos) cause.remove_prefix(nl + 1);
    const std::string note = "Log stream lost (" + EscapeControlsInLine(cause) + "), reconnecting in " +
                             std::to_string(wait.count() / 1000) + "." + std::to_string(wait.count() % 1000 / 100) +
                             "s (" + std::to_string(attempt) + " of " + std::to_string(of) + ")\n";
    [[maybe_unused]] auto n = ::write(2, note.data(), note.size());
  };
  return limits;
}

Status FollowWith(const IterativeSession& session, const std::shared_ptr<engineservice::LogFollowSignals>& signals) {
  if (!session.engineClient) return Fail("no runtime client");
  auto limits = FollowSettings();
  if (!limits) {
    // Nothing to wait for: whoever stops this follow must not be held.
    signals->MarkReaderDone();
    signals->RaiseClosed();
    return Fail(limits.error());
  }
  detectInterruptRoutine(signals);
  auto err = std::make_shared<std::optional<Error>>();
  std::thread reader(
      [signals, err, client = session.engineClient, token = StreamToken(session), limits = std::move(*limits)] {
        auto s = engineservice::GetContinuousLogs(*client, *signals, token, limits);
        if (!s) {
          *err = s.error();
          signals->RaiseStop();
        }
      });
  while (auto line = signals->Take()) PrintOut(*line + "\n");
  signals->WaitClosed();
  reader.join();
  if (*err) return Fail(**err);
  return Ok();
}

}  // namespace

void detectInterruptRoutine(std::shared_ptr<engineservice::LogFollowSignals> callback) {
  if (!InstallInterruptHandler()) return;
  std::thread([callback = std::move(callback)] {
    char byte = 0;
    for (;;) {
      ssize_t n = ::read(process_interrupt_pipe[0], &byte, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    callback->RaiseStop();
  }).detach();
}

Status followEngineLogs(const IterativeSession& session) {
  return FollowWith(session, std::make_shared<engineservice::LogFollowSignals>());
}

void BackgroundLogFollow::Start(bool report) {
  auto signals = std::make_shared<engineservice::LogFollowSignals>();
  {
    std::lock_guard lock(mu_);
    signals_ = signals;
  }
  // The thread keeps its own copy of the session: it may outlive this object when the
  // follow does not close in time.
  std::thread([session = session_, signals, report] {
    auto s = FollowWith(session, signals);
    if (!s && report) PrintOut(Wrap("Something went wrong. Unable to get logs:", s.error()).message + "\n");
  }).detach();
}

void BackgroundLogFollow::Stop() {
  std::shared_ptr<engineservice::LogFollowSignals> signals;
  {
    std::lock_guard lock(mu_);
    signals = std::move(signals_);
  }
  if (!signals) return;
  signals->RaiseStop();
  signals->WaitClosed(std::chrono::seconds(3));
}

Status ExecuteEngineLogsCommand(const EngineLogsOptions& opts, IterativeSession& session) {
  if (opts.followFlag) return followEngineLogs(session);
  auto text = engineservice::EngineGetLogs(*session.engineClient, opts.limitFlag);
  if (!text) return Fail(Wrap("Unable to get engine logs:", text.error()));
  Out() << *text << "\n";
  return Ok();
}

}  // namespace tess::commands::iterativedev
