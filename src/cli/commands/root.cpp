#include <memory>
#include <optional>

#include "cli/commands/commands.h"
#include "cli/commands/flags.h"
#include "cli/commands/iterativedev/iterativedev.h"
#include "cli/commands/service_instances.h"
#include "cli/utils/token_config.h"
#include "common/io.h"
#include "credentialsservice/credentials.h"
#include "credentialsservice/token.h"
#include "sdk/clients/tess_client.h"

namespace tess::commands {

bool verboseFlag = false;
bool jsonOutput = false;

namespace {
bool versionFlag = false;
}  // namespace

Status NotBuiltYet(const Command& cmd) { return Fail(cmd.CommandPath() + ": not built yet"); }

std::unique_ptr<Command> NewRootCommand() {
  auto root = std::make_unique<Command>();
  root->use = "tess";
  root->version = std::string(": ") + Version;
  root->run = [](Command& cmd, const Args&) -> Status {
    Out() << cmd.HelpString();
    return Ok();
  };
  root->persistent_pre_run = HandleCLIStartup;
  root->Flags().Bool(versionFlag, "version", 'v', false, "Print version information");

  root->AddCommand(NewJobCommand());
  root->AddCommand(NewInitCommand());
  root->AddCommand(NewShowCommand());
  root->AddCommand(NewModelCommand());
  root->AddCommand(NewAssetCommand());
  root->AddCommand(NewCredentialsCommand());
  root->AddCommand(NewSnapshotCommand());
  root->AddCommand(NewDeploymentCommand());
  root->AddCommand(iterativedev::NewIterativeCommand(std::make_shared<Context>()));
  root->AddCommand(NewMlcCommand());
  root->AddCommand(NewSchemaCommand());
  return root;
}

Status HandleCLIStartup(Command& command, const Args& /*args*/) {
  // These work before `tess init` and without a platform: init creates the settings, the
  // credentials commands only touch the local store, iterative has its own hook.
  const std::string name = command.Name();
  if (name == "init") return Ok();
  if (name == "credentials") return Ok();
  if (command.Parent() && command.Parent()->Name() == "credentials") return Ok();
  if (name == "iterative") return Ok();

  auto client = clients::GetClient();
  if (!client) return Fail("Tessaro Center configuration not found! Run tess init first before using other commands");

  for (auto* instance : {&assetService, &engineService, &initService, &jobService, &modelService, &userService,
                         &mlcService, &schemaService}) {
    if (!*instance) *instance = services::NewService(*client);
  }

  if (!(*client)->Secured) return Ok();

  const clients::OAuth2Config config = cliutils::GetTessOAuth2Config((*client)->GetHost());
  std::optional<clients::Token> token;
  if (credentialsservice::ExistToken()) {
    auto stored = credentialsservice::GetToken();
    if (!stored) return Fail(stored.error());
    token = std::move(*stored);
  }
  // A renewed token stays in memory: the hook never writes the store.
  if (!token || !token->Valid()) {
    if (!credentialsservice::ExistUsernamePassword()) return Fail("Username and password are not set yet");
    auto pair = credentialsservice::GetUsernamePassword();
    if (!pair) return Fail(pair.error());
    auto fresh = config.PasswordCredentialsToken(pair->Username, pair->Password);
    if (!fresh) return Fail(fresh.error());
    token = std::move(*fresh);
  }
  (*client)->SetClient(config.Client(*token, clients::DefaultTimeout()));
  return Ok();
}

}  // namespace tess::commands
