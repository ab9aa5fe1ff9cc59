#pragma once
#include <string_view>

#include "sdk/clients/oauth2.h"

namespace tess::cliutils {

// Token endpoint of a platform: the host without one trailing "/", then "/gocli/token".
clients::OAuth2Config GetTessOAuth2Config(std::string_view host);

}  // namespace tess::cliutils
