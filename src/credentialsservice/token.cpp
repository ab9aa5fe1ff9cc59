#include "credentialsservice/token.h"

#include "credentialsservice/credentials.h"

namespace tess::credentialsservice {

Result<clients::Token> GetToken() {
  auto text = GetTokenText();
  if (!text) return Fail(text.error());
  return clients::Token::FromJson(*text);
}

Status SaveToken(const clients::Token& token) { return SaveTokenText(token.ToJson()); }

}  // namespace tess::credentialsservice
