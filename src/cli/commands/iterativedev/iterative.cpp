#include "cli/commands/commands.h"
#include "cli/commands/iterativedev/iterativedev.h"
#include "cli/commands/make.h"
#include "cli/utils/token_config.h"
#include "credentialsservice/credentials.h"
#include "credentialsservice/token.h"
#include "sdk/clients/http.h"

namespace tess::commands::iterativedev {

std::shared_ptr<clients::TessClient> engineClient;
std::optional<clients::Token> oauth2Token;

std::unique_ptr<Command> NewIterativeCommand(ContextPtr) {
  auto c = MakeGroup("iterative COMMAND", "Iterative development and testing with Tessaro engine.");
  c->long_text =
      "Iterative development and testing with Tessaro engine.\n"
      "NOTE: interacting directly with a runtime in 'secured' mode requires admin credentials.";
  c->persistent_pre_run = prepareConfig;
  c->AddCommand(NewEngineCommand());
  c->AddCommand(NewIterativeJobCommand());
  c->AddCommand(NewIterativeModelCommand());
  c->AddCommand(EngineLogsCommand());
  return c;
}

namespace {

// Scheme, host and port of an absolute URL ("https://h:1/engine-3" -> "https://h:1").
Result<std::string> SchemeAndAuthority(const std::string& url) {
  auto sep = url.find("://");
  bool scheme_ok = sep != std::string::npos && sep > 0 && std::isalpha(static_cast<unsigned char>(url[0]));
  for (size_t i = 0; scheme_ok && i < sep; ++i) {
    char c = url[i];
    scheme_ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme_ok) return Fail("Unable to parse the engine url: parse \"" + url + "\": missing protocol scheme");
  auto end = url.find_first_of("/?#", sep + 3);
  return url.substr(0, end);
}

}  // namespace

Status prepareConfig(Command& command, const Args& /*args*/) {
  // `engine use` is how the settings come to exist, so it must work without them.
  if (command.Name() == "use") return Ok();

  auto config = engineservice::GetIterativeDevConfig();
  if (!config) return Fail("unable to get iterative dev config: please use tess iterative engine use command first");

  engineClient = clients::NewTessClient(config->EngineURL);
  if (!config->IsSecured) return Ok();

  if (config->IsGatewayURL) {
    auto base = SchemeAndAuthority(config->EngineURL);
    if (!base) return Fail(base.error());
    const clients::OAuth2Config oauth = cliutils::GetTessOAuth2Config(*base);
    if (credentialsservice::ExistToken()) {
      auto stored = credentialsservice::GetToken();
      if (!stored) return Fail("Unable to retrieve a token: " + stored.error().message);
      oauth2Token = std::move(*stored);
    }
    if (!clients::TokenValid(oauth2Token ? &*oauth2Token : nullptr)) {
      if (!credentialsservice::ExistUsernamePassword()) {
        return Fail("username and password are not set yet: use tess init command or tess creadetials add command");
      }
      auto pair = credentialsservice::GetUsernamePassword();
      if (!pair) return Fail("Unable to retrieve username and password: " + pair.error().message);
      auto fresh = oauth.PasswordCredentialsToken(pair->Username, pair->Password);
      if (!fresh) return Fail("Unable to retrieve token with username and password: " + fresh.error().message);
      // Kept for this process only; the store is not written.
      oauth2Token = std::move(*fresh);
    }
    engineClient->SetClient(oauth.Client(*oauth2Token, clients::DefaultTimeout()));
    return Ok();
  }

  if (config->AuthToken.empty()) {
    return Fail(
        "iterative dev config is using secured environment and auth token is not set: please use tess iterative "
        "engine use command first");
  }
  clients::Token fixed;
  fixed.AccessToken = config->AuthToken;
  fixed.TokenType = "Bearer";
  engineClient->SetClient(clients::NewTokenHttpClient(clients::StaticTokenSource(fixed), clients::DefaultTimeout()));
  return Ok();
}

}  // namespace tess::commands::iterativedev
