#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "cli/commands/commands.h"
#include "cli/commands/iterativedev/iterativedev.h"
#include "cli/commands/make.h"
#include "common/io.h"

namespace tess::commands::iterativedev {

bool followFlag = false;
int64_t limitFlag = 100;

std::unique_ptr<Command> EngineLogsCommand() {
  auto c = MakeCommand("logs", "Get engine logs");
  c->args = cli::NoArgs;
  c->run = ExecuteEngineLogsCommand;
  c->Flags().Bool(followFlag, "follow", 'f', false, "Follow logs");
  c->Flags().Int(limitFlag, "tail", 't', 100, "Lines of recent log file to display.");
  return c;
}

void PrintOut(std::string_view text) {
  std::lock_guard lock(engineservice::OutputMutex());
  Out() << text << std::flush;
}

namespace {

// SIGINT arrives on a pipe so that a task can wait for it; the handler stays installed for
// the rest of the process, so later interrupts are swallowed.
int interrupt_pipe[2] = {-1, -1};

void OnInterrupt(int) {
  int saved = errno;
  char byte = 'I';
  [[maybe_unused]] auto n = ::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

bool InstallInterruptHandler() {
  static const bool installed = [] {
    if (::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // The reading end blocks; the handler's end never does (a full pipe drops the byte).
    ::fcntl(interrupt_pipe[0], F_SETFL, ::fcntl(interrupt_pipe[0], F_GETFL) & ~O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &sa, nullptr) == 0;
  }();
  return installed;
}

std::mutex background_mu;
std::shared_ptr<engineservice::LogFollowSignals> background_signals;

// The token for the log socket's handshake in the mode in use.
std::string StreamToken() {
  if (oauth2Token) return oauth2Token->AccessToken;
  auto config = engineservice::GetIterativeDevConfig();
  if (config && config->IsSecured && !config->IsGatewayURL) return config->AuthToken;
  return "";
}

Status FollowWith(const std::shared_ptr<engineservice::LogFollowSignals>& signals) {
  if (!engineClient) return Fail("no runtime client");
  detectInterruptRoutine(signals);
  auto err = std::make_shared<std::optional<Error>>();
  std::thread reader([signals, err, client = engineClient, token = StreamToken()] {
    auto s = engineservice::GetContinuousLogs(*client, *signals, token);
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
      ssize_t n = ::read(interrupt_pipe[0], &byte, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    callback->RaiseStop();
  }).detach();
}

Status followEngineLogs() { return FollowWith(std::make_shared<engineservice::LogFollowSignals>()); }

void startBackgroundLogFollow(bool report) {
  auto signals = std::make_shared<engineservice::LogFollowSignals>();
  {
    std::lock_guard lock(background_mu);
    background_signals = signals;
  }
  std::thread([signals, report] {
    auto s = FollowWith(signals);
    if (!s && report) PrintOut("Something went wrong. Unable to get logs:\n" + s.error().message + "\n");
  }).detach();
}

void stopBackgroundLogFollow() {
  std::shared_ptr<engineservice::LogFollowSignals> signals;
  {
    std::lock_guard lock(background_mu);
    signals = std::move(background_signals);
  }
  if (!signals) return;
  signals->RaiseStop();
  signals->WaitClosed(std::chrono::seconds(3));
}

Status ExecuteEngineLogsCommand(Command&, const Args&) {
  if (followFlag) return followEngineLogs();
  auto text = engineservice::EngineGetLogs(*engineClient, limitFlag);
  if (!text) return Fail(Wrap("Unable to get engine logs:", text.error()));
  Out() << *text << "\n";
  return Ok();
}

}  // namespace tess::commands::iterativedev
