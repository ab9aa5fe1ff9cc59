/*
 * Makes user-given paths absolute and reads local files through descriptors that close themselves.
 * ExpandPath substitutes variables, then the home directory, then the current directory, and ends
 * with CleanPath. LocalInput holds a descriptor already checked to be a regular file; ReadAll and
 * LocalInputBuf both read from it and share its file offset, so one continues where the other
 * stopped. GetLocalFileInfo opens the path in the same way but without that check, which lets it
 * describe directories as well.
 */
#include "sdk/utils/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ios>
#include <utility>
#include <vector>

namespace tess::sdkutils {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Makes one pass from left to right and does not scan inserted values again, so a "$" inside a
// variable's value stays literal. With HOME=/h, "${HOME}/a" gives "/h/a". A digit may start a
// name: "$5" looks up the variable "5".
std::string ExpandEnv(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '$') {
      out.push_back(s[i++]);
      continue;
    }
    const bool braced = i + 1 < s.size() && s[i + 1] == '{';
    size_t start = i + (braced ? 2 : 1);
    size_t end = start;
    while (end < s.size() && IsNameChar(s[end])) ++end;
    // Covers an empty name and a brace not closed right after the name: "$-", "${A" and "${A-b}"
    // all come out unchanged, as the characters after the dollar sign are then copied one by one.
    if (end == start || (braced && (end >= s.size() || s[end] != '}'))) {
      out.push_back('$');  // not a reference: the dollar sign stays
      ++i;
      continue;
    }
    std::string name(s.substr(start, end - start));
    if (const char* value = std::getenv(name.c_str())) out.append(value);
    i = braced ? end + 1 : end;
  }
  return out;
}

Result<std::string> CurrentDir() {
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    // ERANGE means just that the path did not fit, so the buffer doubles, from 4096 to 8192 and
    // on; other errors end the loop.
    if (errno != ERANGE) return Fail(std::string("getwd: ") + std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}


// Opens the expanded path for reading; on expansion failure, the empty path's open error.
struct OpenedFile {
  int fd = -1;
  std::string path;
  ~OpenedFile() {
    if (fd >= 0) close(fd);
  }
};

// O_NONBLOCK: a FIFO without a writer must not hold the open; O_NOCTTY: a terminal named
// by mistake must not become the controlling one.
int OpenForReading(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status OpenExpanded(std::string_view path, OpenedFile& file) {
  auto expanded = ExpandPath(path);
  file.path = expanded ? *expanded : std::string();
  file.fd = OpenForReading(file.path);
  if (file.fd < 0) return std::unexpected(PathError("open", file.path, errno));
  return Ok();
}

Timestamp LocalTimestamp(const struct timespec& ts) {
  Timestamp t = Timestamp::FromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
  std::time_t secs = ts.tv_sec;
  std::tm tm{};
  // Supplies the zone offset in force at that moment, not today's, so summer time is respected.
  // The instant itself is already set; if the call fails, the offset stays as FromUnix left it.
  if (localtime_r(&secs, &tm)) t.offset_seconds = static_cast<int32_t>(tm.tm_gmtoff);
  t.zone = Timestamp::Zone::Local;
  return t;
}

}  // namespace

// errnum is passed by value, so a caller's errno is captured before the string building here can
// overwrite it.
Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string m;
  m.append(op).push_back(' ');
  m.append(path).append(": ").append(ErrnoText(errnum));
  return Error{std::move(m)};
}

// Uses parts as a stack of views into path and does not look at the disk, so symbolic links are
// not resolved. "/a/./b/../c" gives "/a/c" and "a/.." gives ".".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels a real element but not another "..", so "../../x" stays whole. With nothing
      // to cancel it is dropped at the root, where "/.." gives "/", and kept in a relative path.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (rooted || k) out.push_back('/');
    out.append(parts[k]);
  }
  return out;
}


Result<std::string> UserHomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when there is no fixed limit; 16384 is then a starting size, which the
  // loop below doubles on ERANGE.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE) buf.resize(buf.size() * 2);
  // getpwuid_r reports an unknown account by returning 0 with a null found, so rc alone does not
  // prove success.
  if (rc != 0 || !found || !pw.pw_dir || !*pw.pw_dir) return Fail("unable to determine the home directory");
  return std::string(pw.pw_dir);
}

Result<std::string> ExpandPath(std::string_view path) {
  // Variables go first, so a value that begins with "~" is expanded too.
  std::string p = ExpandEnv(path);
  if (!p.empty() && p[0] == '~') {
    if (p.size() > 1 && p[1] != '/') return Fail("cannot expand user-specific home dir");
    auto home = UserHomeDir();
    if (!home) return Fail(home.error());
    // With HOME=/h, "~/x" becomes "/h//x" here; CleanPath folds the double slash.
    p = *home + "/" + p.substr(1);
  }
  // An empty path also lands here and comes out as the current directory.
  if (p.empty() || p[0] != '/') {
    auto cwd = CurrentDir();
    if (!cwd) return Fail(cwd.error());
    p = *cwd + "/" + p;
  }
  return CleanPath(p);
}

Result<LocalInput> LocalInput::Open(std::string_view path) {
  auto expanded = ExpandPath(path);
  return OpenExact(expanded ? *expanded : std::string());
}

Result<LocalInput> LocalInput::OpenExact(std::string path) {
  int fd = OpenForReading(path);
  if (fd < 0) return std::unexpected(PathError("open", path, errno));
  // Takes ownership before the checks, so each early return below closes the descriptor.
  LocalInput input(fd, std::move(path), 0);
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(PathError("stat", input.path_, errno));
  // A directory opens for reading without complaint, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(PathError("read", input.path_, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail("read " + input.path_ + ": not a regular file");
  // Reads of a regular file wait for the disk as usual.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(PathError("open", input.path_, errno));
  input.size_ = static_cast<int64_t>(st.st_size);
  return input;
}

// The source is left with -1, so its destructor does not close the descriptor that moved.
LocalInput::LocalInput(LocalInput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

LocalInput& LocalInput::operator=(LocalInput&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
  }
  return *this;
}

LocalInput::~LocalInput() {
  if (fd_ >= 0) close(fd_);
}

// Afterwards fd() gives -1 and the destructor closes nothing, so reading through this object is
// over.
int LocalInput::Release() { return std::exchange(fd_, -1); }

Result<std::string> LocalInput::ReadAll(uint64_t max_bytes, std::string_view too_large) {
  auto oversized = [&]() -> Error {
    if (!too_large.empty()) return Error{std::string(too_large)};
    return Error{"read " + path_ + ": file is larger than " + std::to_string(max_bytes) + " bytes"};
  };
  // Refuses by the size seen at opening, before reserving memory; the loop below counts the bytes
  // that really arrive.
  if (static_cast<uint64_t>(size_) > max_bytes) return std::unexpected(oversized());
  std::string data;
  data.reserve(static_cast<size_t>(size_));
  char buf[65536];
  while (true) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PathError("read", path_, errno));
    }
    if (n == 0) break;
    // Checked before appending, so data stays within the bound: exactly max_bytes passes, one byte
    // more fails.
    if (data.size() + static_cast<uint64_t>(n) > max_bytes) return std::unexpected(oversized());
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Refills the buffer with a single read once it is used up and returns the first character without
// consuming it. After a failed read, error_ stays set and later calls report end of file instead
// of reading again.
LocalInputBuf::int_type LocalInputBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!error_.empty()) return traits_type::eof();
  ssize_t n;
  do {
    n = read(input_.fd(), buf_, sizeof buf_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error_ = PathError("read", input_.path(), errno).message;
    // The stream turns this into its bad state (its exception mask is empty by default).
    throw std::ios_base::failure(error_);
  }
  if (n == 0) return traits_type::eof();
  setg(buf_, buf_, buf_ + n);
  return traits_type::to_int_type(*gptr());
}

Result<std::string> LoadLocalFileAsBytes(std::string_view path) {
  auto input = LocalInput::Open(path);
  if (!input) return Fail(input.error());
  return input->ReadAll();
}

Result<int64_t> GetLocalFileSize(std::string_view path) {
  auto input = LocalInput::Open(path);
  if (!input) return Fail(input.error());
  return input->size();
}

Result<FileInfo> GetLocalFileInfo(std::string_view path) {
  OpenedFile file;
  if (auto st = OpenExpanded(path, file); !st) return Fail(st.error());
  struct stat st {};
  // Asks the open descriptor, so the answer describes the file that was opened even if the path is
  // renamed meanwhile.
  if (fstat(file.fd, &st) != 0) return std::unexpected(PathError("stat", file.path, errno));
  FileInfo info;
  // Uses the expanded path: "." in /a/b gives "b".
  info.name = BaseName(file.path);
  info.size = static_cast<int64_t>(st.st_size);
  info.mode = static_cast<uint32_t>(st.st_mode & 0777);
  info.mod_time = LocalTimestamp(st.st_mtim);
  info.is_dir = S_ISDIR(st.st_mode);
  return info;
}

}  // namespace tess::sdkutils
