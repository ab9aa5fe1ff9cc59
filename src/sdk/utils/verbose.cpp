/*
 * Sends progress messages to Out(), or drops them when verbose is false.
 */
#include "sdk/utils/verbose.h"

#include <ostream>

#include "common/io.h"

namespace tess::sdkutils {

void PrintLnVerbose(std::string_view message, bool verbose) {
  if (!verbose) return;
  Out() << message << '\n';
}

}  // namespace tess::sdkutils
