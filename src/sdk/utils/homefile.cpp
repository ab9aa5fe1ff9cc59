/*
 * Stores files in the home directory, one set per profile, and replaces them whole. A writer first
 * locks a file beside the target and passes that HomeFileLock on; under it, leftovers of killed
 * writes are removed, the data goes to a synced temporary file, and a rename or hard link gives it
 * the final name. ReadWholeFile takes no lock, since a rename shows a reader either the old file
 * or the new one. The lock is advisory and binds just the programs that take it.
 */
#include "sdk/utils/homefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "sdk/utils/files.h"

namespace tess::sdkutils {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The directory keeps its slash, so the halves joined give path again: "/h/.tess" splits into
// "/h/" and ".tess". A bare name has an empty directory.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The temporary file sits beside the target because rename and link cannot cross file systems.
// "/h/.tess" gives "/h/..tess.tmp."; RemoveStaleTemporaries builds the same prefix and must be
// changed together with this.
std::string TempPrefix(const std::string& path) {
  auto [dir, base] = SplitPath(path);
  return dir + "." + base + ".tmp.";
}

// Temporary files of writes that were killed midway. Only called with the lock held, so no
// other writer's file can be among them.
void RemoveStaleTemporaries(const std::string& path) {
  auto [dir, base] = SplitPath(path);
  const std::string prefix = "." + base + ".tmp.";
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // The clean-up is best effort: an unreadable directory or a failed unlink does not stop the
  // write that follows.
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Writes data to a new temporary file beside path, synced; returns its name.
Result<std::string> WriteTemporary(const std::string& path, std::string_view data, mode_t mode) {
  // A file the reader would refuse is not written at all, so neither it nor the temporary
  // file of a killed write can grow past the bound.
  if (data.size() > kMaxHomeFileBytes)
    return Fail(path + ": not written: " + std::to_string(data.size()) + " bytes is more than a home file may hold (" +
                std::to_string(kMaxHomeFileBytes >> 20) + " MiB)");
  std::string tmp = TempPrefix(path) + "XXXXXX";
  // mkstemp creates a file that did not exist and overwrites the six X in place, so tmp then holds
  // the real name.
  Fd f{::mkstemp(tmp.data())};
  if (f.fd < 0) return Fail(PathError("open", path, errno));
  // Takes the error number as an argument, before unlink can change errno.
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return Fail(PathError("write", path, err));
  };
  // Set explicitly: the mode must not depend on the umask.
  if (::fchmod(f.fd, mode) != 0) return fail(errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // write may accept just part of the data; the next round goes on from here.
    done += static_cast<size_t>(n);
  }
  // Must come before the caller's rename or link, or a crash could leave the final name on a file
  // whose data had not reached the disk.
  if (::fsync(f.fd) != 0) return fail(errno);
  int rc = ::close(f.fd);
  // Cleared before rc is tested, so the destructor cannot close the number a second time after
  // another thread has reused it.
  f.fd = -1;
  if (rc != 0) return fail(errno);
  return tmp;
}

}  // namespace

Result<std::string> ActiveProfile() {
  const char* value = ::getenv(std::string(kProfileEnv).c_str());
  // Unset and empty both mean no profile, which is not an error.
  if (value == nullptr || *value == '\0') return std::string();
  std::string name = value;
  const bool valid = name.size() <= kMaxProfileNameBytes && std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '_';
                     });
  // Made for the error message: one byte beyond the limit is enough to show that a name is too
  // long, and control or non-ASCII bytes turn into "?" so as not to upset a terminal.
  std::string shown = name.substr(0, kMaxProfileNameBytes + 1);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  if (!valid)
    return Fail("invalid TESS_PROFILE \"" + shown +
                "\": a profile name has at most 64 letters, digits, \"-\" or \"_\"");
  // ".tess.lock" is the lock of ".tess", and the temporary files of ".tess.tmp" would be taken
  // for stale ones of ".tess".
  if (name == "lock" || name == "tmp")
    return Fail("invalid TESS_PROFILE \"" + name + "\": \"lock\" and \"tmp\" name the files beside the home files");
  return name;
}

Result<std::string> HomeFilePath(std::string_view name) {
  auto profile = ActiveProfile();
  if (!profile) return Fail(profile.error());
  auto home = UserHomeDir();
  if (!home) return Fail(home.error());
  std::string path = *home;
  // UserHomeDir does not succeed with an empty string, so back() is valid. Home "/h", name ".tess"
  // and profile "work" give "/h/.tess.work".
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  if (!profile->empty()) path += "." + *profile;
  return path;
}

Result<std::string> ReadWholeFile(const std::string& path, bool* missing, size_t max_bytes) {
  if (missing != nullptr) *missing = false;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) {
    int err = errno;
    // Set for ENOENT alone, so a caller can tell a file not yet created from one that exists but
    // cannot be opened.
    if (missing != nullptr) *missing = err == ENOENT;
    return Fail(PathError("open", path, err));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail("read " + path + ": not a regular file");
  if (static_cast<uint64_t>(st.st_size) > max_bytes)
    return Fail("read " + path + ": file is larger than " + std::to_string(max_bytes) + " bytes");
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (data.size() + static_cast<size_t>(n) > max_bytes)
      return Fail("read " + path + ": file is larger than " + std::to_string(max_bytes) + " bytes");
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Locks a separate file because ReplaceFile puts a new file under path, and a lock on the old one
// would not stop the next writer. The lock file is left in place on release. O_NOFOLLOW refuses a
// symbolic link under its name.
Result<HomeFileLock> HomeFileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  const std::string lock_path = path + ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return Fail(PathError("open", lock_path, errno));
  // Owns the descriptor from here on, so the failing returns below close it.
  HomeFileLock lock(path, fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  // flock has no timeout, so it is tried without blocking, with pauses of 1, 2, 4, 8, 16 and then
  // 20 ms. A wait of zero still gets one attempt, and the last pause may run slightly past the
  // deadline.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Fail(PathError("lock", lock_path, errno));
    if (std::chrono::steady_clock::now() >= deadline)
      return Fail("lock " + lock_path + ": another tess run holds it; try again");
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return lock;
}

HomeFileLock::HomeFileLock(HomeFileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

HomeFileLock::~HomeFileLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

Status ReplaceFile(const HomeFileLock& held, std::string_view data, mode_t mode, FileMode rule) {
  const std::string& path = held.path();
  if (rule == FileMode::KeepNarrower) {
    struct stat st {};
    // Keeps just the bits both modes have: asking for 0644 over a 0600 file gives 0600. If path is
    // missing or not a regular file, mode stays as asked.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode &= st.st_mode & 07777;
  }
  RemoveStaleTemporaries(path);
  auto tmp = WriteTemporary(path, data, mode);
  if (!tmp) return Fail(tmp.error());
  // Swaps the name in one step; if it fails, the old file is still there untouched.
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->c_str());
    return Fail(PathError("write", path, err));
  }
  return Ok();
}

// Holds the lock for this one write. To read, change and write back, hold a HomeFileLock
// throughout and use the other overload; calling this one while holding it would wait for the
// caller's own lock and fail.
Status ReplaceFile(const std::string& path, std::string_view data, mode_t mode, FileMode rule) {
  auto lock = HomeFileLock::Acquire(path);
  if (!lock) return Fail(lock.error());
  return ReplaceFile(*lock, data, mode, rule);
}

// Gives true when data now stands under path and false when the name was taken, in which case the
// existing file is left alone.
Result<bool> CreateFileIfMissing(const HomeFileLock& held, std::string_view data, mode_t mode) {
  const std::string& path = held.path();
  RemoveStaleTemporaries(path);
  auto tmp = WriteTemporary(path, data, mode);
  if (!tmp) return Fail(tmp.error());
  // link() never replaces an existing name, whoever wrote it.
  int rc = ::link(tmp->c_str(), path.c_str());
  // Saved now, because the unlink further down may change errno.
  int err = errno;
  if (rc != 0 && (err == EPERM || err == EOPNOTSUPP)) {
    // No hard links on this file system: the lock is all there is.
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link counts as existing, as it does
    // for link().
    if (::lstat(path.c_str(), &st) == 0) {
      ::unlink(tmp->c_str());
      return false;
    }
    rc = ::rename(tmp->c_str(), path.c_str());
    err = errno;
  }
  ::unlink(tmp->c_str());
  // The temporary name is gone by now: after link it was a second name for the same file, and
  // after a rename the unlink found nothing.
  if (rc == 0) return true;
  if (err == EEXIST) return false;
  return Fail(PathError("write", path, err));
}

}  // namespace tess::sdkutils
