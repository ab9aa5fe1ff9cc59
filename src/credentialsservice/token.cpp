/*
 * Converts between the client's token record and the JSON text held in the store; a failed store
 * read is returned before any parsing.
 */
#include "credentialsservice/token.h"

#include "credentialsservice/credentials.h"

namespace tess::credentialsservice {

Result<auth::Token> GetToken() {
  auto text = GetTokenText();
  if (!text) return Fail(text.error());
  return auth::Token::FromJson(*text);
}

Status SaveToken(const auth::Token& token) { return SaveTokenText(token.ToJson()); }
Status SaveTokenFor(const UsernamePassword& user, const auth::Token& token) {
  return SaveTokenTextFor(user, token.ToJson());
}

}  // namespace tess::credentialsservice
