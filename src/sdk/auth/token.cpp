#include "sdk/auth/token.h"

#include "common/strings.h"
#include "json/decode.h"
#include "json/writer.h"

namespace tess::auth {

std::string Token::Type() const {
  std::string lower = AsciiLower(TokenType);
  if (lower.empty() || lower == "bearer") return "Bearer";
  if (lower == "mac") return "MAC";
  if (lower == "basic") return "Basic";
  return TokenType;
}

bool Token::Valid() const {
  if (AccessToken.empty()) return false;
  if (Expiry.IsZero()) return true;
  Timestamp now = Timestamp::Now();
  // Counts as expired 10 s early, so that it does not run out on the way.
  int64_t edge = Expiry.unix_seconds - 10;
  if (edge != now.unix_seconds) return edge > now.unix_seconds;
  return Expiry.nanos >= now.nanos;
}

template <class Self>
void Token::ListFields(Self& r, json::FieldList& f) {
  f.Always("access_token", r.AccessToken).Omit("token_type", r.TokenType).Omit("refresh_token", r.RefreshToken);
  f.Always("expiry", r.Expiry);
}
template void Token::ListFields(Token&, json::FieldList&);
template void Token::ListFields(const Token&, json::FieldList&);

void Token::WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }

Status Token::DecodeJson(const json::Node& n) { return json::DecodeFields(n, *this, "Token"); }

std::string Token::ToJson() const {
  auto text = json::Marshal(*this);
  return text ? *text : std::string();
}

Result<Token> Token::FromJson(std::string_view text) {
  Token t;
  if (auto st = json::Unmarshal(text, t); !st) return Fail(st.error());
  return t;
}

}  // namespace tess::auth
