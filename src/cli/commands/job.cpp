#include "cli/commands/commands.h"
#include "cli/commands/flags.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands {
namespace {

std::unique_ptr<Command> JobCommand(std::string use, std::string short_text, std::string example, int nargs,
                                    cli::CommandFunc run, bool ojson) {
  auto c = MakeCommand(std::move(use), std::move(short_text));
  c->example = std::move(example);
  c->disable_flags_in_use_line = true;
  c->args = cliutils::CheckArgsEqual(nargs);
  c->run = std::move(run);
  if (ojson) c->Flags().Bool(jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

}  // namespace

std::unique_ptr<Command> NewJobCommand() {
  auto c = MakeGroup("job COMMAND", "Manage jobs in Tessaro Center");
  c->AddCommand(JobListCommand());
  c->AddCommand(JobMessagesCommand());
  c->AddCommand(JobStatusCommand());
  c->AddCommand(JobResultCommand());
  c->AddCommand(NewJobCreateCommand());
  c->AddCommand(JobCancelCommand());
  return c;
}

std::unique_ptr<Command> JobListCommand() {
  return JobCommand("ls", "Get list of all jobs", "tess job ls", 0, ExecuteJobListCommand, true);
}

std::unique_ptr<Command> JobMessagesCommand() {
  return JobCommand("messages <job id>", "Get last few messages of a batch job",
                    "tess job messages 00000000-0000-0000-0000-000000000000 ", 1, ExecuteJobMessagesCommand, true);
}

std::unique_ptr<Command> JobStatusCommand() {
  return JobCommand("status <job id>", "Get status of a batch job",
                    "tess job status 00000000-0000-0000-0000-000000000000 ", 1, ExecuteJobStatusCommand, true);
}

std::unique_ptr<Command> JobResultCommand() {
  return JobCommand("result <job id>", "Get result of a batch job",
                    "tess job result 00000000-0000-0000-0000-000000000000 ", 1, ExecuteJobResultCommand, true);
}

std::unique_ptr<Command> JobCancelCommand() {
  return JobCommand("cancel <job id>", "cancel a batch job",
                    "tess job cancel 00000000-0000-0000-0000-000000000000 ", 1, ExecuteJobCancelCommand, false);
}

Status ExecuteJobListCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteJobMessagesCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteJobStatusCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteJobResultCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteJobCancelCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands
