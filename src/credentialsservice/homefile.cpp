/*
 * Locates, reads and replaces small files in the home directory. HomeFilePath builds a path on top
 * of HomeDir, and that path can go to ReadWholeFile or ReplaceFile. These two share no state and
 * take no lock, so a caller that reads, changes and writes back must do its own locking.
 */
#include "credentialsservice/homefile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sdk/utils/files.h"

namespace tess::credentialsservice {

Result<std::string> HomeDir() { return sdkutils::UserHomeDir(); }

Result<std::string> HomeFilePath(std::string_view name) {
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  std::string path = *home;
  // A home of "/" gives "/.tess", not "//.tess".
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

Result<std::string> ReadWholeFile(const std::string& path, bool* missing) {
  if (missing != nullptr) *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Copied at once, since later calls may overwrite errno. Only ENOENT counts as missing; a
    // permission error does not.
    int err = errno;
    if (missing != nullptr) *missing = err == ENOENT;
    return Fail(sdkutils::PathError("open", path, err));
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(sdkutils::PathError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Status ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Stays in path's own directory because rename cannot cross file systems: "/h/.tess" gives
  // "/h/..tess.tmp.XXXXXX".
  std::string tmp = dir + "." + base + ".tmp.XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Fail(sdkutils::PathError("open", path, errno));
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(sdkutils::PathError("write", path, err));
  };
  // Set explicitly: the mode must not depend on the umask or on an older file.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename exposes it under path.
  if (::fsync(fd) != 0) return fail(errno);
  int rc = ::close(fd);
  // Keeps fail from closing the descriptor a second time.
  fd = -1;
  if (rc != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return Ok();
}

}  // namespace tess::credentialsservice
