/*
 * Gives the service pointers declared extern in the header their single definition, so that each
 * source file including it shares the same objects.
 */
#include "cli/commands/service_instances.h"

namespace tess::commands {

std::shared_ptr<services::Service> assetService;
std::shared_ptr<services::Service> engineService;
std::shared_ptr<services::Service> initService;
std::shared_ptr<services::Service> jobService;
std::shared_ptr<services::Service> modelService;
std::shared_ptr<services::Service> userService;
std::shared_ptr<services::Service> mlcService;
std::shared_ptr<services::Service> schemaService;

}  // namespace tess::commands
