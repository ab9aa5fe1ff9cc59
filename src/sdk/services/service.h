#pragma once
// The Service facade: the platform operations the commands call, each mapped to the
// platform's REST resources. Its one member is the platform client, held through the
// Client interface. Operations live in one source file per area (init_service.cpp, ...).
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "sdk/clients/client.h"

namespace tess::services {

class Service {
 public:
  explicit Service(std::shared_ptr<clients::Client> client) : client_(std::move(client)) {}

  clients::Client& client() const { return *client_; }
  const std::shared_ptr<clients::Client>& client_ptr() const { return client_; }

  // --- connection settings (init_service.cpp)
  // One trailing "/" removed, the rest must parse as a URL; then the client's health check.
  Status VerifyTessURL(std::string_view url);
  bool IsSecured();
  // Writes the client's Host and Secured to ".tess" in the home directory.
  Status SaveConfig();
  // ".tess" exactly as stored.
  Result<std::string> ShowConfig();

 private:
  std::shared_ptr<clients::Client> client_;
};

inline std::shared_ptr<Service> NewService(std::shared_ptr<clients::Client> client) {
  return std::make_shared<Service>(std::move(client));
}

}  // namespace tess::services
