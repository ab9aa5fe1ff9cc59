#pragma once
// The command tree of tess. Each group has a constructor New…Command taking the tree's
// Context; each command owns an options struct bound to its flags, and its run function
// reads only those options and the Context.
#include <memory>
#include <string>
#include <vector>

#include "cli/commands/context.h"
#include "cli/framework/command.h"
#include "common/error.h"
#include "sdk/models/deployed_model.h"

namespace tess::commands {

using cli::Command;
using Args = std::vector<std::string>;

// The program's version text.
inline constexpr const char* Version = "v3.4";

// The root with the whole tree attached, over a fresh Context or the one given.
std::unique_ptr<Command> NewRootCommand();
std::unique_ptr<Command> NewRootCommand(ContextPtr ctx);

// The root's persistent pre-run hook: loads the settings and signs in before every command
// outside init, credentials and iterative; fills the context's client and service.
Status HandleCLIStartup(Context& ctx, Command& command, const Args& args);

// The groups and top-level commands.
std::unique_ptr<Command> NewInitCommand(ContextPtr ctx);
std::unique_ptr<Command> NewShowCommand(ContextPtr ctx);
std::unique_ptr<Command> NewCredentialsCommand(ContextPtr ctx);
std::unique_ptr<Command> NewModelCommand(ContextPtr ctx);
std::unique_ptr<Command> NewAssetCommand(ContextPtr ctx);
std::unique_ptr<Command> NewSnapshotCommand(ContextPtr ctx);
std::unique_ptr<Command> NewDeploymentCommand(ContextPtr ctx);
std::unique_ptr<Command> NewSchemaCommand(ContextPtr ctx);
std::unique_ptr<Command> NewMlcCommand(ContextPtr ctx);
std::unique_ptr<Command> NewJobCommand(ContextPtr ctx);
// `job create` and its four commands.
std::unique_ptr<Command> NewJobCreateCommand(ContextPtr ctx);

// A deployment without engine information, or whose engine has no input and no output
// endpoints.
bool isBatch(const models::DeployedModel& deployment);

}  // namespace tess::commands
