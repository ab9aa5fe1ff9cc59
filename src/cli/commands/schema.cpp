#include <istream>
#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/commands/service_instances.h"
#include "cli/utils/catalogue.h"
#include "cli/utils/validators.h"
#include "common/io.h"
#include "sdk/utils/files.h"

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
  c->arg_kinds = {cli::ValueKind::File};
  c->run = ExecuteSchemaInferCommand;
  return c;
}

std::unique_ptr<Command> SchemaValidateCommand() {
  auto c = MakeCommand("validate <file_path>", "Validate schema definition with Tessaro Center");
  c->suggest_for = {"verify", "check"};
  c->example = "tess schema validate ./schemas/schema.json";
  c->args = cliutils::CheckArgsEqual(1);
  c->arg_kinds = {cli::ValueKind::File};
  c->run = ExecuteSchemaValidateCommand;
  return c;
}

Status ExecuteSchemaInferCommand(Command&, const Args& args) {
  auto path = sdkutils::ExpandPath(args[0]);
  if (!path) return Fail(Wrap("unable to resolve path:", path.error()));
  auto input = sdkutils::LocalInput::OpenExact(*path);
  if (!input) return Fail(Wrap("unable to read file:", input.error()));
  sdkutils::LocalInputBuf buf(*input);
  std::istream file(&buf);
  auto schema = schemaService->SchemaInfer(file);
  if (!schema) return Fail(schema.error());
  if (!*schema) {
    Out() << "null\n";
    return Ok();
  }
  auto text = cliutils::IndentJSON((*schema)->text());
  if (!text) return Fail(Wrap("unable to deserialize response:", text.error()));
  Out() << *text << '\n';
  return Ok();
}

Status ExecuteSchemaValidateCommand(Command&, const Args& args) {
  auto path = sdkutils::ExpandPath(args[0]);
  if (!path) return Fail(Wrap("unable to resolve path:", path.error()));
  auto bytes = sdkutils::LoadLocalFileAsBytes(*path);
  if (!bytes) return Fail(Wrap("unable to read file:", bytes.error()));
  if (auto st = schemaService->SchemaValidate(*bytes); !st) return st;
  Out() << "Provided schema is valid\n";
  return Ok();
}

}  // namespace tess::commands
