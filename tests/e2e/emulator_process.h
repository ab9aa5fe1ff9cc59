#pragma once
// Starts build/tess-emulator on free loopback ports for one test and stops it afterwards;
// a tiny HTTP helper talks to it directly.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tess::e2e {

class EmulatorProcess {
 public:
  // Adds --port 0 --runtime-port 0 and waits for the two address lines.
  explicit EmulatorProcess(std::vector<std::string> args);
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  bool ok() const { return !platform_.empty() && !runtime_.empty(); }
  const std::string& platform() const { return platform_; }
  const std::string& runtime() const { return runtime_; }
  const std::string& output() const { return output_; }  // what it printed before the addresses
  // Stops it (SIGTERM) and returns its exit status.
  int Stop();
  // Ends it at once (SIGKILL), as a crash would.
  void Kill();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string platform_, runtime_, output_;
};

// Runs the emulator to completion (for start-up failures) and returns status and stderr.
struct ExitResult {
  int status = -1;
  std::string err;
};
ExitResult RunEmulatorToExit(const std::vector<std::string>& args);

struct HttpAnswer {
  long status = 0;  // 0: transport failure
  std::string body;
  std::string error;
};
// A plain TCP connection to the loopback port of url; -1 on failure.
int ConnectTo(const std::string& url);

HttpAnswer Http(const std::string& method, const std::string& url, const std::string& body = "",
                const std::vector<std::string>& headers = {}, const std::string& ca_file = "");

}  // namespace tess::e2e
