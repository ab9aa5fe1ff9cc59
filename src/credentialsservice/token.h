#pragma once
// The stored OAuth2 token, kept in the store as the token record's JSON text.
#include "common/error.h"
#include "sdk/clients/oauth2.h"

namespace tess::credentialsservice {

// An empty token text fails with "unexpected end of JSON input".
Result<clients::Token> GetToken();
Status SaveToken(const clients::Token& token);

}  // namespace tess::credentialsservice
