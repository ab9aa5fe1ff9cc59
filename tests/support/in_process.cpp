#include "support/in_process.h"

#include <malloc.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "cli/commands/commands.h"
#include "cli/framework/command.h"
#include "common/io.h"
#include "credentialsservice/credentials.h"
#include "sdk/clients/tess_client.h"
#include "sdk/utils/homefile.h"
#include "support/scoped_env.h"

namespace tess::testsupport {
namespace {

// The working directory of the run, put back afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    if (dir.empty()) return;
    saved_ = std::filesystem::current_path().string();
    if (::chdir(dir.c_str()) != 0) saved_.clear();
  }
  ~ScopedCwd() {
    if (!saved_.empty()) (void)!::chdir(saved_.c_str());
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string saved_;
};

// Environment changes undone in the reverse order, so a name set twice gets its first value back.
class EnvChanges {
 public:
  void Set(const std::string& name, std::optional<std::string> value) {
    changes_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  ~EnvChanges() {
    while (!changes_.empty()) changes_.pop_back();
    ::tzset();
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> changes_;
};

}  // namespace

RunResult RunTessInProcess(const std::vector<std::string>& args, const RunOptions& options) {
  auto root = commands::NewRootCommand(std::make_shared<commands::Context>());
  return RunTreeInProcess(*root, args, options);
}

RunResult RunTreeInProcess(cli::Command& root, const std::vector<std::string>& args, const RunOptions& options) {
  TempDir fresh_home;
  EnvChanges env;
  // The same defaults as a child process gets.
  env.Set("HOME", options.home.empty() ? fresh_home.path() : options.home);
  env.Set("TZ", "UTC");
  for (const char* name : {"DEBUG", "TESS_PROFILE", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "http_proxy",
                           "https_proxy", "no_proxy", "all_proxy"})
    env.Set(name, std::nullopt);
  for (const auto& [name, value] : options.env) env.Set(name, value);
  ::tzset();
  ScopedCwd cwd(options.cwd);

  std::ostringstream out, err;
  std::istringstream in(options.stdin_text.value_or(""));
  RunResult r;
  clients::ResetTessClientForTesting();
  {
    ScopedIO io(IO{&out, &err, &in, -1});
    if (auto profile = sdkutils::ActiveProfile(); !profile) {
      err << "Error: " << profile.error().message << '\n';
      r.status = 1;
    } else {
      credentialsservice::EnsureStore();
      Status status = cli::Execute(root, args);
      r.status = status ? 0 : status.error().exit_status;
    }
    out.flush();
  }
  clients::ResetTessClientForTesting();
  r.out = out.str();
  r.err = err.str();
  // What the run freed goes back to the system: a child forked later counts this process's
  // resident pages in its peak until it execs, and tests bound that peak.
  ::malloc_trim(0);
  return r;
}

}  // namespace tess::testsupport
