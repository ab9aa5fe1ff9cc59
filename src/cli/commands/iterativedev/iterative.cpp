#include "cli/commands/iterativedev/iterativedev.h"

#include <cctype>

#include "cli/commands/iterativedev/group.h"
#include "cli/commands/make.h"
#include "cli/utils/token_config.h"
#include "credentialsservice/credentials.h"
#include "credentialsservice/token.h"
#include "sdk/clients/http.h"

namespace tess::commands::iterativedev {

std::unique_ptr<Command> NewIterativeCommand(ContextPtr ctx) {
  if (!ctx) ctx = std::make_shared<Context>();
  auto session = std::make_shared<IterativeSession>();
  auto c = MakeGroup("iterative COMMAND", "Iterative development and testing with Tessaro engine.");
  c->long_text =
      "Iterative development and testing with Tessaro engine.\n"
      "NOTE: interacting directly with a runtime in 'secured' mode requires admin credentials.";
  c->persistent_pre_run = [session](Command& command, const Args& args) {
    return prepareConfig(*session, command, args);
  };
  c->AddCommand(NewEngineCommand(session));
  c->AddCommand(NewIterativeJobCommand(std::move(ctx), session));
  c->AddCommand(NewIterativeModelCommand(session));
  c->AddCommand(EngineLogsCommand(session));
  return c;
}

std::shared_ptr<clients::TessClient> NewRuntimeClient(const std::string& url) {
  return std::make_shared<clients::TessClient>(url, false, clients::HttpClient::NewPlain());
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

Status prepareConfig(IterativeSession& session, Command& command, const Args& /*args*/) {
  // Nothing of an earlier run of the same tree carries over.
  session = IterativeSession{};
  // `engine use` is how the settings come to exist, so it must work without them.
  if (command.Name() == "use") return Ok();

  auto config = engineservice::GetIterativeDevConfig();
  if (!config) return Fail("unable to get iterative dev config: please use tess iterative engine use command first");

  session.engineClient = NewRuntimeClient(config->EngineURL);
  if (!config->IsSecured) return Ok();

  if (config->IsGatewayURL) {
    auto base = SchemeAndAuthority(config->EngineURL);
    if (!base) return Fail(base.error());
    const clients::OAuth2Config oauth = cliutils::GetTessOAuth2Config(*base);
    if (credentialsservice::ExistToken()) {
      auto stored = credentialsservice::GetToken();
      if (!stored) return Fail("Unable to retrieve a token: " + stored.error().message);
      session.oauth2Token = std::move(*stored);
    }
    if (!clients::TokenValid(session.oauth2Token ? &*session.oauth2Token : nullptr)) {
      if (!credentialsservice::ExistUsernamePassword()) {
        return Fail("username and password are not set yet: use tess init command or tess creadetials add command");
      }
      auto pair = credentialsservice::GetUsernamePassword();
      if (!pair) return Fail("Unable to retrieve username and password: " + pair.error().message);
      auto fresh = oauth.PasswordCredentialsToken(pair->Username, pair->Password);
      if (!fresh) return Fail("Unable to retrieve token with username and password: " + fresh.error().message);
      // Kept for this process only; the store is not written.
      session.oauth2Token = std::move(*fresh);
    }
    session.engineClient->SetClient(oauth.Client(*session.oauth2Token, clients::DefaultTimeout()));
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
  session.engineClient->SetClient(
      clients::NewTokenHttpClient(clients::StaticTokenSource(fixed), clients::DefaultTimeout()));
  return Ok();
}

}  // namespace tess::commands::iterativedev
