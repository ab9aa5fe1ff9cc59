#pragma once
// Local file-system helpers: path expansion and whole-file reads of user-given paths.
#include <cstdint>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/strings.h"
#include "common/timestamp.h"

namespace tess::sdkutils {

using ::tess::BaseName;

// $NAME and ${NAME} replaced by the variable's value (empty when unset; a "$" not followed
// by a name stays), a leading "~" or "~/" replaced by the home directory, then made
// absolute against the current directory and cleaned lexically.
// "~user" fails with "cannot expand user-specific home dir".
Result<std::string> ExpandPath(std::string_view path);

// The HOME variable when set and non-empty, else the account's home directory.
Result<std::string> UserHomeDir();

// Lexical clean-up of a slash-separated path: repeated separators, "." elements and
// ".." elements (with the element before them) removed; "" gives ".".
std::string CleanPath(std::string_view path);

// "open /x/y: no such file or directory" for an operation that failed with errnum.
Error PathError(std::string_view op, std::string_view path, int errnum);

// A local input named by the user, open for reading. Only a regular file is taken: the open
// does not block (a FIFO without a writer), the kind is checked on the open descriptor (no
// swap between a check and the open), and anything else fails naming the path: "read P: is a
// directory", "read P: not a regular file". Every reader of a user's file goes through it.
class LocalInput {
 public:
  static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

  // The path expanded by ExpandPath (on failure the empty path, so the open error shows).
  static Result<LocalInput> Open(std::string_view path);
  // The path used as given.
  static Result<LocalInput> OpenExact(std::string path);

  LocalInput(LocalInput&& other) noexcept;
  LocalInput& operator=(LocalInput&& other) noexcept;
  LocalInput(const LocalInput&) = delete;
  LocalInput& operator=(const LocalInput&) = delete;
  ~LocalInput();

  const std::string& path() const { return path_; }
  int64_t size() const { return size_; }  // when opened
  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int Release();

  // The whole content. More than max_bytes (the file may grow while it is read) fails with
  // too_large, or "read P: file is larger than N bytes" when that is empty.
  Result<std::string> ReadAll(uint64_t max_bytes = kNoLimit, std::string_view too_large = {});

 private:
  LocalInput(int fd, std::string path, int64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
  int fd_ = -1;
  std::string path_;
  int64_t size_ = 0;
};

// Reads an open LocalInput as a stream, through a small buffer; a read error puts the
// reading stream in its bad state.
class LocalInputBuf : public std::streambuf {
 public:
  explicit LocalInputBuf(LocalInput& input) : input_(input) {}
  // The read error that ended the stream early, if any.
  const std::string& error() const { return error_; }

 protected:
  int_type underflow() override;

 private:
  LocalInput& input_;
  char buf_[4096];
  std::string error_;
};

// The readers below expand the path first; when expansion fails they go on with an empty
// path, so the failure surfaces as the error of opening the file.

// The whole content of the file (a regular file only).
Result<std::string> LoadLocalFileAsBytes(std::string_view path);

// Size of the file in bytes (an error where the platform's form gives -1; a regular file only).
Result<int64_t> GetLocalFileSize(std::string_view path);

struct FileInfo {
  std::string name;  // last path element
  int64_t size = 0;
  uint32_t mode = 0;   // permission bits (0777)
  Timestamp mod_time;  // in the machine's zone
  bool is_dir = false;
};
// Any kind of file; opening it does not block.
Result<FileInfo> GetLocalFileInfo(std::string_view path);

}  // namespace tess::sdkutils
