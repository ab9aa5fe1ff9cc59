/*
 * Formats transfer figures and keeps one redrawn status line on a terminal. A TransferMeter takes
 * byte counts, and Tick decides whether to draw; Text then builds the line and StatusLine cuts it
 * to the width and writes it. Meters and pauses on standard error share the StatusLine from
 * ProgressLine, whose mutex guards its shown and paused state. A meter has no lock of its own, so
 * its calls must not overlap.
 */
#include "console/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/terminal_text.h"
#include "console/text.h"

namespace tess::console {
namespace {

// Repeats until everything is out, since write may take only part of s or be interrupted by a
// signal.
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a line that cannot be drawn is not worth failing a transfer for
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// The longest start of text (whole characters; text is valid UTF-8) within cols columns.
std::string_view CutToColumns(std::string_view text, size_t cols) {
  size_t used = 0, pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                              static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    // An undecodable byte counts as one column, so the loop moves on. Zero-width marks always fit
    // and stay with their base character.
    if (n <= 0) n = 1;
    size_t w = cp < 0 ? 1 : static_cast<size_t>(utf8proc_charwidth(cp));
    if (used + w > cols) break;
    used += w;
    pos += static_cast<size_t>(n);
  }
  return text.substr(0, pos);
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Tenths of the unit, rounded; a value that rounds to 1024.0 moves up a unit.
  size_t unit = 0;
  long double scaled = static_cast<long double>(bytes) / 1024;
  // 1048575 bytes are 1023.999 KiB, which rounds to 10240 tenths, so the value becomes 1.0 MiB.
  while (std::llroundl(scaled * 10) >= 10240 && unit + 1 < std::size(kUnits)) {
    scaled /= 1024;
    ++unit;
  }
  long long tenths = std::llroundl(scaled * 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

std::string FormatRate(double bytes_per_second) {
  if (!std::isfinite(bytes_per_second) || bytes_per_second < 0) return "--/s";
  return FormatBytes(static_cast<uint64_t>(bytes_per_second)) + "/s";
}

std::string FormatTimeLeft(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 100.0 * 3600) return "--:--";
  // Rounding up before the split lets the carry through: 59.5 becomes 60 and prints 1:00.
  auto total = static_cast<long long>(std::ceil(seconds));
  long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  char out[32];
  const int n = h > 0 ? std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", h, m, s)
                      : std::snprintf(out, sizeof out, "%lld:%02lld", m, s);
  return std::string(out, static_cast<size_t>(n));
}

size_t StatusLine::Columns() const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

void StatusLine::Draw(std::string_view text) {
  size_t cols = Columns();
  // The last column stays free: some terminals wrap as soon as it is written.
  if (cols > 1) text = CutToColumns(text, cols - 1);
  std::string out;
  out.reserve(text.size() + 4);
  out += "\r";
  out += text;
  out += "\x1b[K";
  std::lock_guard lock(mu_);
  // Tested under the lock, so no draw can land between Pause returning and Resume.
  if (paused_ > 0) return;
  WriteAll(fd_, out);
  shown_ = true;
}

void StatusLine::Pause() {
  std::lock_guard lock(mu_);
  // Only the outermost pause erases; nested ones find the line gone already. Resume does not
  // redraw, the next Draw does.
  if (paused_++ == 0 && shown_) {
    WriteAll(fd_, "\r\x1b[K");
    shown_ = false;
  }
}

void StatusLine::Resume() {
  std::lock_guard lock(mu_);
  if (paused_ > 0) --paused_;
}

void StatusLine::Erase() {
  std::lock_guard lock(mu_);
  if (!shown_) return;
  WriteAll(fd_, "\r\x1b[K");
  shown_ = false;
}

StatusLine* ProgressLine() {
  // The static initialiser runs once, so the choice, null included, holds for the whole process
  // and a ProgressPause ends on the line it began with.
  static StatusLine* line = []() -> StatusLine* {
    const char* v = std::getenv("TESS_PROGRESS");
    if (v != nullptr && std::strcmp(v, "0") == 0) return nullptr;
    if (::isatty(2) != 1) return nullptr;
    return new StatusLine(2);  // never freed: a transfer may still end during exit
  }();
  return line;
}

void EraseProgress() {
  if (StatusLine* line = ProgressLine()) line->Erase();
}

ProgressPause::ProgressPause() {
  if (StatusLine* line = ProgressLine()) line->Pause();
}

ProgressPause::~ProgressPause() {
  if (StatusLine* line = ProgressLine()) line->Resume();
}

TransferMeter::TransferMeter(StatusLine* line, std::string_view verb, std::string_view name, Clock clock)
    : line_(line), clock_(std::move(clock)) {
  // Without a line the texts stay empty; Add and Update return before Tick, which therefore uses
  // line_ unchecked.
  if (line_ == nullptr) return;
  verb_ = std::string(verb);
  name_ = EscapeControlsInLine(name);
}

TransferMeter::TransferMeter(std::string_view verb, std::string_view name)
    : TransferMeter(ProgressLine(), verb, name) {}

TransferMeter::~TransferMeter() {
  // drawn_ implies a line. A transfer of unknown size never sets finished_, so its line goes here.
  if (drawn_ && !finished_) line_->Erase();
}

std::chrono::steady_clock::time_point TransferMeter::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::string TransferMeter::Text(std::chrono::steady_clock::time_point now, size_t columns) const {
  double seconds = started_ ? std::chrono::duration<double>(now - start_).count() : 0;
  // The first piece is counted the moment it leaves: over a shorter time the rate says little.
  const double shortest = std::chrono::duration<double>(kProgressRedraw).count();
  // NAN travels on through FormatRate and FormatTimeLeft, which show it as dashes.
  double rate = seconds >= shortest ? static_cast<double>(done_) / seconds : NAN;
  std::string out = "  ";
  out += FormatBytes(done_);
  if (total_ > 0) {
    uint64_t percent = done_ >= total_ ? 100 : static_cast<uint64_t>(static_cast<long double>(done_) * 100 / total_);
    out += " / " + FormatBytes(total_) + "  " + std::to_string(percent) + "%";
  }
  out += "  " + FormatRate(rate);
  if (total_ > 0) {
    double left = done_ >= total_ ? 0 : static_cast<double>(total_ - done_) / rate;
    out += "  " + FormatTimeLeft(left) + " left";
  }
  std::string name = name_;
  if (columns > 0 && !name.empty()) {
    // One column stays free (see Draw); "..." marks a shortened name.
    size_t fixed = DisplayWidth(verb_) + 1 + DisplayWidth(out) + 1;
    // With fixed 51, columns 60 and a name 20 wide, room is 60 - 51 - 3 = 6: six columns of name
    // plus the dots leave one column free. With no room the name is dropped.
    if (fixed + DisplayWidth(name) > columns) {
      size_t room = columns > fixed + 3 ? columns - fixed - 3 : 0;
      name = room == 0 ? std::string() : std::string(CutToColumns(name, room)) + "...";
    }
  }
  return name.empty() ? verb_ + out : verb_ + " " + name + out;
}

void TransferMeter::Tick() {
  if (finished_) return;
  if (total_ > 0 && done_ >= total_) {
    // Done: the line goes, whatever follows (the answer, the next transfer) starts clean.
    finished_ = true;
    if (drawn_) line_->Erase();
    return;
  }
  // The clock starts at the first bytes, even below the display threshold, so the rate covers the
  // whole transfer but not the wait before it.
  if (!started_ && done_ > 0) {
    started_ = true;
    start_ = Now();
  }
  // A known size decides at once; an unknown one shows nothing until more than 1 MiB has moved.
  if (total_ > 0 ? total_ <= kProgressFrom : done_ <= kProgressFrom) return;
  auto now = Now();
  // The first draw skips the interval test, as last_draw_ holds no real time yet.
  if (drawn_ && now - last_draw_ < kProgressRedraw) return;
  last_draw_ = now;
  drawn_ = true;
  line_->Draw(Text(now, line_->Columns()));
}

}  // namespace tess::console
