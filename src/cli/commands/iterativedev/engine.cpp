#include "cli/commands/iterativedev/group.h"
#include "cli/commands/make.h"
#include "cli/utils/token_config.h"
#include "cli/utils/validators.h"
#include "common/io.h"
#include "credentialsservice/credentials.h"
#include "credentialsservice/token.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>

namespace tess::commands::iterativedev {

std::unique_ptr<Command> NewEngineCommand(SessionPtr session) {
  auto c = MakeGroup("engine COMMAND", "Interact with Tessaro Engine");
  c->AddCommand(EngineUseCommand(session));
  c->AddCommand(EngineStatusCommand(session));
  c->AddCommand(EngineResetCommand(session));
  c->AddCommand(EngineScoreCommand(session));
  return c;
}

std::unique_ptr<Command> EngineUseCommand(SessionPtr session) {
  auto opts = std::make_shared<EngineUseOptions>();
  auto c = MakeCommand("use <engine URL|name>", "Set the engine to be used for iterative development/test");
  c->suggest_for = {"set"};
  c->long_text =
      "Set the Tessaro runtime (engine) to be used for iterative development and testing.\n"
      "The runtime is named either by a URL pointing directly at a runtime, or by the name of a runtime "
      "in a Tessaro Center instance already configured with \"tess init\".\n"
      "A runtime behind a secured gateway requires a JWT token, provided with --token.";
  c->example =
      "tess iterative engine use http://localhost:8093\n"
      "tess iterative engine use http://localhost:8093 --token "
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ0ZXNzIn0.c2lnbmF0dXJl\n"
      "tess iterative engine use engine-3";
  c->args = cliutils::CheckArgsEqual(1);
  c->run = [opts, session](Command&, const Args& args) { return ExecuteEngineUseCommand(*opts, *session, args); };
  c->Flags().String(opts->tokenFlag, "token", 0, "", "Provide JWT token required for authentication");
  return c;
}

std::unique_ptr<Command> EngineStatusCommand(SessionPtr session) {
  auto c = MakeCommand("status", "Get status of Tessaro Runtime");
  c->suggest_for = {"create"};
  c->example = "tess iterative engine status";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = [session](Command&, const Args&) { return ExecuteEngineStatusCommand(*session); };
  return c;
}

std::unique_ptr<Command> EngineResetCommand(SessionPtr session) {
  auto c = MakeCommand("reset", "Reset Tessaro Runtime");
  c->example = "tess iterative engine reset";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = [session](Command&, const Args&) { return ExecuteEngineResetCommand(*session); };
  return c;
}

std::unique_ptr<Command> EngineScoreCommand(SessionPtr session) {
  auto opts = std::make_shared<EngineScoreOptions>();
  auto c = MakeCommand("score", "Score some data at a Tessaro Runtime");
  c->example =
      "tess iterative engine score --input input.json\n"
      "tess iterative engine score < input.json\n"
      "echo '{\"symbol\": \"ACME\", \"price\": 101.25}' | tess iterative engine score";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = [opts, session](Command&, const Args&) { return ExecuteEngineScoreCommand(*opts, *session); };
  c->Flags().Bool(opts->verboseFlag, "verbose", 'V', false, "Be verbose");
  c->Flags().String(opts->inputFile, "input", 0, "", "Provide an input file").value_kind = cli::ValueKind::File;
  return c;
}

namespace {

bool IsSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// A request URI: "/" first, or a scheme and ":" (so "host:8093" is a URL whose scheme is
// "host", while "10.0.0.5:8093" and "engine-3" are names); no blanks, control characters
// or broken percent escapes.
bool IsRequestURI(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    if (c == '%' && (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(s[i + 2])))) {
      return false;
    }
  }
  if (s.front() == '/') return true;
  if (!std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  size_t i = 1;
  while (i < s.size() && IsSchemeChar(s[i])) ++i;
  return i < s.size() && s[i] == ':';
}

// The platform client of `.tess`, signed in when the platform is secured, then pointed at
// the runtime `name` under the platform's host.
Result<std::shared_ptr<clients::TessClient>> GatewayClient(engineservice::IterativeDevConfig& config,
                                                           const std::string& name) {
  auto client = clients::GetClient();
  if (!client) {
    return Fail("Tessaro Center configuration not found! Run tess init first if only engine name is to be provided");
  }
  config.IsGatewayURL = true;
  config.EngineName = name;
  config.EngineURL = (*client)->GetHost() + "/" + name;
  auto secured = (*client)->IsSecured();
  if (!secured) return Fail(secured.error());
  if (*secured) {
    config.IsSecured = true;
    std::optional<clients::Token> token;
    if (credentialsservice::ExistToken()) {
      auto stored = credentialsservice::GetToken();
      if (!stored) return Fail(stored.error());
      token = std::move(*stored);
    }
    const clients::OAuth2Config oauth = cliutils::GetTessOAuth2Config((*client)->GetHost());
    if (!clients::TokenValid(token ? &*token : nullptr)) {
      if (!credentialsservice::ExistUsernamePassword()) {
        return Fail("username and password are not set yet: use tess init command or tess credentials add command");
      }
      auto pair = credentialsservice::GetUsernamePassword();
      if (!pair) return Fail(pair.error());
      auto fresh = oauth.PasswordCredentialsToken(pair->Username, pair->Password);
      if (!fresh) return Fail(fresh.error());
      token = std::move(*fresh);
    }
    (*client)->SetClient(oauth.Client(*token, clients::DefaultTimeout()));
  }
  (*client)->Host = config.EngineURL;
  return *client;
}

}  // namespace

Status ExecuteEngineUseCommand(const EngineUseOptions& opts, IterativeSession& session, const Args& args) {
  engineservice::IterativeDevConfig config;
  const std::string& target = args.at(0);
  std::shared_ptr<clients::TessClient> client;
  if (!IsRequestURI(target)) {
    auto gateway = GatewayClient(config, target);
    if (!gateway) return Fail(gateway.error());
    client = *gateway;
  } else {
    config.EngineURL = target;
    if (!config.EngineURL.empty() && config.EngineURL.back() == '/') config.EngineURL.pop_back();
    client = NewRuntimeClient(config.EngineURL);
    if (!opts.tokenFlag.empty()) {
      config.IsSecured = true;
      config.AuthToken = opts.tokenFlag;
      clients::Token fixed;
      fixed.AccessToken = opts.tokenFlag;
      fixed.TokenType = "Bearer";
      client->SetClient(clients::NewTokenHttpClient(clients::StaticTokenSource(fixed), clients::DefaultTimeout()));
    }
  }
  session.engineClient = client;
  if (auto s = engineservice::EngineHealthCheck(*client); !s) {
    return Fail(Wrap("Unable to verify Tessaro Runtime:", s.error()));
  }
  if (auto s = engineservice::SaveIterativeDevConfig(config); !s)
    return Fail(Wrap("Unable to save engine URL:", s.error()));
  return Ok();
}

Status ExecuteEngineStatusCommand(IterativeSession& session) {
  auto config = engineservice::GetIterativeDevConfig();
  if (!config) return Fail(config.error());
  Out() << "Checking status for engine: " << (config->EngineName.empty() ? config->EngineURL : config->EngineName)
        << "\n";
  auto state = engineservice::GetEngineStatus(*session.engineClient);
  if (!state) return Fail(Wrap("Unable to get engine status:", state.error()));
  Out() << "Engine state: " << *state << "\n";
  return Ok();
}

Status ExecuteEngineResetCommand(IterativeSession& session) {
  if (auto s = engineservice::ResetEngine(*session.engineClient); !s) {
    return Fail(Wrap("Unable to reset the engine:", s.error()));
  }
  return Ok();
}

namespace {

// One line of at most 65,536 bytes with its line break; a "\r" before the break is dropped.
enum class LineRead { Line, End, TooLong, Failed };

LineRead ReadBoundedLine(std::istream& in, std::string& line) {
  constexpr size_t kMaxLine = 64 * 1024;
  line.clear();
  std::streambuf* buf = in.rdbuf();
  for (;;) {
    int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (in.bad()) return LineRead::Failed;
      return line.empty() ? LineRead::End : LineRead::Line;
    }
    if (c == '\n') break;
    if (line.size() >= kMaxLine) return LineRead::TooLong;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineRead::Line;
}

}  // namespace

Status ExecuteEngineScoreCommand(const EngineScoreOptions& opts, IterativeSession& session) {
  std::ifstream file;
  std::istream* in = &In();
  if (!opts.inputFile.empty()) {
    file.open(opts.inputFile, std::ios::binary);
    if (!file) {
      return Fail(Wrap("An error occurred:", Error{"open " + opts.inputFile + ": " + std::strerror(errno)}));
    }
    in = &file;
  }
  std::string line;
  for (;;) {
    LineRead r = ReadBoundedLine(*in, line);
    if (r == LineRead::End) break;
    if (r == LineRead::TooLong || r == LineRead::Failed) {
      Err() << "reading standard input: " << (r == LineRead::TooLong ? "bufio.Scanner: token too long" : "read error")
            << "\n";
      break;
    }
    if (opts.verboseFlag) Out() << ">>  " << line << "\n";
    auto answer = engineservice::EngineRoundtripScore(*session.engineClient, line);
    if (!answer) return Fail(Wrap("An error occurred:", answer.error()));
    if (opts.verboseFlag)
      Out() << "<<  " << *answer << "\n";
    else
      Out() << *answer << "\n";
    Out() << std::flush;
  }
  return Ok();
}

}  // namespace tess::commands::iterativedev
