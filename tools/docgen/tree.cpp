/*
 * Flattens a command tree into a preorder list by recursing through the listed children, so a
 * child left out of that list takes its whole subtree with it.
 */
#include "tree.h"

namespace tess::docgen {

void Complete(cli::Command& root) {
  // Must come before the walk, so that the new command is in the list and gets its own flags.
  root.InitDefaultHelpCmd();
  for (cli::Command* c : AllCommands(root)) {
    c->InitDefaultHelpFlag();
    c->InitDefaultVersionFlag();
  }
}

std::vector<cli::Command*> ListedChildren(const cli::Command& cmd) {
  std::vector<cli::Command*> out;
  for (cli::Command* c : cmd.SortedChildren()) {
    // "help" gets in by name, whatever IsAvailableCommand returns for it.
    if (c->IsAvailableCommand() || c->Name() == "help") out.push_back(c);
  }
  return out;
}

std::vector<cli::Command*> AllCommands(cli::Command& root) {
  std::vector<cli::Command*> out{&root};
  for (cli::Command* c : ListedChildren(root)) {
    auto below = AllCommands(*c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// A string flag whose no_opt_def_val is "auto" gives false, as does any Bool.
bool TakesValue(const cli::Flag& flag) { return flag.type != cli::FlagType::Bool && flag.no_opt_def_val.empty(); }

}  // namespace tess::docgen
