#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands {

std::unique_ptr<Command> NewSchemaCommand() {
  auto c = MakeGroup("schema COMMAND", "Manage schemas");
  c->AddCommand(SchemaInferCommand());
  c->AddCommand(SchemaValidateCommand());
  return c;
}

std::unique_ptr<Command> SchemaInferCommand() {
  auto c = MakeCommand("infer <file_path>", "Generate schema definition");
  c->suggest_for = {"generate", "create"};
  c->long_text =
      "Generate an extended schema definition for the given data.\n"
      "The data must be a local file of JSON rows: one JSON object per line, records separated by line "
      "feeds, for example:\n"
      "\n"
      "{\"symbol\": \"ACME\", \"price\": 101.25}\n"
      "{\"symbol\": \"GLOBEX\", \"price\": 57.5}\n"
      "{\"symbol\": \"INITECH\", \"price\": 12.75}";
  c->example = "tess schema infer ./data/sample.json";
  c->args = cliutils::CheckArgsEqual(1);
  c->run = ExecuteSchemaInferCommand;
  return c;
}

std::unique_ptr<Command> SchemaValidateCommand() {
  auto c = MakeCommand("validate <file_path>", "Validate schema definition with Tessaro Center");
  c->suggest_for = {"verify", "check"};
  c->example = "tess schema validate ./schemas/schema.json";
  c->args = cliutils::CheckArgsEqual(1);
  c->run = ExecuteSchemaValidateCommand;
  return c;
}

Status ExecuteSchemaInferCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteSchemaValidateCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands
