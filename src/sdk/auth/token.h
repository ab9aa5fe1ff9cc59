#pragma once
// The OAuth2 token record: what the platform's token endpoint hands out, when it counts as
// valid, and its JSON text as kept in the credential store. Below both the platform client
// and the store, which share it.
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/timestamp.h"

namespace tess::json {
class Writer;
class Node;
class FieldList;
}  // namespace tess::json

namespace tess::auth {

struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  Timestamp Expiry;  // zero: never expires

  // "Bearer" for "" or any case of "bearer"; "MAC", "Basic" likewise; else as received.
  std::string Type() const;
  // Access token present and expiry zero or more than 10 s away.
  bool Valid() const;

  // {"access_token":..,"token_type":..,"refresh_token":..,"expiry":..}; the two middle
  // members are left out when empty. Decoding changes only the fields the object holds.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const;
  Status DecodeJson(const json::Node& n);
  std::string ToJson() const;
  static Result<Token> FromJson(std::string_view text);  // "" -> "unexpected end of JSON input"
};

// Validity of a possibly missing token.
inline bool TokenValid(const Token* t) { return t != nullptr && t->Valid(); }

}  // namespace tess::auth
