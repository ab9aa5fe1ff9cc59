#pragma once
// The stored OAuth2 token, kept in the store as the token record's JSON text.
#include "common/error.h"
#include "credentialsservice/credentials.h"
#include "sdk/auth/token.h"

namespace tess::credentialsservice {

// An empty token text fails with "unexpected end of JSON input".
Result<auth::Token> GetToken();
Status SaveToken(const auth::Token& token);
// Stores the token only while the store still holds `user` (SaveTokenTextFor).
Status SaveTokenFor(const UsernamePassword& user, const auth::Token& token);

}  // namespace tess::credentialsservice
