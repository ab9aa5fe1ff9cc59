/*
 * Builds the commands that point the CLI at a platform and print the stored configuration. Init
 * works in a fixed order: it refuses an address with user details, asks the platform whether it is
 * secured, signs in if so, then verifies the URL and saves the configuration. On the way it fills
 * the client and service of the shared Context itself. Show only reads through that service and
 * fails when it is null.
 */
#include <ostream>
#include <string>

#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/utils/prompts.h"
#include "cli/utils/token_config.h"
#include "cli/utils/validators.h"
#include "cli/utils/verbose.h"
#include "common/io.h"
#include "credentialsservice/credentials.h"
#include "credentialsservice/token.h"
#include "sdk/clients/tess_client.h"

namespace tess::commands {

namespace {

struct InitOptions {
  // The --verbose flag of init sets this member, not the variable of the same name that flags.h
  // declares.
  bool verboseFlag = false;
};

Status ExecuteInitCommand(Context& ctx, const InitOptions& o, const Args& args);
Status ExecuteShowCommand(const Context& ctx);

}  // namespace

std::unique_ptr<Command> NewInitCommand(ContextPtr ctx) {
  // Shared with the run lambda, which keeps the options alive after this function returns; the
  // flag below is bound to a field inside them.
  auto o = std::make_shared<InitOptions>();
  auto c = MakeCommand("init <url>", "Configure CLI to point to Tessaro Center. Requires an URL with http scheme.");
  c->suggest_for = {"connect"};
  c->long_text =
      "Configure CLI to point to Tessaro Center. Requires an URL with http scheme. In case there's an "
      "unexpected error, make sure the Tessaro Center and its services are up and running.";
  c->example =
      "tess init http://tessaro.example.com\n"
      "tess init https://tessaro.example.com\n"
      "tess init http://tessaro.example.com --verbose";
  c->args = cliutils::CheckArgsEqual(1);
  c->run = [ctx, o](Command&, const Args& args) { return ExecuteInitCommand(*ctx, *o, args); };
  c->Flags().Bool(o->verboseFlag, "verbose", 'V', false, "Be verbose");
  return c;
}

std::unique_ptr<Command> NewShowCommand(ContextPtr ctx) {
  auto c = MakeCommand("show", "Outputs init configuration.");
  c->suggest_for = {"connect"};
  c->example = "tess show";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = [ctx](Command&, const Args&) { return ExecuteShowCommand(*ctx); };
  return c;
}

namespace {

std::string WithoutTrailingSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A password in the address would be stored in the clear in .tess and shown by `tess show`.
// Any "@" before the query counts: a password may hold characters that end the host part.
bool HoldsUserInfo(std::string_view url) {
  return url.substr(0, url.find_first_of("?#")).find('@') != std::string_view::npos;
}

constexpr const char* kUserInfoRefused =
    "Invalid URL provided: a user name or password must not be part of the URL. Use tess credentials add to "
    "store them";

constexpr const char* kTokenNotSaved =
    "WARNING: UNABLE TO SAVE AUTHENTICATION DETAILS IN LOCAL PASSWORD MANAGER. YOU MIGHT BE ASKED FOR PASSWORD AGAIN";

// Signs in on a secured platform and gives the process-wide client the token.
Status Authenticate(const InitOptions& o, const std::string& host) {
  cliutils::PrintLnVerbose("Authenticating " + host, o.verboseFlag);
  std::string username, password;
  // A stored pair is used without asking, so the prompts appear only when nothing is stored yet.
  if (credentialsservice::ExistUsernamePassword()) {
    auto pair = credentialsservice::GetUsernamePassword();
    if (!pair) return Fail(pair.error());
    username = std::move(pair->Username);
    password = std::move(pair->Password);
  } else {
    auto user = cliutils::ReadInput("Username");
    if (!user) return Fail(user.error());
    auto secret = cliutils::ReadSecret("Password");
    if (!secret) return Fail(secret.error());
    username = std::move(*user);
    password = std::move(*secret);
    // Stored before signing in, so a failed sign-in is corrected with `credentials update`.
    if (auto saved = credentialsservice::SaveUsernamePassword(username, password); !saved) return saved;
  }
  const clients::OAuth2Config config = cliutils::GetTessOAuth2Config(host);
  auto token = config.PasswordCredentialsToken(username, password);
  if (!token) return Fail(token.error());
  clients::NewTessClientWithOauth2Token(host, config, *token);
  // Kept only while the store still holds the pair it was issued for: a parallel
  // `credentials update` may have replaced it meanwhile.
  if (!credentialsservice::SaveTokenFor({username, password}, *token)) Out() << kTokenNotSaved << "\n";
  // Also reached after the warning above: the sign-in itself worked, so a token that could not be
  // kept does not fail init.
  return Ok();
}

Status ExecuteInitCommand(Context& ctx, const InitOptions& o, const Args& args) {
  // Comes before anything else so that a password in the address is neither sent, printed nor
  // saved. Reading args.at(0) relies on CheckArgsEqual(1) having run.
  if (HoldsUserInfo(args.at(0))) return Fail(kUserInfoRefused);
  const std::string host = WithoutTrailingSlash(args.at(0));
  auto client = clients::NewTessClient(host);
  auto secured = client->IsSecured();
  if (!secured) return Fail(secured.error());
  // An unsecured platform skips this step, so no credentials are asked for or stored.
  if (*secured) {
    if (auto s = Authenticate(o, host); !s) return s;
  }
  cliutils::PrintLnVerbose("Connecting to " + WithoutTrailingSlash(host), o.verboseFlag);
  // Set here because the start-up hook that fills the Context for other commands leaves init out.
  ctx.client = client;
  ctx.service = services::NewService(client);
  if (auto s = ctx.service->VerifyTessURL(host); !s) return s;
  cliutils::PrintLnVerbose("URL Verified", o.verboseFlag);
  // Saved last, so an address that failed sign-in or verification does not become the stored
  // configuration. Credentials entered on the way stay stored even if a later step fails.
  if (auto s = ctx.service->SaveConfig(); !s) return Fail("Unable to save config: " + s.error().message);
  cliutils::PrintLnVerbose("Connected", o.verboseFlag);
  return Ok();
}

Status ExecuteShowCommand(const Context& ctx) {
  // The service is null until something has filled the Context, so this must be tested before the
  // call below.
  if (!ctx.service)
    return Fail("Tessaro Center configuration not found! Run tess init first before using other commands");
  auto text = ctx.service->ShowConfig();
  if (!text) return Fail(text.error());
  Out() << *text << "\n";
  return Ok();
}

}  // namespace

}  // namespace tess::commands
