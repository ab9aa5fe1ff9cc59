#pragma once
// What the commands of the `iterative` group share: the runtime session of the tree, each
// command's options, the constructors and run functions, and the runtime's log follow.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/context.h"
#include "cli/framework/command.h"
#include "common/error.h"
#include "sdk/clients/oauth2.h"
#include "sdk/clients/tess_client.h"
#include "sdk/engineservice/iterative_dev_service.h"

namespace tess::commands::iterativedev {

using cli::Command;
using Args = std::vector<std::string>;

// The runtime connection of one command tree: the client pointed at the runtime and, for
// a runtime reached by name through a secured platform, the access token obtained for it.
// Made empty with the tree; prepareConfig fills it before a command runs.
struct IterativeSession {
  std::shared_ptr<clients::TessClient> engineClient;
  std::optional<clients::Token> oauth2Token;
};
using SessionPtr = std::shared_ptr<IterativeSession>;

// A client of the runtime at `url` for one session alone (not the process-wide platform
// client, which would keep the first tree's runtime for every later tree).
std::shared_ptr<clients::TessClient> NewRuntimeClient(const std::string& url);

// The group's persistent pre-run hook: turns .tess_dev into a ready runtime client.
Status prepareConfig(IterativeSession& session, Command& command, const Args& args);

// engine
struct EngineUseOptions {
  std::string tokenFlag;
};
struct EngineScoreOptions {
  bool verboseFlag = false;
  std::string inputFile;
};
std::unique_ptr<Command> NewEngineCommand(SessionPtr session);
std::unique_ptr<Command> EngineUseCommand(SessionPtr session);
std::unique_ptr<Command> EngineStatusCommand(SessionPtr session);
std::unique_ptr<Command> EngineResetCommand(SessionPtr session);
std::unique_ptr<Command> EngineScoreCommand(SessionPtr session);
Status ExecuteEngineUseCommand(const EngineUseOptions& opts, IterativeSession& session, const Args& args);
Status ExecuteEngineStatusCommand(IterativeSession& session);
Status ExecuteEngineResetCommand(IterativeSession& session);
Status ExecuteEngineScoreCommand(const EngineScoreOptions& opts, IterativeSession& session);

// logs
struct EngineLogsOptions {
  bool followFlag = false;
  int64_t limitFlag = 100;  // --tail
};
std::unique_ptr<Command> EngineLogsCommand(SessionPtr session);
Status ExecuteEngineLogsCommand(const EngineLogsOptions& opts, IterativeSession& session);

// Follows the runtime's log, printing each line, until the first interrupt (or until the
// runtime ends the stream).
Status followEngineLogs(const IterativeSession& session);
// Registers for SIGINT (once per process; later interrupts are swallowed) and raises the
// stop signal at the first one.
void detectInterruptRoutine(std::shared_ptr<engineservice::LogFollowSignals> callback);
// One piece of text on standard output, flushed, serialised with the other tasks.
void PrintOut(std::string_view text);

// followEngineLogs beside another activity (--logs), owned by the command that runs it.
// Stop may come from any thread, more than once; the destructor stops it at the latest.
class BackgroundLogFollow {
 public:
  explicit BackgroundLogFollow(IterativeSession session) : session_(std::move(session)) {}
  BackgroundLogFollow(const BackgroundLogFollow&) = delete;
  BackgroundLogFollow& operator=(const BackgroundLogFollow&) = delete;
  ~BackgroundLogFollow() { Stop(); }

  // `report` prints the follow's error (batch jobs).
  void Start(bool report);
  // Sends the close and waits briefly for the follow to end.
  void Stop();

 private:
  IterativeSession session_;
  std::mutex mu_;
  std::shared_ptr<engineservice::LogFollowSignals> signals_;
};

// model
struct ModelDeployOptions {
  std::vector<std::string> schemaInFlag, schemaOutFlag;
  bool enableLogsFlag = false;
};
std::unique_ptr<Command> NewIterativeModelCommand(SessionPtr session);
std::unique_ptr<Command> ModelDeployCommand(SessionPtr session);
Status ExecuteModelDeployCommand(const ModelDeployOptions& opts, IterativeSession& session, const Args& args);

// job: the three kinds share one set of flags.
struct JobCreateOptions {
  std::vector<std::string> schemaInFlag, schemaOutFlag;
  std::vector<std::string> jobInputFlag, jobOutputFlag;
  bool enableLogsFlag = false;
};
std::unique_ptr<Command> NewIterativeJobCommand(ContextPtr ctx, SessionPtr session);
std::unique_ptr<Command> NewIterativeJobCreateCommand(ContextPtr ctx, SessionPtr session);
std::unique_ptr<Command> CreateModelBatchJobCommand(ContextPtr ctx, SessionPtr session);
std::unique_ptr<Command> CreateModelBatchTestJobCommand(ContextPtr ctx, SessionPtr session);
std::unique_ptr<Command> CreateModelBatchTrainingJobCommand(ContextPtr ctx, SessionPtr session);
Status ExecuteCreateModelBatchJobCommand(const JobCreateOptions& opts, const Context& ctx, IterativeSession& session,
                                         const Args& args);
Status ExecuteCreateModelBatchTestJobCommand(const JobCreateOptions& opts, const Context& ctx,
                                             IterativeSession& session, const Args& args);
Status ExecuteCreateModelBatchTrainingJobCommand(const JobCreateOptions& opts, const Context& ctx,
                                                 IterativeSession& session, const Args& args);

}  // namespace tess::commands::iterativedev
