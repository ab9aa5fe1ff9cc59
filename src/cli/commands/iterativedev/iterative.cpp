#include "cli/commands/commands.h"
#include "cli/commands/iterativedev/iterativedev.h"
#include "cli/commands/make.h"

namespace tess::commands::iterativedev {

std::unique_ptr<Command> NewIterativeCommand() {
  auto c = MakeGroup("iterative COMMAND", "Iterative development and testing with Tessaro engine.");
  c->long_text =
      "Iterative development and testing with Tessaro engine.\n"
      "NOTE: interacting directly with a runtime in 'secured' mode requires admin credentials.";
  c->persistent_pre_run = prepareConfig;
  c->AddCommand(NewEngineCommand());
  c->AddCommand(NewIterativeJobCommand());
  c->AddCommand(NewIterativeModelCommand());
  c->AddCommand(EngineLogsCommand());
  return c;
}

Status prepareConfig(Command& command, const Args& /*args*/) {
  // `engine use` is how the settings come to exist, so it must work without them.
  if (command.Name() == "use") return Ok();

  // TODO(iterative): read .tess_dev (GetIterativeDevConfig) and point the process-wide
  // TessClient at the chosen runtime with its credentials. Until then every command passes.
  return Ok();
}

}  // namespace tess::commands::iterativedev
