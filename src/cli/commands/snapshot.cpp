#include "cli/commands/commands.h"
#include "cli/commands/flags.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands {

std::vector<std::string> tagsFlag, enginesFlag, engineTagsFlag;
std::string snapshotNameFlag, groupNameFlag, copyAssociationsFlag;

std::unique_ptr<Command> NewSnapshotCommand() {
  auto c = MakeGroup("snapshot COMMAND", "Manage snapshots for a given model in Tessaro Center");
  c->AddCommand(SnapshotListCommand());
  c->AddCommand(SnapshotCreateCommand());
  return c;
}

std::unique_ptr<Command> SnapshotListCommand() {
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
  c->disable_flags_in_use_line = true;
  c->args = cliutils::CheckArgsEqual(1);
  c->run = ExecuteSnapshotListCommand;
  auto& f = c->Flags();
  f.Bool(recentFlag, "recent", 0, false, "Get the most recent snapshot");
  f.Bool(IDFlag, "id", 0, false, "Print only ID of the most recent snapshot");
  f.Bool(jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

std::unique_ptr<Command> SnapshotCreateCommand() {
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
  c->run = ExecuteSnapshotCreateCommand;
  auto& f = c->Flags();
  f.StringArray(tagsFlag, "tags", 0, "Add tag to snapshot");
  f.Bool(jsonOutput, "ojson", 0, false, "Print result in JSON format");
  f.String(snapshotNameFlag, "name", 0, "", "Specify the snapshot name");
  f.String(groupNameFlag, "group-name", 0, "",
           "Specify the group that will own the snapshot (defaults to the group that owns the specified model)");
  f.String(copyAssociationsFlag, "copy-associations", 'c', "",
           "Copy the associations of the provided snapshot id or latest created snapshot (if snapshot id "
           "is not specified)")
      .no_opt_def_val = "getLatest";
  f.StringArray(enginesFlag, "engine", 0, "Add target engine(s) to snapshot");
  f.StringArray(engineTagsFlag, "engine-tags", 0, "Add target engine with specified tags to snapshot");
  return c;
}

Status ExecuteSnapshotListCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteSnapshotCreateCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands
