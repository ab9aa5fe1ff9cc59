#include "cli/utils/prompts.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <istream>
#include <optional>
#include <ostream>

#include "common/io.h"
#include "console/text.h"

namespace tess::cliutils {
namespace {

// Attempts after read errors (not end of input) before giving up, so a broken stream
// cannot keep the prompt looping.
constexpr int kMaxAttempts = 5;
constexpr const char* kRetryMessage = "Error reading the input. Please enter again.";

enum class ReadResult { Line, Ended, Failed };

ReadResult ReadLine(std::string& line) {
  std::istream& in = In();
  line.clear();
  // A last line without a line feed still counts as an answer.
  if (std::getline(in, line)) return ReadResult::Line;
  if (in.eof() && !in.bad()) return ReadResult::Ended;
  in.clear();
  return ReadResult::Failed;
}

// Echo off for the duration of a read; restored on destruction and on SIGINT, so an
// interrupted password prompt does not leave the terminal silent.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (fd < 0 || !isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    fd_ = fd;
    active_fd = fd;
    active_state = saved_;
    struct sigaction sa {};
    sa.sa_handler = &OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &saved_action_);
    if (tcsetattr(fd, TCSANOW, &quiet) != 0) Restore();
  }
  ~EchoOff() { Restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void Restore() {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    sigaction(SIGINT, &saved_action_, nullptr);
    active_fd = -1;
    fd_ = -1;
  }
  static void OnInterrupt(int sig) {
    if (active_fd >= 0) tcsetattr(active_fd, TCSANOW, &active_state);
    signal(sig, SIG_DFL);
    raise(sig);
  }

  static inline volatile sig_atomic_t active_fd = -1;
  static inline termios active_state{};
  int fd_ = -1;
  termios saved_{};
  struct sigaction saved_action_ {};
};

Result<std::string> Prompt(std::string_view title, bool secret) {
  std::string line;
  for (int attempt = 1;; ++attempt) {
    Out() << title << ": " << std::flush;
    ReadResult r;
    {
      std::optional<EchoOff> quiet;
      if (secret) quiet.emplace(CurrentIO().in_fd);
      r = ReadLine(line);
    }
    if (secret) Out() << '\n' << std::flush;
    if (r == ReadResult::Line) return std::string(console::TrimSpace(line));
    if (r == ReadResult::Ended) return Fail("unable to read input: end of input");
    if (attempt == kMaxAttempts) return Fail("unable to read input: read error");
    Out() << kRetryMessage << '\n';
  }
}

}  // namespace

Result<std::string> ReadInput(std::string_view title) { return Prompt(title, false); }

Result<std::string> ReadSecret(std::string_view title) { return Prompt(title, true); }

}  // namespace tess::cliutils
