#include "cli/commands/commands.h"
#include "cli/commands/flags.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands {

std::string fileFlag, bodyFlag;

std::unique_ptr<Command> NewMlcCommand() {
  auto c = MakeGroup("mlc COMMAND", "Run MLC service related commands");
  c->AddCommand(MlcTriggerCommand());
  return c;
}

std::unique_ptr<Command> MlcTriggerCommand() {
  auto c = MakeCommand("trigger", "Launch different MLCs running in Tessaro Center");
  c->suggest_for = {"trigger"};
  c->long_text = "Trigger/launch an MLC process by providing signal object json body using --file or --body flag.";
  c->example =
      "tess mlc trigger --file ./signals/start_data_drift.json\n"
      "tess mlc trigger --body '{\"name\":\"com.tessaro.mlc.definitions.Signals_start_data_drift\","
      "\"variables\":{\"TAG\":{\"value\":\"model_a\",\"type\":\"Object\",\"valueInfo\":"
      "{\"objectTypeName\":\"java.lang.String\",\"serializationDataFormat\":\"application/json\"}}}}'";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = ExecuteMlcTriggerCommand;
  c->Flags().String(fileFlag, "file", 'f', "", "Use json from the file for launching the MLC");
  c->Flags().String(bodyFlag, "body", 0, "", "Provide JSON body for launching the MLC");
  return c;
}

Status ExecuteMlcTriggerCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands
