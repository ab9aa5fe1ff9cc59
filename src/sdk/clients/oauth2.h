#pragma once
// OAuth2 for the platform's token endpoint (the token record itself is sdk/auth): the
// resource-owner password grant and the refresh grant (RFC 6749 4.3 and 6), and the token
// sources behind the token-bearing HTTP side. No client ID or secret is ever used.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "sdk/auth/token.h"

namespace tess::clients {

class HttpClient;

using auth::Token;
using auth::TokenValid;

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<Token> GetToken() = 0;
};

struct OAuth2Config {
  std::string TokenURL;

  // Password grant; the error texts are those of the grant (see oauth2.cpp).
  Result<Token> PasswordCredentialsToken(const std::string& username, const std::string& password) const;
  // Refresh grant; an answer without refresh token keeps `refresh_token`.
  Result<Token> RefreshToken(const std::string& refresh_token) const;

  // A source that hands out `token` while valid and renews it by the refresh grant.
  std::shared_ptr<TokenSource> TokenSourceFor(Token token) const;
  // Token-bearing HTTP side with the given time limit (0: none).
  std::shared_ptr<HttpClient> Client(Token token, std::chrono::milliseconds timeout) const;
};

// Always the same token, never renewed (a runtime's fixed access token).
std::shared_ptr<TokenSource> StaticTokenSource(Token token);

// Token-bearing HTTP side over any source (honours the proxy variables).
std::shared_ptr<HttpClient> NewTokenHttpClient(std::shared_ptr<TokenSource> source, std::chrono::milliseconds timeout);

// Which form of the password/refresh request worked is remembered per endpoint for the
// process; tests start from scratch.
void ResetAuthStyleCacheForTesting();

}  // namespace tess::clients
