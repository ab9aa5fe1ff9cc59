/*
 * Builds the `snapshot` group, whose `ls` prints the snapshots of a model and whose `create`
 * assembles a new one in memory and posts it. Flag values sit in an options struct shared by the
 * flags, which write into it during parsing, and the run lambda, which reads it afterwards.
 * `create` resolves the stored model first, then fills in metadata, copied associations, owner,
 * name and target engines. The post comes last, so a failure in an earlier step returns before the
 * snapshot is sent.
 */
#include <ctime>
#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/utils/catalogue.h"
#include "cli/utils/lists.h"
#include "cli/utils/print_json.h"
#include "cli/utils/validators.h"
#include "common/io.h"
#include "console/dates.h"
#include "console/table.h"

namespace tess::commands {

namespace {

// Combinations of these flags are not rejected here; all three go to PrintNewestOrAll, which
// settles the outcome.
struct SnapshotListOptions {
  bool recentFlag = false, IDFlag = false, jsonOutput = false;
};

// An empty string stands for a flag that was not given, so `--name ""` gets the default name just
// as leaving the flag out does.
struct SnapshotCreateOptions {
  std::vector<std::string> tagsFlag, enginesFlag, engineTagsFlag;
  std::string snapshotNameFlag, groupNameFlag, copyAssociationsFlag;
  bool jsonOutput = false;
};

Status ExecuteSnapshotListCommand(const Context& ctx, const SnapshotListOptions& o, const Args& args);
Status ExecuteSnapshotCreateCommand(const Context& ctx, const SnapshotCreateOptions& o, const Args& args);

std::unique_ptr<Command> SnapshotListCommand(ContextPtr ctx) {
  // The flags keep pointers to these fields, so the struct must outlive this function; the copy of
  // the shared_ptr captured by run sees to that.
  auto o = std::make_shared<SnapshotListOptions>();
  auto c = MakeCommand("ls <model name/id>", "Get list of snapshots for a given model");
  c->long_text =
      "Get the list of all snapshots stored for a model, given by its name or ID.\n"
      "--recent shows only the most recent snapshot and --id prints only the ID of the most recent "
      "snapshot.";
  c->example =
      "tess snapshot ls sample_model\n"
      "tess snapshot ls 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f\n"
      "tess snapshot ls sample_model --id\n"
      "tess snapshot ls 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f --recent";
  // Makes UseLine leave off its " [flags]" suffix, so usage reads `tess snapshot ls <model
  // name/id>`.
  c->disable_flags_in_use_line = true;
  c->args = cliutils::CheckArgsEqual(1);
  c->run = [ctx, o](Command&, const Args& args) { return ExecuteSnapshotListCommand(*ctx, *o, args); };
  auto& f = c->Flags();
  f.Bool(o->recentFlag, "recent", 0, false, "Get the most recent snapshot");
  f.Bool(o->IDFlag, "id", 0, false, "Print only ID of the most recent snapshot");
  f.Bool(o->jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

std::unique_ptr<Command> SnapshotCreateCommand(ContextPtr ctx) {
  auto o = std::make_shared<SnapshotCreateOptions>();
  auto c = MakeCommand("create <model name/ID>", "Create snapshot of a model");
  c->long_text =
      "Create a snapshot of a model stored in Tessaro Center, given by its name or ID.\n"
      "The snapshot is named after the model and the current date and time unless --name is given, and "
      "is owned by the group of the model unless --group-name is given.\n"
      "--tags adds tags, --engine adds target engines by name and --engine-tags adds a target engine "
      "chosen by tags; each of them may be repeated.\n"
      "--copy-associations copies the associations of the most recently created snapshot of the model, "
      "or of the snapshot whose ID is attached with \"=\" (--copy-associations=ID or -c=ID).";
  c->example =
      "tess snapshot create sample_model\n"
      "tess snapshot create sample_model --tags production --tags v2\n"
      "tess snapshot create 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f\n"
      "tess snapshot create 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f --tags production --tags v2";
  c->args = cliutils::CheckArgsEqual(1);
  c->run = [ctx, o](Command&, const Args& args) { return ExecuteSnapshotCreateCommand(*ctx, *o, args); };
  auto& f = c->Flags();
  f.StringArray(o->tagsFlag, "tags", 0, "Add tag to snapshot");
  f.Bool(o->jsonOutput, "ojson", 0, false, "Print result in JSON format");
  f.String(o->snapshotNameFlag, "name", 0, "", "Specify the snapshot name");
  f.String(o->groupNameFlag, "group-name", 0, "",
           "Specify the group that will own the snapshot (defaults to the group that owns the specified model)");
  // Because no_opt_def_val is set, the flag may stand bare and the tree walk does not take the
  // next word as its value. In `create m -c X`, X therefore counts as a positional word, which is
  // why an ID has to be attached with "=".
  f.String(o->copyAssociationsFlag, "copy-associations", 'c', "",
           "Copy the associations of the provided snapshot id or latest created snapshot (if snapshot id "
           "is not specified)")
      .no_opt_def_val = "getLatest";
  f.StringArray(o->enginesFlag, "engine", 0, "Add target engine(s) to snapshot");
  f.StringArray(o->engineTagsFlag, "engine-tags", 0, "Add target engine with specified tags to snapshot");
  return c;
}

}  // namespace

std::unique_ptr<Command> NewSnapshotCommand(ContextPtr ctx) {
  auto c = MakeGroup("snapshot COMMAND", "Manage snapshots for a given model in Tessaro Center");
  c->AddCommand(SnapshotListCommand(ctx));
  c->AddCommand(SnapshotCreateCommand(ctx));
  return c;
}

namespace {

// A missing timestamp becomes an empty cell, which keeps the row at its full width.
std::string DateText(const std::optional<Timestamp>& t) { return t ? console::FormatTwelveHourDate(*t) : ""; }

using cliutils::IdText;

// "<argument>-YYYYMMDD_HHMM" in local time.
std::string DefaultSnapshotName(const std::string& argument) {
  // The stamp stops at minutes, so two calls with the same argument within one minute give the
  // same name.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 202501; the zero padding
  // keeps the stamp at a fixed width, with 9:05 giving 0905.
  std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return argument + "-" + stamp;
}

void PrintSnapshotTable(const std::vector<models::DeployableModel>& list) {
  console::Table table;
  table.SetColumnSeparator("");
  table.Append({"SNAPSHOT_ID", "TYPE", "CREATE_DATE", "CREATED_BY", "LAST_MODIFIED_DATE", "LAST_MODIFIED_BY", "TAGS"});
  for (const auto& s : list) {
    // Tags a and b give `[a,b]`; a snapshot with no metadata or no tags gives `[]`.
    std::string tags = "[";
    if (s.ModelMetaData) {
      for (size_t i = 0; i < s.ModelMetaData->Tags.size(); ++i) {
        if (i > 0) tags += ",";
        tags += s.ModelMetaData->Tags[i];
      }
    }
    tags += "]";
    // The cells must follow the order of the header row above. Model may be null, which leaves
    // TYPE empty.
    table.Append({IdText(s.ID), s.Model ? s.Model->ModelMetaData.Type : "", DateText(s.CreatedDate), s.CreatedBy,
                  DateText(s.LastModifiedDate), s.LastModifiedBy, tags});
  }
  table.Render();
}

// The stored model and its raw JSON, by name (then read again by ID) or by ID.
Result<services::WithRaw<models::StoredModel>> FindStoredModel(const Context& ctx, const std::string& argument) {
  const std::string notFoundByID = "StoredModel with ID not found " + argument;
  std::string id;
  // Anything that parses as a UUID is treated as an ID with no second try as a name, so a model
  // whose name looks like a UUID is reachable only through its ID.
  if (auto u = cliutils::AsUuid(argument)) {
    id = u->String();
  } else {
    auto found = ctx.service->GetStoredModelByName(argument);
    // A failed request and a name without a match end in the same message. Past this line front()
    // has an element to return.
    if (!found || found->empty()) return Fail("StoredModel not found with name " + argument);
    // Names are not assumed to be unique: with two or more matches the command stops rather than
    // picking one.
    if (found->size() > 1)
      return Fail("Multiple stored models found with the same name, found " + std::to_string(found->size()));
    id = found->front().ID.String();
  }
  auto model = ctx.service->GetStoredModelByID(id);
  if (!model) return Fail(notFoundByID);
  return model;
}

Status ExecuteSnapshotListCommand(const Context& ctx, const SnapshotListOptions& o, const Args& args) {
  const std::string& model = args[0];
  // Unlike `create`, this does not go through FindStoredModel but lets the service match the name,
  // so the check for several models with one name does not apply here.
  Result<std::vector<models::DeployableModel>> list =
      cliutils::AsUuid(model) ? ctx.service->GetDeployableModelByStoredModelID(cliutils::AsUuid(model)->String())
                              : ctx.service->GetDeployableModelByStoredModelName(model);
  if (!list) return Fail(list.error());
  // No snapshots is a failure, also with --ojson, so PrintNewestOrAll is given at least one
  // element.
  if (list->empty()) return Fail("No snapshot found associated with model: " + model);
  return cliutils::PrintNewestOrAll(*list, o.jsonOutput, o.IDFlag, o.recentFlag,
                                    "Most recent snapshot id: ", [](const auto& l) { PrintSnapshotTable(l); });
}

Status ExecuteSnapshotCreateCommand(const Context& ctx, const SnapshotCreateOptions& o, const Args& args) {
  const std::string& argument = args[0];
  auto stored = FindStoredModel(ctx, argument);
  if (!stored) return Fail(stored.error());

  models::DeployableModel snapshot = models::NewDeployableModel(stored->record);
  snapshot.ModelRawJson = stored->raw;
  // Replaces whatever metadata NewDeployableModel set and makes sure there is an object behind the
  // `->` accesses below.
  snapshot.ModelMetaData = repository::MetaData{};
  snapshot.ModelMetaData->Tags = o.tagsFlag;
  const std::string host = ctx.service->GetHost();

  if (!o.copyAssociationsFlag.empty()) {
    models::DeployableModel source;
    // This word must equal the no_opt_def_val of the flag, since that is what a bare `-c` stores.
    // Typing `--copy-associations=getLatest` has the same effect.
    if (o.copyAssociationsFlag == "getLatest") {
      const std::string id = stored->record.ID.String();
      auto latest = ctx.service->GetMostRecentCreatedSnapshotByStoredModelID(id);
      // The call can fail, or succeed with nothing inside; both cases are ruled out before the
      // double dereference.
      if (!latest || !*latest) return Fail("Latest snapshot not found with StoredModel ID " + id);
      source = std::move(**latest);
    } else {
      auto id = cliutils::AsUuid(o.copyAssociationsFlag);
      if (!id) return Fail("Given ID was not a valid UUID: " + o.copyAssociationsFlag);
      auto found = ctx.service->GetDeployableModelByID(id->String());
      if (!found) return Fail("DeployableModel with ID not found " + o.copyAssociationsFlag);
      source = std::move(found->record);
    }
    // Works on the source snapshot, so it has to run before its associations are moved into the
    // new one.
    if (auto st = services::CopyAssociationsForPost(source, host); !st)
      return Fail("Failed to copy associations of Snapshot " + IdText(source.ID) + ":" + st.error().message);
    snapshot.AssociatedModels = std::move(source.AssociatedModels);
  }

  snapshot.GroupName = o.groupNameFlag.empty() ? stored->record.GroupName : o.groupNameFlag;
  // The default starts with the argument as typed: a model given by ID yields a name that begins
  // with that ID.
  snapshot.ModelMetaData->Name = o.snapshotNameFlag.empty() ? DefaultSnapshotName(argument) : o.snapshotNameFlag;

  // Checked before the loop, so naming one engine twice fails without an engine lookup.
  if (auto [dup, value] = cliutils::ContainsDuplicateStrings(o.enginesFlag); dup)
    return Fail("Duplicate engine specified: " + value);
  for (const auto& name : o.enginesFlag) {
    auto engine = ctx.service->GetEngineByName(name);
    if (!engine || !*engine) return Fail("Unable to find engine: " + name);
    // The target carries only the engine's ID and type, not the whole record that was looked up.
    // Targets keep the order of the flags.
    engines::BaseEngine ref;
    ref.ID = (*engine)->GetID();
    ref.EngineType = (*engine)->GetEngineType();
    snapshot.TargetRuntimes.push_back(Owned<engines::Engine>(std::move(ref)));
  }
  // All the --engine-tags values go into one target, which has tags but no ID, whereas --engine
  // adds one target for each name.
  if (!o.engineTagsFlag.empty()) {
    std::vector<std::string> tags = o.engineTagsFlag;
    engines::BaseEngine ref;
    ref.Tags = cliutils::ToUpper(tags);
    ref.EngineType = "TESSARO_ENGINE";
    snapshot.TargetRuntimes.push_back(Owned<engines::Engine>(std::move(ref)));
  }

  // Both forms of output below read this same object after the call, so they show the ID and name
  // it holds by then.
  if (auto st = ctx.service->PostDeployableModel(snapshot); !st)
    return Fail("Unable to create snapshot: " + st.error().message);
  if (o.jsonOutput) return cliutils::PrintJSON(snapshot);
  Out() << "Snapshot created. ID:  " << IdText(snapshot.ID)
        << "  Name:  " << (snapshot.ModelMetaData ? snapshot.ModelMetaData->Name : "") << '\n';
  return Ok();
}

}  // namespace

}  // namespace tess::commands
