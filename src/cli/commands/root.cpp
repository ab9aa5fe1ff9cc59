#include <memory>
#include <optional>

#include "cli/commands/commands.h"
#include "cli/commands/iterativedev/iterativedev.h"
#include "cli/utils/token_config.h"
#include "common/io.h"
#include "credentialsservice/credentials.h"
#include "credentialsservice/token.h"
#include "sdk/clients/tess_client.h"

namespace tess::commands {

namespace {

struct RootOptions {
  bool versionFlag = false;
};

}  // namespace

std::unique_ptr<Command> NewRootCommand() { return NewRootCommand(std::make_shared<Context>()); }

std::unique_ptr<Command> NewRootCommand(ContextPtr ctx) {
  auto o = std::make_shared<RootOptions>();
  auto root = std::make_unique<Command>();
  root->use = "tess";
  root->version = std::string(": ") + Version;
  // The framework answers --version itself; the options live as long as the run function.
  root->run = [o](Command& cmd, const Args&) -> Status {
    Out() << cmd.HelpString();
    return Ok();
  };
  root->persistent_pre_run = [ctx](Command& cmd, const Args& args) { return HandleCLIStartup(*ctx, cmd, args); };
  root->Flags().Bool(o->versionFlag, "version", 'v', false, "Print version information");

  root->AddCommand(NewJobCommand(ctx));
  root->AddCommand(NewInitCommand(ctx));
  root->AddCommand(NewShowCommand(ctx));
  root->AddCommand(NewModelCommand(ctx));
  root->AddCommand(NewAssetCommand(ctx));
  root->AddCommand(NewCredentialsCommand(ctx));
  root->AddCommand(NewSnapshotCommand(ctx));
  root->AddCommand(NewDeploymentCommand(ctx));
  root->AddCommand(iterativedev::NewIterativeCommand(ctx));
  root->AddCommand(NewMlcCommand(ctx));
  root->AddCommand(NewSchemaCommand(ctx));
  return root;
}

Status HandleCLIStartup(Context& ctx, Command& command, const Args& /*args*/) {
  // These work before `tess init` and without a platform: init creates the settings, the
  // credentials commands only touch the local store, iterative has its own hook.
  const std::string name = command.Name();
  if (name == "init") return Ok();
  if (name == "credentials") return Ok();
  if (command.Parent() && command.Parent()->Name() == "credentials") return Ok();
  if (name == "iterative") return Ok();

  auto client = clients::GetClient();
  if (!client) return Fail("Tessaro Center configuration not found! Run tess init first before using other commands");

  ctx.client = *client;
  // A service already there (a test's own) is kept.
  if (!ctx.service) ctx.service = services::NewService(*client);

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
