// tess: the command-line client of Tessaro Center.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ios>
#include <new>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/framework/command.h"
#include "common/terminal_text.h"
#include "credentialsservice/credentials.h"
#include "sdk/utils/homefile.h"

namespace {

// An exception that escapes a task (a log reader, a poller) ends the process like one that
// escapes main: a line on standard error and status 1, never an abort.
[[noreturn]] void OnTerminate() {
  const char* what = "internal error";
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    what = "out of memory";
  } catch (...) {
  }
  std::fprintf(stderr, "Error: %s\n", what);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(OnTerminate);
  try {
    std::ios::sync_with_stdio(false);
    tess::EscapeControlsOnTerminals();

    // A bad profile name stops everything before a home file is read or written.
    if (auto profile = tess::sdkutils::ActiveProfile(); !profile) {
      std::fprintf(stderr, "Error: %s\n", profile.error().message.c_str());
      return 1;
    }
    tess::credentialsservice::EnsureStore();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto root = tess::commands::NewRootCommand();
    tess::Status status = tess::cli::Execute(*root, args);
    return status ? 0 : status.error().exit_status;
  } catch (const std::bad_alloc&) {
    // Whatever ran short of memory, the user gets a line and a failure status, not an abort.
    std::fputs("Error: out of memory\n", stderr);
    return 1;
  }
}
