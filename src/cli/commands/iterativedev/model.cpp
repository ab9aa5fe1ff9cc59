/*
 * Deploys a model built from local files to the runtime as a REST service. The deploy command
 * collects paths and flags, and its execution first requires the engine to be in its initial
 * state. It then assembles the model, checks for a tagged score function, pairs the model with a
 * REST engine description and sends both in one request. With --logs a follower prints runtime
 * output during the upload and is stopped on success and failure alike.
 */
#include "cli/commands/iterativedev/group.h"
#include "cli/commands/iterativedev/utils.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"
#include "common/io.h"
#include "console/progress.h"
#include "sdk/engines/engine.h"
#include "sdk/models/deployable_model.h"
#include "sdk/models/deployed_model.h"

#include <optional>

namespace tess::commands::iterativedev {

std::unique_ptr<Command> NewIterativeModelCommand(SessionPtr session) {
  auto c = MakeGroup("model COMMAND", "Interact with Tessaro Engine");
  c->AddCommand(ModelDeployCommand(std::move(session)));
  return c;
}

std::unique_ptr<Command> ModelDeployCommand(SessionPtr session) {
  // Shared between the flags, which write into it, and the run closure, whose copy keeps it alive
  // after this function returns.
  auto opts = std::make_shared<ModelDeployOptions>();
  auto c = MakeCommand("deploy <primary sourcecode> [additional model files]... ", "");
  c->suggest_for = {"create"};
  c->long_text =
      "Create a model and deploy it in the Tessaro runtime as REST.\n"
      "\n"
      "The primary source code file comes first and must have a tagged score function "
      "(\"# tessaro.score\").\n"
      "Additional assets (source code files, model binaries and the like) follow; a directory is "
      "processed recursively and duplicate files are ignored.\n"
      "The runtime needs the relative paths of the additional source code files with respect to the "
      "primary source code file, so their layout on disk must match what the model expects.\n"
      "Schemas outside the given directories can be provided with --schema-in and --schema-out.";
  c->example =
      "tess iterative model deploy ./model/score.py\n"
      "tess iterative model deploy ./model/score.py ./model\n"
      "tess iterative model deploy ./model/score.py ./model --schema-in ./schemas/input.avsc "
      "--schema-out ./schemas/output.avsc\n"
      "tess iterative model deploy ./model/score.py ./model/helper.py --schema-in ./schemas/input.avsc "
      "--schema-out ./schemas/output.avsc";
  // At least the primary source must be given; the arguments after it are optional files or
  // directories.
  c->args = cliutils::CheckArgsMin(1);
  c->arg_kinds = {cli::ValueKind::File};
  c->more_args = true;
  c->run = [opts, session](Command&, const Args& args) { return ExecuteModelDeployCommand(*opts, *session, args); };
  c->Flags().StringArray(opts->schemaInFlag, "schema-in", 0, "Provide input schema for a model").value_kind =
      cli::ValueKind::File;
  c->Flags().StringArray(opts->schemaOutFlag, "schema-out", 0, "Provide output schema for a model").value_kind =
      cli::ValueKind::File;
  c->Flags().Bool(opts->enableLogsFlag, "logs", 0, false, "Print logs from model startup");
  return c;
}

namespace {

// The runtime's engine with one REST input endpoint "rt1" that answers round trips in JSON.
Owned<engines::Engine> RestDeploymentEngine() {
  auto endpoint = engines::NewRestRuntimeEndpoint();
  endpoint->EndpointType = std::string(engines::kRestEndpointType);
  endpoint->Name = "rt1";
  endpoint->Encoding = "JSON";
  endpoint->Roundtrip = true;
  engines::RuntimeEndpointArray inputs;
  // The endpoint is moved into the list here, so its fields have to be set before this line.
  inputs.emplace_back(std::move(endpoint));
  engines::TessaroEngine engine;
  engine.InputEndpoints = std::move(inputs);
  // Assigns an explicit empty list: the deployment has an input endpoint and no output endpoints.
  engine.OutputEndpoints = engines::RuntimeEndpointArray();
  return engine;
}

}  // namespace

Status ExecuteModelDeployCommand(const ModelDeployOptions& opts, IterativeSession& session, const Args& args) {
  // Asked before a file is read, so an engine that cannot take a model is reported without loading
  // what may be large assets.
  auto state = engineservice::GetEngineStatus(*session.engineClient);
  if (!state) return Fail(Wrap("Unable to acquire engine status:", state.error()));
  // The comparison is exact, so an engine in another state, such as one already running a model,
  // is refused rather than replaced.
  if (*state != "init") return Fail("Can only deploy a model when engine is in INIT state");

  auto model = createStoredModel(args, opts.schemaInFlag, opts.schemaOutFlag);
  if (!model) return Fail(Wrap("Unable to load model:", model.error()));
  const asset::SourceCodeAsset* primary = PrimarySource(*model);
  // Both an unset and an empty tag are refused. The pointer refers into *model, so it must not be
  // used after the move below.
  if (primary == nullptr || !primary->ScoreFunction || primary->ScoreFunction->empty()) {
    return Fail("Primary source code file doesn't have tagged score function");
  }

  models::DeployedModel deployment;
  deployment.DeployableModel = models::NewDeployableModel(std::move(*model));
  deployment.EnginInfo = RestDeploymentEngine();

  // Log lines stream onto the terminal during the upload: a progress line would break them.
  std::optional<console::ProgressPause> no_progress;
  BackgroundLogFollow logs(session);
  if (opts.enableLogsFlag) no_progress.emplace();
  // Starts ahead of the upload so that messages from model startup can be shown. The false
  // argument means that a failing log follow prints nothing and does not affect the deployment.
  if (opts.enableLogsFlag) logs.Start(false);
  auto sent = engineservice::EnginePutDeployedModel(*session.engineClient, deployment);
  if (!sent) {
    // Stopping gives the follower up to three seconds to close, and returns at once if --logs was
    // not given.
    logs.Stop();
    return Fail(sent.error());
  }
  // PrintOut takes the output lock, so this message cannot land in the middle of a log line from
  // the follower thread.
  PrintOut("Model deployed to engine successfully\n");
  logs.Stop();
  return Ok();
}

}  // namespace tess::commands::iterativedev
