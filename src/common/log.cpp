/*
 * Writes dated lines to the current error stream, and can end the process after one.
 */
#include "common/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "common/io.h"

namespace tess {

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void LogLine(std::string_view message) {
  std::string line = LogTimestamp();
  line.append(message);
  // A message that already ends in a line feed gets no second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  Err() << line << std::flush;
}

void FatalLog(std::string_view message) {
  LogLine(message);
  // Flushed explicitly because the current output may be a replaced stream, not std::cout.
  Out() << std::flush;
  std::exit(1);
}

}  // namespace tess
