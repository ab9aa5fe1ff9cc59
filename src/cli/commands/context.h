#pragma once
// What a command works with besides its own options. One Context is made with the tree
// (NewRootCommand) and shared by every command in it; the platform start-up hook fills in
// the client and service, so a command never reaches for process-wide state.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "sdk/clients/tess_client.h"
#include "sdk/services/service.h"

namespace tess::commands {

struct Context {
  // The platform client and the one Service over it (every resource shares it); null
  // until the start-up hook ran, and for commands that need no platform.
  std::shared_ptr<clients::TessClient> client;
  std::shared_ptr<services::Service> service;

  // The clock and sleep of commands that wait (job polling, TESS_WAIT); tests replace them.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

using ContextPtr = std::shared_ptr<Context>;

}  // namespace tess::commands
