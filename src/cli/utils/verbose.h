#pragma once
#include <string_view>

#include "sdk/utils/verbose.h"

namespace tess::cliutils {

// Prints the message and a line break on standard output when verbose is true.
inline void PrintLnVerbose(std::string_view message, bool verbose) { sdkutils::PrintLnVerbose(message, verbose); }

}  // namespace tess::cliutils
