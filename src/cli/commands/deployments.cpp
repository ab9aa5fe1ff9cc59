#include "cli/commands/commands.h"
#include "cli/commands/flags.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands {

std::string stateFlag, tagFlag, snapshotTagFlag;
bool batchDeploymentFlag = false, persistentDeploymentFlag = false;

std::unique_ptr<Command> NewDeploymentCommand() {
  auto c = MakeGroup("deployment COMMAND", "Manage deployed models in Tessaro Center");
  c->AddCommand(DeploymentListCommand());
  return c;
}

std::unique_ptr<Command> DeploymentListCommand() {
  auto c = MakeCommand("ls <model name/id>", "Get list of deployed models for a given model");
  c->long_text =
      "Get the list of deployed models for a model, given by its name or ID, or for the snapshots "
      "carrying the tag given with --snapshot-tag. One of the two is required.\n"
      "\n"
      "The list can be narrowed, and the filters combine:\n"
      "  --state keeps the deployed models in one state (CREATED, INIT, DEPLOYED, FAILURE, REMOVED or "
      "UNKNOWN; letter case is ignored)\n"
      "  --tag keeps the deployed models carrying the tag themselves (the tag of the model or of the "
      "snapshot does not count)\n"
      "  --batch-deployment keeps the batch deployments and --persistent-deployment the persistent ones "
      "(REST, Kafka and the like); both together have no effect\n"
      "\n"
      "--recent shows only the most recent deployed model and --id prints only its ID (--id implies "
      "--recent).";
  c->example =
      "tess deployment ls sample_model\n"
      "tess deployment ls sample_model --state deployed\n"
      "tess deployment ls sample_model --tag production\n"
      "tess deployment ls sample_model --id\n"
      "tess deployment ls 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f\n"
      "tess deployment ls 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f --state deployed\n"
      "tess deployment ls 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f --tag production\n"
      "tess deployment ls 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f --id\n"
      "tess deployment ls --snapshot-tag production\n"
      "tess deployment ls --snapshot-tag production --state deployed\n"
      "tess deployment ls --snapshot-tag production --tag production\n"
      "tess deployment ls --snapshot-tag production --id\n"
      "tess deployment ls --snapshot-tag production --recent";
  c->disable_flags_in_use_line = true;
  c->args = cliutils::CheckArgsMax(1);
  c->run = ExecuteDeploymentListCommand;
  auto& f = c->Flags();
  f.Bool(recentFlag, "recent", 0, false, "Get the most recent deployed model");
  f.Bool(IDFlag, "id", 0, false, "Print only ID of the most recent deployed model");
  f.String(stateFlag, "state", 0, "",
           "Filter Deployed models by one of the states: CREATED, DEPLOYED, FAILURE, REMOVED");
  f.String(tagFlag, "tag", 0, "",
           "Filter Deployed models by deployed model's tag. (tag is matched on deployedModel object)");
  f.String(snapshotTagFlag, "snapshot-tag", 0, "", "Get Deployed models by snapshot tag");
  f.Bool(batchDeploymentFlag, "batch-deployment", 0, false, "Get only the models deployed as Batch Model");
  f.Bool(persistentDeploymentFlag, "persistent-deployment", 0, false, "Get only the models deployed as REST or KAFKA");
  f.Bool(jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

Status ExecuteDeploymentListCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands
