/*
 * Builds an OAuth2 configuration by joining a fixed token path to the host.
 */
#include "cli/utils/token_config.h"

#include <string>

namespace tess::cliutils {

clients::OAuth2Config GetTessOAuth2Config(std::string_view host) {
  // The emptiness test comes first because back() on an empty view is undefined.
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  clients::OAuth2Config config;
  config.TokenURL = std::string(host) + "/gocli/token";
  return config;
}

}  // namespace tess::cliutils
