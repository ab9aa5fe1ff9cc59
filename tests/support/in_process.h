#pragma once
// Runs tess in this process, as main does: the command tree over a fresh Context, the
// standard streams captured, and the run's environment and working directory in force for
// its duration only. For tests whose subject is a command, not the process: exits on fatal
// paths, signals, terminals and closed streams stay with RunTess.
#include <string>
#include <vector>

#include "cli/framework/command.h"
#include "support/process.h"

namespace tess::testsupport {

// The run on a tree the test built (commands::NewRootCommand(ctx)): a Context of its own,
// or several commands on one tree.
RunResult RunTreeInProcess(cli::Command& root, const std::vector<std::string>& args, const RunOptions& options = {});

// As RunTess, with HOME, the environment defaults, options.env, cwd and stdin_text applied;
// the time limit, memory limit, signals and another binary do not apply in-process.
RunResult RunTessInProcess(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace tess::testsupport
