#pragma once
// Shell completion scripts generated from a command tree: commands and subcommands (aliases
// are understood, names are offered), flags with their short forms, paths for file and
// directory values, fixed value sets.
#include <string>

#include "cli/framework/command.h"

namespace tess::docgen {

// The tree must have been completed (tree.h). `program` is the name the shell completes.
std::string BashCompletion(cli::Command& root);
std::string ZshCompletion(cli::Command& root);
std::string FishCompletion(cli::Command& root);

}  // namespace tess::docgen
