/*
 * Turns an expected count and a comparison into a command callback. Each public function hands the
 * shared builder a captureless lambda, which converts to the plain function pointer it takes.
 */
#include "cli/utils/validators.h"

namespace tess::cliutils {
namespace {

cli::CommandFunc Check(int n, const char* what, bool (*passes)(size_t got, size_t want)) {
  // Only the pointer `what` is captured, so its text must outlive the returned function; the
  // callers pass string literals.
  return [n, what, passes](cli::Command& cmd, const std::vector<std::string>& args) -> Status {
    if (passes(args.size(), size_t(n))) return Ok();
    return Fail(std::string("Expected ") + what + std::to_string(n) + " arguments, but received " +
                std::to_string(args.size()) + ".\n\n" + cmd.UsageString());
  };
}

}  // namespace

cli::CommandFunc CheckArgsEqual(int n) {
  return Check(n, "", [](size_t got, size_t want) { return got == want; });
}

cli::CommandFunc CheckArgsMax(int n) {
  return Check(n, "maximum ", [](size_t got, size_t want) { return got <= want; });
}

cli::CommandFunc CheckArgsMin(int n) {
  return Check(n, "minimum ", [](size_t got, size_t want) { return got >= want; });
}

}  // namespace tess::cliutils
