/*
 * Lists the deployed models of one model, or of the snapshots carrying a tag, for `tess deployment
 * ls`. The input is checked and a name resolved to an ID; then the service is queried, by state
 * too if one is given. The tag and batch filters run here on the returned list, and what remains
 * goes to the printer. An error at any step ends the command, and so does a list with nothing left
 * in it. The batch test is shared by the filter and the table, so the two agree.
 */
#include <algorithm>
#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/utils/catalogue.h"
#include "cli/utils/print_json.h"
#include "cli/utils/validators.h"
#include "common/io.h"
#include "console/dates.h"
#include "console/table.h"

namespace tess::commands {

namespace {

// Empty strings mean that the filter is off. The batch and persistent flags work as a pair and
// filter only when exactly one of them is set.
struct DeploymentListOptions {
  bool recentFlag = false, IDFlag = false;
  std::string stateFlag, tagFlag, snapshotTagFlag;
  bool batchDeploymentFlag = false, persistentDeploymentFlag = false;
  bool jsonOutput = false;
};

Status ExecuteDeploymentListCommand(const Context& ctx, const DeploymentListOptions& o, const Args& args);

std::unique_ptr<Command> DeploymentListCommand(ContextPtr ctx) {
  auto o = std::make_shared<DeploymentListOptions>();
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
  // At most one argument, not exactly one, because --snapshot-tag can take the place of the model.
  // That one of the two is present is checked when the command runs.
  c->args = cliutils::CheckArgsMax(1);
  c->run = [ctx, o](Command&, const Args& args) { return ExecuteDeploymentListCommand(*ctx, *o, args); };
  auto& f = c->Flags();
  f.Bool(o->recentFlag, "recent", 0, false, "Get the most recent deployed model");
  f.Bool(o->IDFlag, "id", 0, false, "Print only ID of the most recent deployed model");
  f.String(o->stateFlag, "state", 0, "",
           "Filter Deployed models by one of the states: CREATED, DEPLOYED, FAILURE, REMOVED")
      .value_set = {"CREATED", "INIT", "DEPLOYED", "FAILURE", "REMOVED", "UNKNOWN"};
  f.String(o->tagFlag, "tag", 0, "",
           "Filter Deployed models by deployed model's tag. (tag is matched on deployedModel object)");
  f.String(o->snapshotTagFlag, "snapshot-tag", 0, "", "Get Deployed models by snapshot tag");
  f.Bool(o->batchDeploymentFlag, "batch-deployment", 0, false, "Get only the models deployed as Batch Model");
  f.Bool(o->persistentDeploymentFlag, "persistent-deployment", 0, false,
         "Get only the models deployed as REST or KAFKA");
  f.Bool(o->jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

}  // namespace

std::unique_ptr<Command> NewDeploymentCommand(ContextPtr ctx) {
  auto c = MakeGroup("deployment COMMAND", "Manage deployed models in Tessaro Center");
  c->AddCommand(DeploymentListCommand(ctx));
  return c;
}

// An absent endpoint list and an empty one count the same. One endpoint on either side is enough
// to make the deployment persistent: no inputs and one output gives false.
bool isBatch(const models::DeployedModel& deployment) {
  const auto& engine = deployment.EnginInfo;
  // Has to come first, as the endpoint lists are read through the engine information.
  if (!engine) return true;
  const auto& in = engine->GetInputEndpoints();
  const auto& out = engine->GetOutputEndpoints();
  return (!in || in->empty()) && (!out || out->empty());
}

namespace {

// A date that is not set becomes an empty cell.
std::string DateText(const std::optional<Timestamp>& t) { return t ? console::FormatTwelveHourDate(*t) : ""; }
using cliutils::IdText;

// Prints one row for each deployment, in the order of the list. What the command line calls a
// snapshot is the DeployableModel in the data, hence the source of the SNAPSHOT ID column.
void PrintDeploymentTable(const std::vector<models::DeployedModel>& list) {
  console::Table table;
  table.SetColumnSeparator("");
  table.Append({"DEPLOYED MODEL ID", "CREATE DATE", "LAST MODIFIED", "STATE", "SNAPSHOT ID", "BATCH MODEL"});
  for (const auto& d : list)
    table.Append({IdText(d.ID), DateText(d.CreatedDate), DateText(d.LastModifiedDate), d.State,
                  IdText(d.DeployableModel.ID), isBatch(d) ? "true" : "false"});
  table.Render();
}

Status ExecuteDeploymentListCommand(const Context& ctx, const DeploymentListOptions& o, const Args& args) {
  // Together with the next check this leaves exactly one source. The code below depends on it: an
  // argument means a search by model, and no argument means that the snapshot tag is set.
  if (args.empty() && o.snapshotTagFlag.empty())
    return Fail("tess deployment ls require either model name/id or --snapshot-tag for the input");
  if (!args.empty() && !o.snapshotTagFlag.empty())
    return Fail("tess deployment ls accepts either model name/id or --snapshot-tag for the input, not both");

  // Stays empty in a search by snapshot tag, where it is not read.
  std::string storedModelID;
  if (!args.empty()) {
    const std::string& model = args[0];
    // Text in the form of a UUID is tried as an ID only. Both branches end with the ID from the
    // record found, so the queries below need no case for names.
    if (auto id = cliutils::AsUuid(model)) {
      auto found = ctx.service->GetStoredModelByID(id->String());
      if (!found) return Fail("StoredModel with ID not found " + model);
      storedModelID = found->record.ID.String();
    } else {
      auto found = ctx.service->GetStoredModelByName(model);
      if (!found || found->empty()) return Fail("StoredModel not found with name " + model);
      // The listing has to belong to one model, so a name shared by several is refused; the
      // message gives their number, such as 2.
      if (found->size() > 1)
        return Fail("Multiple stored models found with the same name, found " + std::to_string(found->size()));
      storedModelID = found->front().ID.String();
    }
  }

  std::string state;
  if (!o.stateFlag.empty()) {
    // Turns the text of the flag into a state, or fails on text that is not one, before any
    // deployments are fetched. An empty result variable afterwards means that no state was asked
    // for.
    auto s = models::GetDeployedModelState(o.stateFlag);
    if (!s) return Fail(s.error());
    state = std::move(*s);
  }

  // Two choices give four queries: by model or by snapshot tag, each with or without a state. The
  // state is thus filtered by the service, while the remaining filters work on the list it
  // returns.
  Result<std::vector<models::DeployedModel>> list =
      !args.empty()
          ? (state.empty() ? ctx.service->GetDeployedModelsByStoredModelID(storedModelID)
                           : ctx.service->GetDeployedModelsByStateAndStoredModelID(state, storedModelID))
          : (state.empty() ? ctx.service->GetDeployedModelsByDeployableModelTag(o.snapshotTagFlag)
                           : ctx.service->GetDeployedModelsByStateAndDeployableModelTag(state, o.snapshotTagFlag));
  if (!list) return Fail(list.error());

  if (!o.tagFlag.empty()) {
    // Removes what does not match. A deployment without metadata has no tags and goes too. Tags
    // are compared whole: --tag production does not keep one tagged only production-eu.
    std::erase_if(*list, [&o](const models::DeployedModel& d) {
      if (!d.ModelMetaData) return true;
      const auto& tags = d.ModelMetaData->Tags;
      return std::find(tags.begin(), tags.end(), o.tagFlag) == tags.end();
    });
  }
  // Equal values, both set or both unset, ask for no filtering. With --batch-deployment alone
  // keepBatch is true and the persistent ones are erased; with --persistent-deployment alone it is
  // false and the batch ones are erased.
  if (o.batchDeploymentFlag != o.persistentDeploymentFlag) {
    const bool keepBatch = o.batchDeploymentFlag;
    std::erase_if(*list, [keepBatch](const models::DeployedModel& d) { return isBatch(d) != keepBatch; });
  }

  // Tested after the filters, so the message can name the ones that were in use. This holds for
  // --ojson as well: an empty result is an error there, not an empty JSON list. args[0] is read
  // only when there is no snapshot tag, and then the first checks guarantee an argument.
  if (list->empty()) {
    std::string message = "No deployed model found associated with model: " +
                          (!o.snapshotTagFlag.empty() ? o.snapshotTagFlag : args[0]);
    if (!state.empty()) message += " in state " + state;
    if (!o.tagFlag.empty()) message += " with having tag " + o.tagFlag;
    return Fail(message);
  }

  // The list has at least one entry here, so there is a newest one to pick. The table printer is
  // passed in as a function, which leaves the choice between JSON, ID, newest and all to the
  // helper.
  return cliutils::PrintNewestOrAll(*list, o.jsonOutput, o.IDFlag, o.recentFlag,
                                    "Most recent deployed model: ", [](const auto& l) { PrintDeploymentTable(l); });
}

}  // namespace

}  // namespace tess::commands
