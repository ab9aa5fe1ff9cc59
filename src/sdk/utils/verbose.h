#pragma once
#include <string_view>

namespace tess::sdkutils {

// Prints the message and a line break on standard output when verbose is true.
void PrintLnVerbose(std::string_view message, bool verbose);

}  // namespace tess::sdkutils
