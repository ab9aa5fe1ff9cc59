/*
 * Runs the emulator binary as a child process and gives tests the means to talk to it over HTTP or
 * a bare socket. A long-lived instance learns its addresses from the first lines the child prints,
 * then keeps the pid and the output pipe until it is stopped or killed. A run meant to end by
 * itself uses the same spawning code but reads standard error and waits for the exit.
 */
#include "e2e/emulator_process.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tess::e2e {

namespace {

// Returns the pid, or -1 on failure. On success the caller owns both read ends.
pid_t Spawn(const std::vector<std::string>& args, int& out_fd, int& err_fd) {
  int out[2], err[2];
  // The copies dup2 makes on 1 and 2 lack the close-on-exec flag, so they survive execv while the
  // original pipe ends close.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    std::vector<char*> argv;
    std::string bin = TESS_EMULATOR_BINARY;
    argv.push_back(bin.data());
    // argv points into these strings, so copy must not change once the pointers are taken.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // _exit skips the exit handlers and buffered output inherited from the parent. A failed exec
    // thus shows up as status 127.
    _exit(127);
  }
  // While the parent held a write end, read would never report end of file after the child's
  // death.
  close(out[1]);
  close(err[1]);
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

// Reads from fd until `lines` line breaks have arrived or the time is up.
std::string ReadLines(int fd, int lines, int timeout_ms) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::count(text.begin(), text.end(), '\n') < lines) {
    // Recomputed on each pass, so output trickling in cannot stretch the deadline.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<std::string*>(user);
  // Returning less than was offered makes curl fail the transfer. The test precedes the append, so
  // a body can pass 64 MiB by one chunk.
  if (s->size() > (64u << 20)) return 0;
  s->append(data, size * n);
  return size * n;
}

}  // namespace

EmulatorProcess::EmulatorProcess(std::vector<std::string> args) {
  // Port 0 lets the system choose free ports; the real ones are read back from the output.
  args.insert(args.begin(), {"--port", "0", "--runtime-port", "0"});
  int err_fd = -1;
  pid_ = Spawn(args, out_fd_, err_fd);
  if (pid_ < 0) return;
  close(err_fd);
  output_ = ReadLines(out_fd_, 2, 10000);
  size_t a = output_.find("platform ");
  size_t b = output_.find("runtime ");
  // For "platform P\nruntime R\n", b is 11: platform_ takes 10 - 9 = 1 character and runtime_ 20 -
  // 11 - 8 = 1.
  if (a == 0 && b != std::string::npos) {
    platform_ = output_.substr(9, output_.find('\n') - 9);
    runtime_ = output_.substr(b + 8, output_.find('\n', b) - b - 8);
  }
}

EmulatorProcess::~EmulatorProcess() { Stop(); }

namespace {

// The wait status of PID once it has exited; killed when it is still running after 5 s.
int WaitForExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  return status;
}

}  // namespace

// Returns the exit code, or 128 plus the signal number, so SIGKILL gives 137; -1 if nothing is
// running.
int EmulatorProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = WaitForExit(pid_);
  // Makes a second Stop, a Kill or the destructor do nothing, rather than signal a pid that may
  // have been reused.
  pid_ = -1;
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void EmulatorProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

ExitResult RunEmulatorToExit(const std::vector<std::string>& args) {
  int out_fd = -1, err_fd = -1;
  pid_t pid = Spawn(args, out_fd, err_fd);
  ExitResult r;
  if (pid < 0) return r;
  // Returns early at end of file, so a silent exit does not cost the full ten seconds.
  r.err = ReadLines(err_fd, 1, 10000);
  int status = WaitForExit(pid);
  close(out_fd);
  close(err_fd);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

HttpAnswer Http(const std::string& method, const std::string& url, const std::string& body,
                const std::vector<std::string>& headers, const std::string& ca_file) {
  HttpAnswer a;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  // These methods send a length of 0 even without a body. Curl does not copy the data, so body
  // must outlive the transfer.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_slist* list = nullptr;
  for (auto& h : headers) list = curl_slist_append(list, h.c_str());
  // An empty value removes the header, which could otherwise make curl pause before sending a
  // larger body.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK)
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  else
    a.error = curl_easy_strerror(rc);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return a;
}

// Only the port is used, the host being always loopback; stoi stops at a slash, so ":8080/x" gives
// 8080. The caller closes the descriptor.
int ConnectTo(const std::string& url) {
  int port = std::stoi(url.substr(url.rfind(':') + 1));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tess::e2e
