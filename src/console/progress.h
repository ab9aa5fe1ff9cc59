#pragma once
// The one-line transfer progress shown on a terminal while a large file goes up or down:
//   Uploading data.bin  3.4 MiB / 10.0 MiB  34%  12.5 MiB/s  0:01 left
// It is drawn straight to the descriptor with "\r" and erase-to-end-of-line, redrawn at most
// ten times a second and erased when the transfer ends, so that what stays on the screen is
// the command's ordinary output. Redirected, or with TESS_PROGRESS=0, nothing is drawn and
// a meter costs one branch per count.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tess::console {

// Transfers up to this size show nothing: they are over before a line would help.
inline constexpr uint64_t kProgressFrom = uint64_t{1} << 20;
inline constexpr std::chrono::milliseconds kProgressRedraw{100};

// "512 B", "1.0 KiB", "3.4 MiB", "1.2 GiB": binary units, one decimal, never "1024.0".
std::string FormatBytes(uint64_t bytes);
// FormatBytes of the rate, then "/s"; "--/s" when not known (NaN, infinite or negative).
std::string FormatRate(double bytes_per_second);
// "0:07", "12:03", "1:02:03", whole seconds rounded up; "--:--" when unknown or 100 hours
// and more.
std::string FormatTimeLeft(double seconds);
// One status line on a terminal, shared by everything that draws on it.
class StatusLine {
 public:
  explicit StatusLine(int fd) : fd_(fd) {}
  // Replaces the line with text, cut to the terminal's width so it never wraps.
  void Draw(std::string_view text);
  // Columns of the terminal; 0 when it does not say.
  size_t Columns() const;
  // Erases the line when one is shown.
  void Erase();
  // While paused (calls nest), the line is erased and Draw shows nothing: others write on
  // the terminal and a redrawn line would tear their text.
  void Pause();
  void Resume();

 private:
  int fd_;
  std::mutex mu_;
  bool shown_ = false;
  int paused_ = 0;
};

// Standard error's line when transfers show progress there: it is a terminal and
// TESS_PROGRESS is not "0" (read once). Null otherwise.
StatusLine* ProgressLine();
// Erases what a transfer left on standard error's line (one that ended early, or one whose
// size was not known); call before printing after a transfer.
void EraseProgress();

// Keeps standard error's progress line away while it lives: for a command that writes a
// line in pieces (dots while a job runs) or streams log lines, which a progress line would
// overwrite or break.
class ProgressPause {
 public:
  ProgressPause();
  ~ProgressPause();
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;
};

// Counts one transfer and draws it on a status line; draws nothing without a line.
class TransferMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // verb: "Uploading"; name: what is transferred, from outside (escaped here), may be empty.
  TransferMeter(StatusLine* line, std::string_view verb, std::string_view name, Clock clock = {});
  // On standard error's progress line (ProgressLine()).
  TransferMeter(std::string_view verb, std::string_view name);
  ~TransferMeter();
  TransferMeter(const TransferMeter&) = delete;
  TransferMeter& operator=(const TransferMeter&) = delete;

  bool shown() const { return line_ != nullptr; }
  // The size when known; 0: not known.
  void SetTotal(uint64_t total) { total_ = total; }
  // Bytes just moved.
  void Add(uint64_t bytes) {
    if (line_ == nullptr) return;
    done_ += bytes;
    Tick();
  }
  // Bytes moved so far and the size (0: not known).
  void Update(uint64_t done, uint64_t total) {
    if (line_ == nullptr) return;
    done_ = done;
    total_ = total;
    Tick();
  }
  // "Uploading data.bin  3.4 MiB / 10.0 MiB  34%  12.5 MiB/s  0:01 left" at this moment;
  // within `columns` (when not 0) by shortening the name, so the figures stay in sight.
  std::string Text(std::chrono::steady_clock::time_point now, size_t columns = 0) const;

 private:
  void Tick();
  std::chrono::steady_clock::time_point Now() const;

  StatusLine* line_;
  std::string verb_;
  std::string name_;  // escaped
  Clock clock_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  bool started_ = false;  // the first bytes moved at start_
  bool drawn_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace tess::console
