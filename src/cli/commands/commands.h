#pragma once
// The command tree of tess. Each command has a constructor named after it and a run
// function Execute…Command; flag values live in the variables of cli/commands/flags.h.
#include <memory>
#include <string>
#include <vector>

#include "cli/framework/command.h"
#include "common/error.h"
#include "sdk/models/deployed_model.h"

namespace tess::commands {

using cli::Command;
using Args = std::vector<std::string>;

// The program's version text.
inline constexpr const char* Version = "v3.4";

// The root with the whole tree attached.
std::unique_ptr<Command> NewRootCommand();

// The root's persistent pre-run hook: loads the settings and signs in before every command
// outside init, credentials and iterative.
Status HandleCLIStartup(Command& command, const Args& args);

// Run function of a command whose behaviour is not there yet.
Status NotBuiltYet(const Command& cmd);

// init
std::unique_ptr<Command> NewInitCommand();
std::unique_ptr<Command> NewShowCommand();
Status ExecuteInitCommand(Command& cmd, const Args& args);
Status ExecuteShowCommand(Command& cmd, const Args& args);

// credentials
std::unique_ptr<Command> NewCredentialsCommand();
std::unique_ptr<Command> CredentialsAddCommand();
std::unique_ptr<Command> CredentialsListCommand();
std::unique_ptr<Command> CredentialsRemoveCommand();
std::unique_ptr<Command> CredentialsUpdateCommand();
Status ExecuteCredentialsAddCommand(Command& cmd, const Args& args);
Status ExecuteCredentialsListCommand(Command& cmd, const Args& args);
Status ExecuteCredentialsRemoveCommand(Command& cmd, const Args& args);
Status ExecuteCredentialsUpdateCommand(Command& cmd, const Args& args);

// model
std::unique_ptr<Command> NewModelCommand();
std::unique_ptr<Command> ModelAddCommand();
std::unique_ptr<Command> ModelListCommand();
Status ExecuteModelAddCommand(Command& cmd, const Args& args);
Status ExecuteModelListCommand(Command& cmd, const Args& args);

// asset
std::unique_ptr<Command> NewAssetCommand();
std::unique_ptr<Command> AssetAddCommand();
std::unique_ptr<Command> AssetListCommand();
Status ExecuteAssetAddCommand(Command& cmd, const Args& args);
Status ExecuteAssetListCommand(Command& cmd, const Args& args);

// snapshot
std::unique_ptr<Command> NewSnapshotCommand();
std::unique_ptr<Command> SnapshotListCommand();
std::unique_ptr<Command> SnapshotCreateCommand();
Status ExecuteSnapshotListCommand(Command& cmd, const Args& args);
Status ExecuteSnapshotCreateCommand(Command& cmd, const Args& args);

// deployment
std::unique_ptr<Command> NewDeploymentCommand();
std::unique_ptr<Command> DeploymentListCommand();
Status ExecuteDeploymentListCommand(Command& cmd, const Args& args);
// A deployment without engine information, or whose engine has no input and no output
// endpoints.
bool isBatch(const models::DeployedModel& deployment);

// schema
std::unique_ptr<Command> NewSchemaCommand();
std::unique_ptr<Command> SchemaInferCommand();
std::unique_ptr<Command> SchemaValidateCommand();
Status ExecuteSchemaInferCommand(Command& cmd, const Args& args);
Status ExecuteSchemaValidateCommand(Command& cmd, const Args& args);

// mlc
std::unique_ptr<Command> NewMlcCommand();
std::unique_ptr<Command> MlcTriggerCommand();
Status ExecuteMlcTriggerCommand(Command& cmd, const Args& args);

// job (inspection and cancel)
std::unique_ptr<Command> NewJobCommand();
std::unique_ptr<Command> JobListCommand();
std::unique_ptr<Command> JobMessagesCommand();
std::unique_ptr<Command> JobStatusCommand();
std::unique_ptr<Command> JobResultCommand();
std::unique_ptr<Command> JobCancelCommand();
Status ExecuteJobListCommand(Command& cmd, const Args& args);
Status ExecuteJobMessagesCommand(Command& cmd, const Args& args);
Status ExecuteJobStatusCommand(Command& cmd, const Args& args);
Status ExecuteJobResultCommand(Command& cmd, const Args& args);
Status ExecuteJobCancelCommand(Command& cmd, const Args& args);

// job create
std::unique_ptr<Command> NewJobCreateCommand();
std::unique_ptr<Command> JobCreateBatchJobCommand();
std::unique_ptr<Command> JobCreateTestJobCommand();
std::unique_ptr<Command> JobCreateTrainingJobCommand();
std::unique_ptr<Command> JobCreateDeployedBatchCommand();
Status ExecuteCreateBatchJobCommand(Command& cmd, const Args& args);
Status ExecuteCreateTestJobCommand(Command& cmd, const Args& args);
Status ExecuteCreateTrainingJobCommand(Command& cmd, const Args& args);
Status ExecuteCreateDeployedBatchJobCommand(Command& cmd, const Args& args);

}  // namespace tess::commands
