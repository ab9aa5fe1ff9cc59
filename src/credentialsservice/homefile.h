#pragma once
// The small files kept in the user's home directory (.tess, .tess_s): where they live and
// how they are read and replaced.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "common/error.h"

namespace tess::credentialsservice {

// HOME, or the account's home directory when HOME is empty.
Result<std::string> HomeDir();

// HomeDir() joined with name.
Result<std::string> HomeFilePath(std::string_view name);

// Whole content of a file. `missing` (if given) is set when the file does not exist.
Result<std::string> ReadWholeFile(const std::string& path, bool* missing = nullptr);

// Writes data to a temporary file beside path and renames it over path, so a crash or a
// full disk never leaves a half-written file. The new file gets `mode`.
Status ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace tess::credentialsservice
