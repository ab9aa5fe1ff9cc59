/*
 * Builds the mlc command group and its trigger subcommand, which posts a signal to the service.
 * The JSON text comes from a file or straight from the command line, is decoded into a Signal and
 * sent, and the process instance IDs in the answer are printed. Nothing is printed until the
 * answer has been checked, so a malformed answer yields an error and no success line.
 */
#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"
#include "common/io.h"
#include "json/decode.h"
#include "sdk/mlcobjects/signal.h"
#include "sdk/utils/files.h"

namespace tess::commands {

namespace {

struct MlcTriggerOptions {
  std::string fileFlag, bodyFlag;
};

Status ExecuteMlcTriggerCommand(const Context& ctx, const MlcTriggerOptions& o);

std::unique_ptr<Command> MlcTriggerCommand(ContextPtr ctx) {
  // The flags write into this object and the run function reads it. The lambda's shared pointer
  // keeps it alive after this function has returned.
  auto o = std::make_shared<MlcTriggerOptions>();
  auto c = MakeCommand("trigger", "Launch different MLCs running in Tessaro Center");
  c->suggest_for = {"trigger"};
  c->long_text = "Trigger/launch an MLC process by providing signal object json body using --file or --body flag.";
  c->example =
      "tess mlc trigger --file ./signals/start_data_drift.json\n"
      "tess mlc trigger --body '{\"name\":\"com.tessaro.mlc.definitions.Signals_start_data_drift\","
      "\"variables\":{\"TAG\":{\"value\":\"model_a\",\"type\":\"Object\",\"valueInfo\":"
      "{\"objectTypeName\":\"java.lang.String\",\"serializationDataFormat\":\"application/json\"}}}}'";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = [ctx, o](Command&, const Args&) { return ExecuteMlcTriggerCommand(*ctx, *o); };
  c->Flags().String(o->fileFlag, "file", 'f', "", "Use json from the file for launching the MLC").value_kind =
      cli::ValueKind::File;
  c->Flags().String(o->bodyFlag, "body", 0, "", "Provide JSON body for launching the MLC");
  return c;
}

}  // namespace

std::unique_ptr<Command> NewMlcCommand(ContextPtr ctx) {
  auto c = MakeGroup("mlc COMMAND", "Run MLC service related commands");
  c->AddCommand(MlcTriggerCommand(ctx));
  return c;
}

namespace {

Status ExecuteMlcTriggerCommand(const Context& ctx, const MlcTriggerOptions& o) {
  // An empty value counts as not given, so --body '' alone ends here too.
  if (o.fileFlag.empty() && o.bodyFlag.empty())
    return Fail("signal json is required. Use --file or --body flags to provide signal body");
  if (!o.fileFlag.empty() && !o.bodyFlag.empty())
    return Fail(
        "can't use --file and --body at the same time. Use either --file or --body flag to provide signal object");
  std::string text;
  if (!o.fileFlag.empty()) {
    auto path = sdkutils::ExpandPath(o.fileFlag);
    if (!path) return Fail(Wrap("cannot resolve the path provided to absolute path:", path.error()));
    auto bytes = sdkutils::LoadLocalFileAsBytes(*path);
    if (!bytes) return Fail(Wrap("cannot read file " + o.fileFlag + ":", bytes.error()));
    text = std::move(*bytes);
  } else {
    text = o.bodyFlag;
  }

  mlcobjects::Signal signal;
  if (auto st = json::Unmarshal(text, signal); !st) return Fail(Wrap("cannot deserialize json body:", st.error()));

  auto answer = ctx.service->PostSignal(signal);
  if (!answer) return Fail(Wrap("Unable to trigger signal " + signal.Name.value_or("") + ":", answer.error()));

  std::string ids;
  // Tells a missing processInstanceIds from an empty or null one: without the key just the success
  // line is printed, while [] or null still prints the heading with nothing under it.
  bool listed = false;
  if (auto it = answer->find("processInstanceIds"); it != answer->end()) {
    // The signal has been posted by now, so the message says so: running the command again would
    // post it a second time.
    if (!it->second.IsArray() && !it->second.IsNull())
      return Fail("Signal triggered, but the answer's processInstanceIds is not a list of strings");
    listed = true;
    bool first = true;
    const json::Value::Array none;
    for (const auto& id : it->second.IsNull() ? none : it->second.AsArray()) {
      if (!id.IsString()) return Fail("Signal triggered, but the answer's processInstanceIds is not a list of strings");
      // The separator goes before an ID and not after it, so "a" and "b" make two lines and the
      // closing newline is left to the output below.
      if (!first) ids += "\n";
      first = false;
      ids += id.AsString();
    }
  }
  Out() << "Signal triggered successfully";
  if (listed) Out() << ". Process instance IDs:\n" << ids;
  Out() << '\n';
  return Ok();
}

}  // namespace

}  // namespace tess::commands
