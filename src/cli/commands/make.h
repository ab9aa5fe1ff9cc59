#pragma once
// Small constructors shared by the command files.
#include <memory>
#include <string>

#include "cli/framework/command.h"

namespace tess::commands {

// A command below the root: errors never print its usage text.
inline std::unique_ptr<cli::Command> MakeCommand(std::string use, std::string short_text) {
  auto c = std::make_unique<cli::Command>();
  c->use = std::move(use);
  c->short_text = std::move(short_text);
  c->silence_usage = true;
  return c;
}

// A group: no run function and no arguments of its own; it prints its help.
inline std::unique_ptr<cli::Command> MakeGroup(std::string use, std::string short_text) {
  auto c = MakeCommand(std::move(use), std::move(short_text));
  c->args = cli::NoArgs;
  return c;
}

}  // namespace tess::commands
