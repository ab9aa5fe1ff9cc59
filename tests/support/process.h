#pragma once
// Runs the built `tess` binary as a child process, the way a user would, and captures what
// it printed.
//
//   RunResult r = RunTess({"model", "ls"});                  // fresh temporary HOME, TZ=UTC
//   RunOptions o; o.home = dir.path(); o.stdin_text = "alice\n"; o.env["DEBUG"] = "1";
//   RunResult r2 = RunTess({"credentials", "add"}, o);
//   EXPECT_EQ(r2.status, 0) << r2.err;
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace tess::testsupport {

// A signal sent to the child once its standard output holds the given text (and then the
// delay has passed).
struct SignalStep {
  std::string after_output;
  int signal = 0;
  std::chrono::milliseconds delay{0};
};

struct RunOptions {
  // Environment changes on top of the test's own environment: a value sets the variable,
  // nullopt removes it. Applied after the defaults (HOME, TZ=UTC, DEBUG and proxies unset).
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> stdin_text;  // absent: standard input is /dev/null
  std::string home;                       // empty: a fresh temporary HOME for this run only
  std::string cwd;                        // empty: the test's working directory
  int timeout_seconds = 30;               // the child is killed after this long
  std::string binary;                     // empty: the tess binary of this build
  uint64_t memory_limit_bytes = 0;        // address-space cap of the child; 0: none
  std::vector<SignalStep> signals;        // sent in order, each once
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;         // exit status; 128 + signal number when ended by a signal
  bool timed_out = false;  // killed because the time limit passed
  long max_rss_kb = 0;     // the child's peak resident memory
};

RunResult RunTess(const std::vector<std::string>& args, const RunOptions& options = {});
// Path of the tess binary of this build.
std::string TessBinary();
// Runs tess with its standard output and error on a pseudo-terminal (through script(1));
// `out` holds what the terminal received, with the terminal's "\r\n" line ends. A stream
// given a file name (relative to the working directory) goes to that file instead.
RunResult RunTessOnTerminal(const std::vector<std::string>& args, RunOptions options = {},
                            const std::string& stdout_file = "", const std::string& stderr_file = "");

// A file the build wrote beside the tess binary ("docs/tess.1").
std::string BuildTreeFile(const std::string& name);

// Writes content to path (creating or replacing the file); false on failure.
bool WriteFile(const std::string& path, const std::string& content);
// The whole file; nullopt when it cannot be opened.
std::optional<std::string> ReadFile(const std::string& path);
// The whole file, or "" when it cannot be opened.
inline std::string ReadAll(const std::string& path) { return ReadFile(path).value_or(""); }

}  // namespace tess::testsupport
