#pragma once
// The process-wide Service instances. They start out null; HandleCLIStartup creates them
// over the process-wide TessClient, and `init` creates initService itself.
#include <memory>

#include "sdk/services/service.h"

namespace tess::commands {

extern std::shared_ptr<services::Service> assetService;
extern std::shared_ptr<services::Service> engineService;
extern std::shared_ptr<services::Service> initService;
extern std::shared_ptr<services::Service> jobService;
extern std::shared_ptr<services::Service> modelService;
extern std::shared_ptr<services::Service> userService;
extern std::shared_ptr<services::Service> mlcService;
extern std::shared_ptr<services::Service> schemaService;

}  // namespace tess::commands
