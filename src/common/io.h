#pragma once
// The process's standard streams, reachable through one place so that tests can run code
// in-process and capture what it printed.
#include <iosfwd>

namespace tess {

struct IO {
  std::ostream* out;
  std::ostream* err;
  std::istream* in;
  int in_fd;  // descriptor behind `in`, for terminal checks and echo control; -1 if none
};

IO& CurrentIO();
inline std::ostream& Out() { return *CurrentIO().out; }
inline std::ostream& Err() { return *CurrentIO().err; }
inline std::istream& In() { return *CurrentIO().in; }

// Replaces the streams until the returned guard is destroyed.
class ScopedIO {
 public:
  explicit ScopedIO(IO io);
  ~ScopedIO();
  ScopedIO(const ScopedIO&) = delete;
  ScopedIO& operator=(const ScopedIO&) = delete;

 private:
  IO saved_;
};

}  // namespace tess
