// tess: the command-line client of Tessaro Center.
#include <cstdio>
#include <ios>
#include <new>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/framework/command.h"
#include "credentialsservice/credentials.h"

int main(int argc, char** argv) {
  try {
    std::ios::sync_with_stdio(false);

    tess::credentialsservice::EnsureStore();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto root = tess::commands::NewRootCommand();
    tess::Status status = tess::cli::Execute(*root, args);
    return status ? 0 : 1;
  } catch (const std::bad_alloc&) {
    // Whatever ran short of memory, the user gets a line and a failure status, not an abort.
    std::fputs("Error: out of memory\n", stderr);
    return 1;
  }
}
