// tess-emulator: a local Tessaro Center platform and model runtime.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "emulator.h"
#include "http_server.h"

namespace tess::emulator {

std::string HelpText() {
  return R"(tess-emulator: a local Tessaro Center platform and model runtime for tess.

Usage: tess-emulator [settings]

Serves on 127.0.0.1 by default. The first two lines printed are
  platform <URL>
  runtime <URL>
so that a script can start it on port 0 and read the chosen ports.

Settings:
  --address ADDR        address to listen on (default 127.0.0.1)
  --port N              platform port: token endpoint, model-manage, mlc-service, and every
                        runtime by engine name under /<engine> (default 8080; 0 picks a free port)
  --runtime-port N      port of the default runtime, engine-1 (default 8093; 0 picks one)
  --secured             require OAuth2 bearer tokens from /gocli/token
  --user NAME:PASSWORD  a user of the secured platform (repeatable; the password is never printed)
  --group NAME          a group every user belongs to (repeatable; default: default, data-science)
  --token-seconds N     lifetime of access tokens (default 3600)
  --tls-cert FILE       serve HTTPS with this certificate chain (PEM) ...
  --tls-key FILE        ... and this private key (PEM)
  --data FILE           keep the state in FILE: loaded at start, saved after every change
  --job-seconds N       time a job takes from CREATED to COMPLETE (default 3; 0: at once)
  --fail-rate P         fraction (0..1) of platform requests that fail with 503 or are delayed
  --fail-delay-ms N     delay of a delayed request (default 1500; 0: every fault is a 503)
  --seed N              seed of the fault injection, for reproducible runs (default 1)
  --threads N           worker threads (default 2)
  --max-connections N   open connections at most (default 2048)
  --max-body-bytes N    largest request body (default 67108864)
  --idle-seconds N      idle connections are closed after this long (default 30)
  --help                print this text

Control: POST /emulator/reset on the platform port returns every state to the start.
)";
}

namespace {

Result<double> Number(const std::string& flag, const std::string& text, double lo, double hi) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= lo && v <= hi))
    return Fail(flag + " needs a number from " + std::to_string(static_cast<long long>(lo)) + " to " +
                std::to_string(static_cast<long long>(hi)) + ", not \"" + text + "\"");
  return v;
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args, bool& help) {
  Options o;
  help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool has_inline = false;
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      has_inline = true;
    }
    auto next = [&]() -> Result<std::string> {
      if (has_inline) return value;
      if (i + 1 >= args.size()) return Fail(a + " needs a value");
      return args[++i];
    };
    auto num = [&](double lo, double hi) -> Result<double> {
      auto v = next();
      if (!v) return Fail(v.error());
      return Number(a, *v, lo, hi);
    };
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--secured") {
      o.secured = true;
    } else if (a == "--address") {
      auto v = next();
      if (!v) return Fail(v.error());
      o.address = *v;
    } else if (a == "--port" || a == "--runtime-port") {
      auto v = num(0, 65535);
      if (!v) return Fail(v.error());
      (a == "--port" ? o.port : o.runtime_port) = static_cast<int>(*v);
    } else if (a == "--user") {
      auto v = next();
      if (!v) return Fail(v.error());
      size_t colon = v->find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == v->size())
        return Fail("--user needs NAME:PASSWORD with both parts non-empty");
      o.users.push_back(User{v->substr(0, colon), v->substr(colon + 1)});
    } else if (a == "--group") {
      auto v = next();
      if (!v) return Fail(v.error());
      static bool first = true;
      if (first) o.groups.clear();
      first = false;
      o.groups.push_back(*v);
    } else if (a == "--token-seconds") {
      auto v = num(1, 1e8);
      if (!v) return Fail(v.error());
      o.token_seconds = static_cast<int>(*v);
    } else if (a == "--tls-cert" || a == "--tls-key") {
      auto v = next();
      if (!v) return Fail(v.error());
      if (!o.tls) o.tls = TlsFiles{};
      (a == "--tls-cert" ? o.tls->cert_file : o.tls->key_file) = *v;
    } else if (a == "--data") {
      auto v = next();
      if (!v) return Fail(v.error());
      o.data_file = *v;
    } else if (a == "--job-seconds") {
      auto v = num(0, 86400);
      if (!v) return Fail(v.error());
      o.job_seconds = *v;
    } else if (a == "--fail-rate") {
      auto v = num(0, 1);
      if (!v) return Fail(v.error());
      o.fail_rate = *v;
    } else if (a == "--fail-delay-ms") {
      auto v = num(0, 60000);
      if (!v) return Fail(v.error());
      o.fail_delay_ms = static_cast<int>(*v);
    } else if (a == "--seed") {
      auto v = num(0, 9e15);
      if (!v) return Fail(v.error());
      o.seed = static_cast<uint64_t>(*v);
    } else if (a == "--threads") {
      auto v = num(1, 64);
      if (!v) return Fail(v.error());
      o.threads = static_cast<int>(*v);
    } else if (a == "--max-connections") {
      auto v = num(1, 100000);
      if (!v) return Fail(v.error());
      o.limits.max_connections = static_cast<size_t>(*v);
    } else if (a == "--max-body-bytes") {
      auto v = num(1024, 1ull << 32);
      if (!v) return Fail(v.error());
      o.limits.max_body_bytes = static_cast<size_t>(*v);
    } else if (a == "--idle-seconds") {
      auto v = num(1, 3600);
      if (!v) return Fail(v.error());
      o.limits.idle_seconds = static_cast<int>(*v);
    } else {
      return Fail("unknown setting \"" + a + "\" (see --help)");
    }
  }
  if (o.secured && o.users.empty()) return Fail("--secured needs at least one --user NAME:PASSWORD");
  if (!o.secured && !o.users.empty()) return Fail("--user is only used with --secured");
  if (o.tls && (o.tls->cert_file.empty() || o.tls->key_file.empty()))
    return Fail("--tls-cert and --tls-key go together");
  return o;
}

}  // namespace tess::emulator

int main(int argc, char** argv) {
  using namespace tess::emulator;
  std::vector<std::string> args(argv + 1, argv + argc);
  bool help = false;
  auto opt = ParseOptions(args, help);
  if (help) {
    std::cout << HelpText();
    return 0;
  }
  if (!opt) {
    std::cerr << "tess-emulator: " << opt.error().message << "\n";
    return 1;
  }
  Network net(opt->limits);
  Emulator emu(*opt, [&net](const std::string& topic, const std::string& text) { net.Publish(topic, text); });
  if (auto s = emu.Load(); !s) {
    std::cerr << "tess-emulator: " << s.error().message << "\n";
    return 1;
  }
  std::string scheme = opt->tls ? "https" : "http";
  auto platform = net.Listen(opt->address, static_cast<uint16_t>(opt->port), opt->tls,
                             Routes{[&emu](const Request& r) { return emu.HandlePlatform(r); },
                                    [&emu](const Request& r) { return emu.HandlePlatformWs(r); }});
  if (!platform) {
    std::cerr << "tess-emulator: " << platform.error().message << "\n";
    return 1;
  }
  auto runtime = net.Listen(opt->address, static_cast<uint16_t>(opt->runtime_port), opt->tls,
                            Routes{[&emu](const Request& r) { return emu.HandleRuntime(r); },
                                   [&emu](const Request& r) { return emu.HandleRuntimeWs(r); }});
  if (!runtime) {
    std::cerr << "tess-emulator: " << runtime.error().message << "\n";
    return 1;
  }
  std::string host = opt->address.find(':') != std::string::npos ? "[" + opt->address + "]" : opt->address;
  std::printf("platform %s://%s:%u\n", scheme.c_str(), host.c_str(), *platform);
  std::printf("runtime %s://%s:%u\n", scheme.c_str(), host.c_str(), *runtime);
  std::printf("tess-emulator: %s platform with %zu user(s); engines engine-1, engine-2 (runtimes at %s://%s:%u/<engine>)%s%s\n",
              opt->secured ? "secured" : "open", opt->users.size(), scheme.c_str(), host.c_str(), *platform,
              opt->data_file.empty() ? "" : "; state in ", opt->data_file.c_str());
  std::fflush(stdout);
  net.Run(opt->threads);
  return 0;
}
