// tess: the command-line client of Tessaro Center.
#include <ios>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/framework/command.h"
#include "credentialsservice/credentials.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);

  tess::credentialsservice::EnsureStore();

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto root = tess::commands::NewRootCommand();
  tess::Status status = tess::cli::Execute(*root, args);
  return status ? 0 : 1;
}
