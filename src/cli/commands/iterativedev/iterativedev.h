#pragma once
// The `tess iterative` commands: direct work against one model runtime, without the
// catalogue. Their own pre-run hook prepareConfig replaces the platform start-up hook.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "cli/commands/context.h"
#include "cli/framework/command.h"
#include "common/error.h"
#include "sdk/clients/oauth2.h"
#include "sdk/clients/tess_client.h"
#include "sdk/asset/asset.h"
#include "sdk/engineservice/iterative_dev_service.h"
#include "sdk/models/stored_model.h"

namespace tess::commands::iterativedev {

using cli::Command;
using Args = std::vector<std::string>;

// Flag values (one command runs per process; deploy and the job commands share theirs).
extern std::string tokenFlag;                        // engine use
extern bool verboseFlag;                             // engine score
extern std::string inputFile;                        // engine score
extern bool followFlag;                              // logs
extern int64_t limitFlag;                            // logs --tail
extern std::vector<std::string> schemaInFlag, schemaOutFlag;  // model deploy, job create
extern std::vector<std::string> jobInputFlag, jobOutputFlag;  // job create
extern bool enableLogsFlag;                          // model deploy, job create

// The runtime client (the process-wide TessClient pointed at the runtime) and, for a
// runtime reached by name through a secured platform, the access token obtained for it.
extern std::shared_ptr<clients::TessClient> engineClient;
extern std::optional<clients::Token> oauth2Token;

// The group's persistent pre-run hook: turns .tess_dev into a ready runtime client.
Status prepareConfig(Command& command, const Args& args);

// iterative
std::unique_ptr<Command> NewIterativeCommand(ContextPtr ctx);

// engine
std::unique_ptr<Command> NewEngineCommand();
std::unique_ptr<Command> EngineUseCommand();
std::unique_ptr<Command> EngineStatusCommand();
std::unique_ptr<Command> EngineResetCommand();
std::unique_ptr<Command> EngineScoreCommand();
Status ExecuteEngineUseCommand(Command& cmd, const Args& args);
Status ExecuteEngineStatusCommand(Command& cmd, const Args& args);
Status ExecuteEngineResetCommand(Command& cmd, const Args& args);
Status ExecuteEngineScoreCommand(Command& cmd, const Args& args);

// logs
std::unique_ptr<Command> EngineLogsCommand();
Status ExecuteEngineLogsCommand(Command& cmd, const Args& args);

// Follows the runtime's log, printing each line, until the first interrupt (or until the
// runtime ends the stream).
Status followEngineLogs();
// Registers for SIGINT (once per process; later interrupts are swallowed) and raises the
// stop signal at the first one.
void detectInterruptRoutine(std::shared_ptr<engineservice::LogFollowSignals> callback);
// followEngineLogs beside another activity; `report` prints its error (batch jobs).
void startBackgroundLogFollow(bool report);
// Ends a follow started by startBackgroundLogFollow: sends the close and waits briefly.
void stopBackgroundLogFollow();
// One piece of text on standard output, flushed, serialised with the other tasks.
void PrintOut(std::string_view text);

// Local model assembly (utils)
Result<models::StoredModel> getStoredModel(const std::string& primarySource);
// The primary source first, then further files and directories.
Result<models::StoredModel> createStoredModel(const std::vector<std::string>& modelFilePaths,
                                              const std::vector<std::string>& inputSchemaPaths,
                                              const std::vector<std::string>& outputSchemaPaths);
Result<asset::AssetArray> loadAssets(const std::vector<std::string>& filePaths);
Result<std::unique_ptr<asset::FileAsset>> loadFileAsset(const std::string& localFilePath);
// Creates or empties each file; the descriptors stay open until the process ends.
Result<std::vector<int>> createOutputFiles(const std::vector<std::string>& filePaths);
struct JobArgs {
  models::StoredModel model;
  asset::AssetArray inputs;
  asset::AssetArray outputs;
};
Result<JobArgs> processJobArgs(const std::vector<std::string>& modelFilePaths,
                               const std::vector<std::string>& inputSchemaPaths,
                               const std::vector<std::string>& outputSchemaPaths,
                               const std::vector<std::string>& jobInputFiles,
                               const std::vector<std::string>& jobOutputFiles);
// The source-code asset marked as the primary model source, or nullptr.
const asset::SourceCodeAsset* PrimarySource(const models::StoredModel& model);

// model
std::unique_ptr<Command> NewIterativeModelCommand();
std::unique_ptr<Command> ModelDeployCommand();
Status ExecuteModelDeployCommand(Command& cmd, const Args& args);

// job
std::unique_ptr<Command> NewIterativeJobCommand();
std::unique_ptr<Command> NewIterativeJobCreateCommand();
std::unique_ptr<Command> CreateModelBatchJobCommand();
std::unique_ptr<Command> CreateModelBatchTestJobCommand();
std::unique_ptr<Command> CreateModelBatchTrainingJobCommand();
Status ExecuteCreateModelBatchJobCommand(Command& cmd, const Args& args);
Status ExecuteCreateModelBatchTestJobCommand(Command& cmd, const Args& args);
Status ExecuteCreateModelBatchTrainingJobCommand(Command& cmd, const Args& args);

}  // namespace tess::commands::iterativedev
