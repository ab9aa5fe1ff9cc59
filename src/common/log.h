#pragma once
#include <string>
#include <string_view>

namespace tess {

// "YYYY/MM/DD HH:MM:SS " in local time, the prefix of the standard logger's lines.
std::string LogTimestamp();

// Writes one dated line to standard error.
void LogLine(std::string_view message);

// Writes one dated line to standard error and ends the process with status 1.
[[noreturn]] void FatalLog(std::string_view message);

}  // namespace tess
