/*
 * Polls a job until it ends or the time is up, then turns the result into an exit status. The
 * settings come from the environment, the job from repeated reads through the context's service,
 * and all timing from the context's clock and sleep. A status line on standard error is redrawn
 * between reads. The interrupt handler and that line share one flag, because a signal handler
 * cannot reach the line object. The outcome is worked out from the last job read, and a timeout
 * takes precedence over its status.
 */
#include "cli/commands/job_wait.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/io.h"
#include "common/whole_number.h"
#include "common/terminal_text.h"
#include "console/progress.h"
#include "sdk/services/service.h"

namespace tess::commands {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kCancelled = "CANCELLED";
constexpr milliseconds kFirstPause{1000};
// The pause grows by half each time: 1000, 1500, 2250, 3375 ms and so on, until 25624 would become
// 38436 and is held at 30000.
constexpr milliseconds kLongestPause{30000};

// Set while the status line is on the screen, so an interrupt can erase it.
volatile std::sig_atomic_t g_line_shown = 0;

// Runs inside a signal, so it uses only write and _exit, which are async-signal-safe. No
// destructor runs, so the line must be erased here; 130 is 128 plus SIGINT's number 2.
extern "C" void EndWaitOnInterrupt(int) {
  if (g_line_shown != 0) {
    constexpr char kErase[] = "\r\x1b[K";
    (void)!::write(STDERR_FILENO, kErase, sizeof kErase - 1);
  }
  ::_exit(130);
}

// The interrupt handler for as long as the wait lasts.
class InterruptEndsWait {
 public:
  InterruptEndsWait() {
    struct sigaction sa {};
    sa.sa_handler = EndWaitOnInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &saved_);
  }
  // Puts back whatever handling of SIGINT was in force before the wait.
  ~InterruptEndsWait() { ::sigaction(SIGINT, &saved_, nullptr); }
  InterruptEndsWait(const InterruptEndsWait&) = delete;
  InterruptEndsWait& operator=(const InterruptEndsWait&) = delete;

 private:
  struct sigaction saved_ {};
};

// "1h02m03s", "4m05s", "7s".
std::string Waited(Clock::duration d) {
  // Cut down to whole seconds: 3723.9 s becomes 3723, which gives 3723 / 3600 = 1, 62 % 60 = 2 and
  // 3723 % 60 = 3, so "1h02m03s".
  long long s = std::chrono::duration_cast<seconds>(d).count();
  char out[48];
  int n = 0;
  if (s >= 3600)
    n = std::snprintf(out, sizeof out, "%lldh%02lldm%02llds", s / 3600, s / 60 % 60, s % 60);
  else if (s >= 60)
    n = std::snprintf(out, sizeof out, "%lldm%02llds", s / 60, s % 60);
  else
    n = std::snprintf(out, sizeof out, "%llds", s);
  return std::string(out, static_cast<size_t>(n));
}

// The wait's line on standard error, rewritten in place; only on a terminal. The job's
// status comes from the server and is escaped.
class WaitLine {
 public:
  WaitLine() : on_(::isatty(STDERR_FILENO) == 1) {}
  ~WaitLine() {
    // The flag is cleared after erasing, so an interrupt in between erases once more, which does
    // no harm.
    if (!on_) return;
    line_.Erase();
    g_line_shown = 0;
  }
  WaitLine(const WaitLine&) = delete;
  WaitLine& operator=(const WaitLine&) = delete;

  void Show(const Uuid& id, const std::string& status, Clock::duration waited) {
    if (!on_) return;
    // Buffered error text goes out first, so that it cannot land in the middle of the line.
    Err().flush();
    line_.Draw("Waiting for job " + id.String() + ": " + EscapeControlsInLine(status.substr(0, 40)) + " (" +
               Waited(waited) + ")");
    g_line_shown = 1;
  }

 private:
  bool on_;
  console::StatusLine line_{STDERR_FILENO};
};

// A status outside these three, even an unknown one, keeps the wait going until the deadline.
bool IsFinal(std::string_view status) {
  return status == job::kJobStatusComplete || status == job::kJobStatusError || status == kCancelled;
}

}  // namespace

Result<JobWait> JobWait::FromEnvironment() {
  JobWait w;
  const char* on = std::getenv("TESS_WAIT");
  w.enabled = on != nullptr && std::strcmp(on, "1") == 0;
  const char* t = std::getenv("TESS_WAIT_TIMEOUT");
  // The timeout is looked at only when waiting is on, so a bad value does not disturb a command
  // that does not wait.
  if (w.enabled && t != nullptr) {
    auto n = ParseWholeNumber(t);
    if (!n || *n <= 0)
      return Fail("TESS_WAIT_TIMEOUT must be a positive whole number of seconds, not \"" + EscapeControlsInLine(t) +
                  "\"");
    // Capped at 365 days, so that adding the timeout to the start time cannot overflow the clock.
    w.timeout = seconds(std::min<long long>(*n, 365LL * 24 * 3600));
  }
  return w;
}

Result<WaitedJob> WaitForJobEnd(const Context& ctx, const Uuid& id, const JobWait& wait) {
  // Declared before the line, so it is destroyed after it: the line is erased while the handler is
  // still in place.
  InterruptEndsWait interrupt;
  Out().flush();  // what the command printed so far stays, whatever ends the wait
  WaitLine line;
  const Clock::time_point start = ctx.now();
  const Clock::time_point deadline = start + wait.timeout;
  milliseconds pause = kFirstPause;
  for (;;) {
    auto j = ctx.service->GetJobByID(id);
    if (!j) return Fail(j.error());
    // A copy, because the job is moved into the result before the status is tested for the second
    // time.
    const std::string status = (*j)->GetJobStatus();
    Clock::time_point now = ctx.now();
    // The job is read at least once, and a final status counts even when the deadline has passed.
    if (IsFinal(status) || now >= deadline) return WaitedJob{std::move(*j), !IsFinal(status)};
    // The last pause is shortened to end at the deadline, where one more read takes place.
    const Clock::time_point next = std::min(now + pause, deadline);
    // The line's clock moves every second, whatever the pause between reads.
    while ((now = ctx.now()) < next) {
      line.Show(id, status, now - start);
      // Rounded up, since a remainder of 0.4 ms cut to zero would make the loop spin without
      // sleeping.
      ctx.sleep(std::chrono::ceil<milliseconds>(std::min<Clock::duration>(next - now, seconds(1))));
    }
    pause = std::min(pause * 3 / 2, kLongestPause);
  }
}

Status OutcomeOfWait(const WaitedJob& waited) {
  // Tested first: a job that is still running would otherwise fall through to the cancelled status
  // below.
  if (waited.timed_out) return ExitWith(kExitWaitTimedOut);
  const std::string status = waited.job->GetJobStatus();
  if (status == job::kJobStatusComplete) return Ok();
  if (status == job::kJobStatusError) return ExitWith(kExitJobError);
  return ExitWith(kExitJobCancelled);
}

}  // namespace tess::commands
