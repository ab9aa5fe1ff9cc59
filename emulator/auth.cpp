// The OAuth2 token endpoint, bearer-token checks and the signed-in user's information.
#include "emulator.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tess::emulator {

namespace {

// The error shape OAuth2 clients expect: a fixed code for programs and a text for people. The
// no-store header keeps token endpoint answers out of caches.
Response OAuthError(int status, const std::string& code, const std::string& text) {
  Response e = JsonAnswer(status, Value(Object{{"error", Value(code)}, {"error_description", Value(text)}}));
  e.headers.emplace_back("Cache-Control", "no-store");
  return e;
}

}  // namespace

// Returns the plain token, which cannot be read back from the store later. It writes through the
// caller's connection, so the token endpoint can store both tokens within one Write.
Result<std::string> Emulator::IssueToken(Conn& c, const std::string& user, bool refresh, int64_t lifetime_ms) {
  std::string token = RandomHex(32);
  // Kept only as a digest, so the store holds nothing a client could replay.
  if (auto s = c.TokenPut(Sha256Hex(token), Token{user, refresh, NowMs() + lifetime_ms}); !s) return Fail(s.error());
  return token;
}

// Request fields and passwords are checked first, without the store. A refresh token is then
// looked up, removed and replaced inside a single Write, together with the issuing of the new
// pair.
Response TokenEndpoint(Emulator& e, const Request& req) {
  if (!e.opt().secured) return ErrorAnswer(404, "this platform is not secured", req.path);
  auto form = ParseForm(req.body);
  std::string grant = form["grant_type"];
  std::string user;
  bool used_refresh = false;
  std::string refresh_hash;
  if (grant == "password") {
    if (form["username"].empty() || !form.count("password") || form["password"].empty())
      return OAuthError(400, "invalid_request", "username and password are required");
    const User* found = nullptr;
    for (auto& u : e.opt().users)
      if (u.name == form["username"]) found = &u;
    // Always compare once, so an unknown user takes as long as a wrong password.
    bool ok = SameSecret(found ? found->password : std::string("\x01"), form["password"]) && found;
    // An unknown user and a wrong password get the same answer, so the reply does not tell which
    // names exist. Past this line found is not null, because ok requires it.
    if (!ok) return OAuthError(400, "invalid_grant", "Bad credentials");
    user = found->name;
  } else if (grant == "refresh_token") {
    if (form["refresh_token"].empty()) return OAuthError(400, "invalid_request", "refresh_token is required");
    // Tokens are stored under their digest, so the lookup needs the same hash. Whether the token
    // is valid is decided later, inside the Write.
    refresh_hash = Sha256Hex(form["refresh_token"]);
    used_refresh = true;
  } else if (grant.empty()) {
    return OAuthError(400, "invalid_request", "grant_type is required");
  } else {
    return OAuthError(400, "unsupported_grant_type", "grant type " + grant + " is not supported");
  }
  // Widened before multiplying, so the product is computed in 64 bits; 3600 seconds become
  // 3,600,000 ms.
  int64_t life = static_cast<int64_t>(e.opt().token_seconds) * 1000;
  std::string access, refresh;
  bool refused = false;
  auto s = e.store().Write([&](Conn& c) -> Status {
    if (used_refresh) {
      auto t = c.TokenGet(refresh_hash);
      if (!t) return Fail(t.error());
      // Refuses an unknown token, an access token offered as a refresh token, and an expired one.
      // A token is still good in the very millisecond it expires.
      if (!*t || !(*t)->refresh || (*t)->expires_ms < NowMs()) {
        // A refusal is not a store failure, so the Write ends normally and the flag leads to a 400
        // answer; real failures go through StoreError.
        refused = true;
        return Ok();
      }
      user = (*t)->user;
      if (auto d = c.TokenDelete(refresh_hash); !d) return d;  // refresh tokens are used once
    }
    auto a = e.IssueToken(c, user, false, life);
    if (!a) return Fail(a.error());
    // The refresh token lives 24 times as long: one day when access tokens last an hour.
    auto r = e.IssueToken(c, user, true, life * 24);
    if (!r) return Fail(r.error());
    access = *a;
    refresh = *r;
    return Ok();
  });
  if (!s) return StoreError(s.error());
  if (refused) return OAuthError(400, "invalid_grant", "Invalid refresh token");
  // The lifetime reported is the access token's, in seconds, unlike the milliseconds kept in the
  // store.
  Response r = JsonAnswer(200, Value(Object{{"access_token", Value(access)},
                                            {"token_type", Value("bearer")},
                                            {"refresh_token", Value(refresh)},
                                            {"expires_in", Value(static_cast<double>(e.opt().token_seconds))},
                                            {"scope", Value("tess")}}));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// An empty result means the request may go on and user has been set; a Response is the refusal to
// send back, and user is then left as it was.
std::optional<Response> Emulator::Authenticate(const Request& req, std::string& user) {
  if (!opt_.secured) {
    user = "anonymous";
    return std::nullopt;
  }
  std::string h = req.Header("authorization");
  std::string token;
  // The length test requires at least one character after the prefix. Any other scheme leaves the
  // token empty and is answered as if none had been sent.
  if (h.size() > 7 && (h.compare(0, 7, "Bearer ") == 0 || h.compare(0, 7, "bearer ") == 0)) token = h.substr(7);
  std::optional<Token> t;
  if (!token.empty()) {
    auto got = store_->Read().TokenGet(Sha256Hex(token));
    if (!got) return StoreError(got.error());
    t = *got;
  }
  // A refresh token is refused here even while valid, since it serves only to obtain new tokens.
  if (!t || t->refresh || t->expires_ms < NowMs()) {
    Response r = ErrorAnswer(
        401, token.empty() ? "a bearer token is required" : "the token is not valid or has expired", req.path);
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    return r;
  }
  user = t->user;
  return std::nullopt;
}

// The handlers that capture the emulator hold a reference to it, so it must outlive the router.
void AddAuthRoutes(Router& r, Emulator& e) {
  r.Add("POST", "/gocli/token", [&e](Ctx& c) { return TokenEndpoint(e, c.req); });
  r.Add("GET", "/model-manage/actuator/health", [](Ctx&) {
    return JsonAnswer(200, Value(Object{{"status", Value("UP")}}));
  });
  r.Add("GET", "/model-manage/api/userInfo", [&e](Ctx& c) {
    // The groups come from the emulator's options and are the same for every user.
    Array groups;
    for (auto& g : e.opt().groups) groups.push_back(Value(g));
    return JsonAnswer(
        200, Value(Object{{"name", Value(c.user)}, {"userId", Value(UserId(c.user))}, {"groups", Value(groups)}}));
  });
}

}  // namespace tess::emulator
