#pragma once
// TESS_WAIT=1: `job status` and `job create` wait for the job to end, and the exit status
// tells how it ended. Without the setting nothing here runs.
#include <chrono>

#include "cli/commands/context.h"
#include "common/error.h"
#include "common/uuid.h"
#include "sdk/job/job.h"
#include "sdk/repository/owned.h"

namespace tess::commands {

// Exit statuses of the waiting mode; 0 is COMPLETE, 1 stays "the command failed".
inline constexpr int kExitJobError = 2;
inline constexpr int kExitJobCancelled = 3;
inline constexpr int kExitWaitTimedOut = 4;

struct JobWait {
  bool enabled = false;                // TESS_WAIT is exactly "1"
  std::chrono::seconds timeout{3600};  // TESS_WAIT_TIMEOUT

  // A TESS_WAIT_TIMEOUT that is not a positive whole number of seconds is an error.
  static Result<JobWait> FromEnvironment();
};

struct WaitedJob {
  Owned<job::Job> job;  // the last read
  bool timed_out = false;
};

// Reads the job until its status is "COMPLETE", "ERROR" or "CANCELLED", or the wait's time
// is up: the pause between reads grows from 1 s to 30 s, on the context's clock. On a
// terminal, standard error shows one line with the status and the time waited, erased at
// the end; an interrupt ends the process at once with status 130 and leaves the job as it is.
Result<WaitedJob> WaitForJobEnd(const Context& ctx, const Uuid& id, const JobWait& wait);

// Ok for COMPLETE, else ExitWith the status documented for the outcome.
Status OutcomeOfWait(const WaitedJob& waited);

}  // namespace tess::commands
