/*
 * Builds the `schema` command group, whose two leaves hand a local file to the service: `infer`
 * streams it and prints the schema that comes back, `validate` loads it whole and reports success.
 * Each run lambda holds the shared context and reads ctx.service only when it is called, so the
 * startup hook can fill the service in after the tree is built. Both leaves resolve the path
 * before opening the file, and failures return as a Status instead of being printed here.
 */
#include <istream>
#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/utils/catalogue.h"
#include "cli/utils/validators.h"
#include "common/io.h"
#include "sdk/utils/files.h"

namespace tess::commands {

namespace {

Status ExecuteSchemaInferCommand(const Context& ctx, const Args& args);
Status ExecuteSchemaValidateCommand(const Context& ctx, const Args& args);

std::unique_ptr<Command> SchemaInferCommand(ContextPtr ctx) {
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
  // Command::ExecuteSelf calls this validator before run, and the run function reads args[0]
  // without a check of its own.
  c->args = cliutils::CheckArgsEqual(1);
  c->arg_kinds = {cli::ValueKind::File};
  c->run = [ctx](Command&, const Args& args) { return ExecuteSchemaInferCommand(*ctx, args); };
  return c;
}

std::unique_ptr<Command> SchemaValidateCommand(ContextPtr ctx) {
  auto c = MakeCommand("validate <file_path>", "Validate schema definition with Tessaro Center");
  c->suggest_for = {"verify", "check"};
  c->example = "tess schema validate ./schemas/schema.json";
  c->args = cliutils::CheckArgsEqual(1);
  c->arg_kinds = {cli::ValueKind::File};
  c->run = [ctx](Command&, const Args& args) { return ExecuteSchemaValidateCommand(*ctx, args); };
  return c;
}

}  // namespace

std::unique_ptr<Command> NewSchemaCommand(ContextPtr ctx) {
  auto c = MakeGroup("schema COMMAND", "Manage schemas");
  c->AddCommand(SchemaInferCommand(ctx));
  c->AddCommand(SchemaValidateCommand(ctx));
  return c;
}

namespace {

Status ExecuteSchemaInferCommand(const Context& ctx, const Args& args) {
  auto path = sdkutils::ExpandPath(args[0]);
  if (!path) return Fail(Wrap("unable to resolve path:", path.error()));
  auto input = sdkutils::LocalInput::OpenExact(*path);
  if (!input) return Fail(Wrap("unable to read file:", input.error()));
  // A std::istream does not own its buffer, so buf must stay alive until SchemaInfer has returned.
  sdkutils::LocalInputBuf buf(*input);
  std::istream file(&buf);
  auto schema = ctx.service->SchemaInfer(file);
  if (!schema) return Fail(schema.error());
  // A successful call can still carry no schema; the JSON literal null is printed then, and text()
  // is not called.
  if (!*schema) {
    Out() << "null\n";
    return Ok();
  }
  auto text = cliutils::IndentJSON((*schema)->text());
  if (!text) return Fail(Wrap("unable to deserialize response:", text.error()));
  Out() << *text << '\n';
  return Ok();
}

Status ExecuteSchemaValidateCommand(const Context& ctx, const Args& args) {
  auto path = sdkutils::ExpandPath(args[0]);
  if (!path) return Fail(Wrap("unable to resolve path:", path.error()));
  auto bytes = sdkutils::LoadLocalFileAsBytes(*path);
  if (!bytes) return Fail(Wrap("unable to read file:", bytes.error()));
  // The service's own error is passed on unchanged, with no prefix like the path and read errors
  // get.
  if (auto st = ctx.service->SchemaValidate(*bytes); !st) return st;
  Out() << "Provided schema is valid\n";
  return Ok();
}

}  // namespace

}  // namespace tess::commands
