/*
 * Runs the built binary as a child process and collects its output, exit status and peak memory.
 * RunTess prepares arguments and environment, forks, then drives a single poll loop that feeds
 * stdin, drains stdout and stderr and sends the scripted signals. The loop ends when both output
 * pipes reach end of file or the deadline passes, and only then is the child reaped.
 * RunTessOnTerminal takes the same path with script(1) as the binary, so the command sees a
 * terminal.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

extern char** environ;

namespace tess::testsupport {
namespace {

// Resetting to -1 makes a second close harmless, so cleanup paths can close every descriptor
// regardless of how far setup got.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> ChildEnvironment(const std::string& home, const RunOptions& options) {
  // Later layers win: inherited values, then the defaults, then options.env. A name left at
  // nullopt is omitted from the result, so a test can still set HTTP_PROXY itself.
  std::map<std::string, std::optional<std::string>> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["HOME"] = home;
  env["TZ"] = "UTC";
  // A developer's own debugging or proxy settings must not leak into what tests see.
  for (const char* name : {"DEBUG", "TESS_PROFILE", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "http_proxy",
                           "https_proxy", "no_proxy", "all_proxy"}) {
    env[name] = std::nullopt;
  }
  for (auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> out;
  for (auto& [name, value] : env) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

}  // namespace

std::string BuildTreeFile(const std::string& name) {
  const std::string binary = TESS_BINARY;
  // With no slash, rfind gives npos and adding 1 wraps to 0, leaving just the name.
  return binary.substr(0, binary.rfind('/') + 1) + name;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  // Flushing first lets a failed write show up in the result, as a failed open does.
  return static_cast<bool>(f.flush());
}

std::string TessBinary() { return TESS_BINARY; }

RunResult RunTess(const std::vector<std::string>& args, const RunOptions& options) {
  // Writing to a child that has already exited must not end the test process.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  RunResult result;
  // Held at function scope so that the directory object outlives the child.
  std::optional<TempDir> own_home;
  std::string home = options.home;
  if (home.empty()) {
    own_home.emplace();
    home = own_home->path();
  }

  // Everything the child needs is prepared before fork: after it only async-signal-safe
  // calls are allowed (the test process may run server threads).
  const std::string binary = options.binary.empty() ? TessBinary() : options.binary;
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_s, which must not change from here until the exec.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = ChildEnvironment(home, options);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // Close-on-exec keeps stray pipe ends out of exec'd children, where an open write end would hold
  // back end of file; dup2 clears the flag on the copies the child needs.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (options.stdin_text && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    result.err = "pipe failed";
    for (int* p : {in_pipe, out_pipe, err_pipe}) CloseFd(p[0]), CloseFd(p[1]);
    return result;
  }
  int devnull = options.stdin_text ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = ::fork();
  if (pid == 0) {
    int in_fd = options.stdin_text ? in_pipe[0] : devnull;
    if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) _exit(127);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.memory_limit_bytes != 0) {
      rlimit cap{options.memory_limit_bytes, options.memory_limit_bytes};
      if (::setrlimit(RLIMIT_AS, &cap) != 0) _exit(127);
    }
    // The signal mask survives exec, so one inherited from a test thread could block the signals a
    // step sends.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);  // ignored dispositions would survive exec
    ::execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its copies of the write ends, or its reads would never see end of file.
  CloseFd(in_pipe[0]);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  CloseFd(devnull);
  if (pid < 0) {
    result.err = "fork failed";
    for (int* p : {in_pipe, out_pipe, err_pipe}) CloseFd(p[0]), CloseFd(p[1]);
    return result;
  }

  std::string_view pending = options.stdin_text ? std::string_view(*options.stdin_text) : std::string_view();
  // A blocking write could deadlock: the child stalls on a full stdout pipe while the parent
  // stalls on stdin.
  if (in_pipe[1] >= 0) {
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    if (pending.empty()) CloseFd(in_pipe[1]);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  char buf[65536];
  size_t next_signal = 0;
  std::optional<std::chrono::steady_clock::time_point> signal_due;  // of the next step, once its text is seen
  while (out_pipe[0] >= 0 || err_pipe[0] >= 0) {
    const auto now = std::chrono::steady_clock::now();
    // Steps run strictly in order. The delay counts from when the loop first finds the text in the
    // accumulated stdout: found at 100 ms with a 50 ms delay, the signal is due at 150 ms.
    while (next_signal < options.signals.size()) {
      const SignalStep& step = options.signals[next_signal];
      if (!signal_due) {
        if (result.out.find(step.after_output) == std::string::npos) break;
        signal_due = now + step.delay;
      }
      if (now < *signal_due) break;
      ::kill(pid, step.signal);
      ++next_signal;
      signal_due.reset();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (signal_due) {
      // Rounded up, since 0.4 ms truncated to 0 would make poll spin until the step is due.
      left = std::min(left, std::chrono::ceil<std::chrono::milliseconds>(*signal_due - now));
    }
    // poll skips negative descriptors, so closed pipes need no special case.
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    int n = ::poll(fds, 3, int(left.count()));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int& fd = i == 0 ? out_pipe[0] : err_pipe[0];
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buf, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        CloseFd(fd);
      }
    }
    if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
      ssize_t put = ::write(in_pipe[1], pending.data(), pending.size());
      if (put > 0) pending.remove_prefix(size_t(put));
      // A child that stops reading gives EPIPE, which just ends the feeding; EAGAIN keeps the rest
      // for the next round.
      if (pending.empty() || (put < 0 && errno != EAGAIN && errno != EINTR)) CloseFd(in_pipe[1]);
    }
  }
  for (int* fd : {&in_pipe[1], &out_pipe[0], &err_pipe[0]}) CloseFd(*fd);

  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // The shell's convention: a child killed by SIGKILL (9) reports 137.
    result.status = 128 + WTERMSIG(wstatus);
  }
  return result;
}

RunResult RunTessOnTerminal(const std::vector<std::string>& args, RunOptions options, const std::string& stdout_file,
                            const std::string& stderr_file) {
  // Each word single-quoted for the shell that script(1) starts.
  auto quoted = [](const std::string& word) {
    std::string q = "'";
    // A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string command = "exec " + quoted(TessBinary());
  for (const auto& a : args) command += " " + quoted(a);
  if (!stdout_file.empty()) command += " >" + quoted(stdout_file);
  if (!stderr_file.empty()) command += " 2>" + quoted(stderr_file);
  options.binary = "/usr/bin/script";
  options.env["SHELL"] = "/bin/sh";
  // With -e, script returns the command's own exit status; the typescript goes to /dev/null
  // because the output is already captured from stdout.
  return RunTess({"-q", "-e", "-c", command, "/dev/null"}, options);
}

}  // namespace tess::testsupport
