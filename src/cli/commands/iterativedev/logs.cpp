#include "cli/commands/commands.h"
#include "cli/commands/iterativedev/iterativedev.h"
#include "cli/commands/make.h"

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

Status ExecuteEngineLogsCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands::iterativedev
