#pragma once
// The small files kept in the user's home directory (.tess, .tess_s, .tess_dev): where they
// live, how they are read, and how they are replaced under a lock.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess::sdkutils {

// Home files are a few hundred bytes; anything far larger is not one of ours.
inline constexpr size_t kMaxHomeFileBytes = size_t{1} << 20;

// TESS_PROFILE names a profile: a set of home files of its own (".tess.NAME", ".tess_s.NAME",
// ".tess_dev.NAME"), so that several platforms are kept side by side.
inline constexpr std::string_view kProfileEnv = "TESS_PROFILE";
inline constexpr size_t kMaxProfileNameBytes = 64;

// The profile in force: "" when TESS_PROFILE is unset or empty, else its name, or an error
// when the name is not a valid one (letters, digits, "-", "_"; not a word that the lock and
// temporary files beside a home file end with).
Result<std::string> ActiveProfile();

// Where the home file `name` of the profile in force lives: UserHomeDir() joined with name,
// followed by "." and the profile's name when there is one. The one place that decides it.
Result<std::string> HomeFilePath(std::string_view name);

// Whole content of a regular file of at most `max_bytes`; a FIFO, device or directory is
// refused without waiting on it. `missing` (if given) is set when the file does not exist.
Result<std::string> ReadWholeFile(const std::string& path, bool* missing = nullptr,
                                  size_t max_bytes = kMaxHomeFileBytes);

// An exclusive lock on "<path>.lock", held by every writer of `path`, so that a
// read-modify-write by one run never overwrites what a parallel run has just written.
class HomeFileLock {
 public:
  // Waits up to `wait` for the lock.
  static Result<HomeFileLock> Acquire(const std::string& path,
                                      std::chrono::milliseconds wait = std::chrono::seconds(10));
  HomeFileLock(HomeFileLock&& other) noexcept;
  HomeFileLock& operator=(HomeFileLock&&) = delete;
  HomeFileLock(const HomeFileLock&) = delete;
  ~HomeFileLock();

  const std::string& path() const { return path_; }

 private:
  HomeFileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// How the new file's permissions are chosen.
enum class FileMode {
  Exactly,       // `mode`, whatever an older file had
  KeepNarrower,  // an existing file's own bits where they are narrower than `mode`
};

// Writes data to a temporary file beside the locked path and renames it over the path, so a
// crash or a full disk never leaves a half-written file. Temporary files that interrupted
// writes left behind are removed first.
Status ReplaceFile(const HomeFileLock& held, std::string_view data, mode_t mode, FileMode rule = FileMode::Exactly);
// The same for a writer that does not read the file first: takes the lock itself.
Status ReplaceFile(const std::string& path, std::string_view data, mode_t mode, FileMode rule = FileMode::Exactly);

// Creates the file with data only when no file exists at that moment; false when one does.
Result<bool> CreateFileIfMissing(const HomeFileLock& held, std::string_view data, mode_t mode);

}  // namespace tess::sdkutils
