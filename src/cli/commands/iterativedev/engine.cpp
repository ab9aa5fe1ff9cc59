#include "cli/commands/commands.h"
#include "cli/commands/iterativedev/iterativedev.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands::iterativedev {

std::string tokenFlag;
bool verboseFlag = false;
std::string inputFile;

std::unique_ptr<Command> NewEngineCommand() {
  auto c = MakeGroup("engine COMMAND", "Interact with Tessaro Engine");
  c->AddCommand(EngineUseCommand());
  c->AddCommand(EngineStatusCommand());
  c->AddCommand(EngineResetCommand());
  c->AddCommand(EngineScoreCommand());
  return c;
}

std::unique_ptr<Command> EngineUseCommand() {
  auto c = MakeCommand("use <engine URL|name>", "Set the engine to be used for iterative development/test");
  c->suggest_for = {"set"};
  c->long_text =
      "Set the Tessaro runtime (engine) to be used for iterative development and testing.\n"
      "The runtime is named either by a URL pointing directly at a runtime, or by the name of a runtime "
      "in a Tessaro Center instance already configured with \"tess init\".\n"
      "A runtime behind a secured gateway requires a JWT token, provided with --token.";
  c->example =
      "tess iterative engine use http://localhost:8093\n"
      "tess iterative engine use http://localhost:8093 --token "
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ0ZXNzIn0.c2lnbmF0dXJl\n"
      "tess iterative engine use engine-3";
  c->args = cliutils::CheckArgsEqual(1);
  c->run = ExecuteEngineUseCommand;
  c->Flags().String(tokenFlag, "token", 0, "", "Provide JWT token required for authentication");
  return c;
}

std::unique_ptr<Command> EngineStatusCommand() {
  auto c = MakeCommand("status", "Get status of Tessaro Runtime");
  c->suggest_for = {"create"};
  c->example = "tess iterative engine status";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = ExecuteEngineStatusCommand;
  return c;
}

std::unique_ptr<Command> EngineResetCommand() {
  auto c = MakeCommand("reset", "Reset Tessaro Runtime");
  c->example = "tess iterative engine reset";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = ExecuteEngineResetCommand;
  return c;
}

std::unique_ptr<Command> EngineScoreCommand() {
  auto c = MakeCommand("score", "Score some data at a Tessaro Runtime");
  c->example =
      "tess iterative engine score --input input.json\n"
      "tess iterative engine score < input.json\n"
      "echo '{\"symbol\": \"ACME\", \"price\": 101.25}' | tess iterative engine score";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = ExecuteEngineScoreCommand;
  c->Flags().Bool(verboseFlag, "verbose", 'V', false, "Be verbose");
  c->Flags().String(inputFile, "input", 0, "", "Provide an input file");
  return c;
}

Status ExecuteEngineUseCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteEngineStatusCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteEngineResetCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteEngineScoreCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands::iterativedev
