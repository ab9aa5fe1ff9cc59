#pragma once
// Argument-count validators for commands; a failure names the expected and received counts
// and ends with the command's usage text.
#include "cli/framework/command.h"

namespace tess::cliutils {

cli::CommandFunc CheckArgsEqual(int n);
cli::CommandFunc CheckArgsMax(int n);
cli::CommandFunc CheckArgsMin(int n);

}  // namespace tess::cliutils
