#pragma once
// The command tree as the generators walk it: every command in help order, with the help
// flags and the `help` subcommand that Execute adds at run time.
#include <string>
#include <vector>

#include "cli/framework/command.h"

namespace tess::docgen {

// Adds what Execute adds before it parses (help flags, version flag, `help` command).
void Complete(cli::Command& root);

// The root and every command below it, depth first, children by name.
std::vector<cli::Command*> AllCommands(cli::Command& root);

// The children that help lists, by name (the `help` command included).
std::vector<cli::Command*> ListedChildren(const cli::Command& cmd);

// Whether the flag needs a value after it (a bare flag of a string with a default for its
// bare form does not).
bool TakesValue(const cli::Flag& flag);

}  // namespace tess::docgen
