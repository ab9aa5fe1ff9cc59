#pragma once
// Local file-system helpers: path expansion and whole-file reads of user-given paths.
#include <cstdint>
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

// The readers below expand the path first; when expansion fails they go on with an empty
// path, so the failure surfaces as the error of opening the file.

// The whole content of the file.
Result<std::string> LoadLocalFileAsBytes(std::string_view path);

// Size of the file in bytes (an error where the platform's form gives -1).
Result<int64_t> GetLocalFileSize(std::string_view path);

struct FileInfo {
  std::string name;      // last path element
  int64_t size = 0;
  uint32_t mode = 0;     // permission bits (0777)
  Timestamp mod_time;    // in the machine's zone
  bool is_dir = false;
};
Result<FileInfo> GetLocalFileInfo(std::string_view path);

}  // namespace tess::sdkutils
