#pragma once
// The `tess iterative` commands: direct work against one model runtime, without the
// catalogue. Their own pre-run hook replaces the platform start-up hook.
#include <memory>

#include "cli/commands/context.h"
#include "cli/framework/command.h"

namespace tess::commands::iterativedev {

// The `iterative` group with its commands; they share one runtime session, made here.
std::unique_ptr<cli::Command> NewIterativeCommand(ContextPtr ctx);

}  // namespace tess::commands::iterativedev
