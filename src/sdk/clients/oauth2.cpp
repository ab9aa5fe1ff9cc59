/*
 * Obtains OAuth 2 tokens by password or refresh grant and supplies them to HTTP clients. Both
 * grants build a form and pass it to RetrieveToken, which settles how the client credentials are
 * sent; TokenRequest posts it and DecodeTokenAnswer reads the form or JSON answer.
 * ReuseTokenSource holds the current token and runs the refresh grant once it is no longer valid.
 * The request form each token address accepted is remembered for the whole process, under
 * g_style_mu.
 */
#include "sdk/clients/oauth2.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "common/encoding.h"
#include "common/strings.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/clients/http.h"

namespace tess::clients {
namespace {

constexpr size_t kMaxTokenAnswer = 1 << 20;
// About 68 years in seconds. The cap keeps the sum with the current Unix time far from overflow.
constexpr int64_t kMaxExpiresIn = 2147483647;

// Which request form an endpoint accepted: with Basic authorisation of empty client
// credentials, or without any.
enum class AuthStyle { Unknown, InHeader, InParams };

std::mutex g_style_mu;
// Callers hold g_style_mu. The map is never freed, so it stays usable while other static objects
// are destroyed at exit.
std::map<std::string, AuthStyle>& Styles() {
  static auto* m = new std::map<std::string, AuthStyle>();
  return *m;
}

AuthStyle LookupStyle(const std::string& url) {
  std::lock_guard lock(g_style_mu);
  auto it = Styles().find(url);
  return it == Styles().end() ? AuthStyle::Unknown : it->second;
}

void RememberStyle(const std::string& url, AuthStyle style) {
  std::lock_guard lock(g_style_mu);
  Styles()[url] = style;
}

// Media type of a Content-Type value, lower case, without parameters.
std::string MediaType(std::string_view value) {
  auto semi = value.find(';');
  // Without a semicolon the whole value is taken. "Text/Plain; charset=utf-8" gives "text/plain".
  std::string_view t = value.substr(0, semi);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return AsciiLower(t);
}


Result<std::string> FormUnescape(std::string_view s) {
  std::string out;
  size_t bad = 0;
  // Quotes up to three characters from the bad position, the length of a full escape; substr
  // shortens this at the end of the text.
  if (!PercentDecode(s, true, out, &bad)) return Fail("invalid URL escape \"" + std::string(s.substr(bad, 3)) + "\"");
  return out;
}

// First value of each key of an x-www-form-urlencoded text.
Result<std::map<std::string, std::string>> ParseForm(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Stray separators, as in "a=1&&b=2", are skipped, while one malformed pair fails the whole
    // text.
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) return Fail("invalid semicolon separator in query");
    auto eq = pair.find('=');
    auto key = FormUnescape(pair.substr(0, eq));
    if (!key) return Fail(key.error());
    // A key without "=" gets an empty value. Only the first "=" splits, so "a=b=c" gives a the
    // value "b=c".
    auto value = FormUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return Fail(value.error());
    // emplace leaves an existing key alone, so "a=1&a=2" keeps 1.
    values.emplace(std::move(*key), std::move(*value));
  }
  return values;
}

Result<int64_t> ParseInt64(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range)
    return Fail("strconv.ParseInt: parsing \"" + std::string(s) + "\": value out of range");
  // from_chars stops at the first character it cannot use, so the end pointer must be checked:
  // "3600s" and "3.6e3" both fail here.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty())
    return Fail("strconv.ParseInt: parsing \"" + std::string(s) + "\": invalid syntax");
  return v;
}

// A JSON number literal as the grammar defines it.
bool IsNumberLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    // No digits are consumed after a leading zero, so "01" fails the final check that all input
    // was used.
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  return i == s.size();
}

bool HasControlCharacter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, UTF-8 bytes would be negative and count as below 0x20 without this
    // cast.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

Timestamp ExpiryIn(int64_t seconds) {
  Timestamp t = Timestamp::Now();
  t.unix_seconds += seconds;
  return t;
}

Result<Token> DecodeTokenAnswer(const Response& resp) {
  Token token;
  int64_t expires_in = 0;
  std::string type = MediaType(resp.Header("Content-Type").value_or(""));
  // Any other type, or none, is read as JSON.
  if (type == "application/x-www-form-urlencoded" || type == "text/plain") {
    auto form = ParseForm(resp.body);
    if (!form) return Fail(form.error());
    auto get = [&](const char* key) {
      auto it = form->find(key);
      return it == form->end() ? std::string() : it->second;
    };
    token.AccessToken = get("access_token");
    token.TokenType = get("token_type");
    token.RefreshToken = get("refresh_token");
    // Not a number means no expiry, as a lenient reader of form answers does.
    if (auto n = ParseInt64(get("expires_in")); n) expires_in = std::min(*n, kMaxExpiresIn);
  } else {
    auto doc = json::Document::Parse(resp.body);
    if (!doc) return Fail(doc.error());
    // Accepts 3600 as well as "3600", and null counts as absent. A string must first pass the JSON
    // number grammar, then both forms must be whole numbers for ParseInt64. Unlike in a form
    // answer, a bad value fails the whole answer.
    auto read_expires = [&](const json::Node& n) -> Status {
      std::string_view text;
      if (n.IsNull()) return Ok();
      if (n.kind() == json::Kind::Number) {
        text = n.Raw();
      } else if (n.IsString()) {
        text = n.Str();
        if (!IsNumberLiteral(text))
          return Fail("json: invalid number literal, trying to unmarshal \"" + std::string(n.Raw()) + "\" into Number");
      } else {
        return Fail(json::TypeMismatch(n, "json.Number"));
      }
      auto v = ParseInt64(text);
      if (!v) return Fail(v.error());
      expires_in = std::min(*v, kMaxExpiresIn);
      return Ok();
    };
    auto st = json::DecodeObject(
        (*doc)->root(),
        {json::Field("access_token", token.AccessToken), json::Field("token_type", token.TokenType),
         json::Field("refresh_token", token.RefreshToken), json::Field::Custom("expires_in", read_expires)},
        "tokenJSON");
    if (!st) return Fail(st.error());
  }
  // Zero or absent leaves Expiry unset; 3600 puts it one hour from now.
  if (expires_in != 0) token.Expiry = ExpiryIn(expires_in);
  if (token.AccessToken.empty()) return Fail("oauth2: server response missing access_token");
  // Both go into the Authorization header of every later request, and the token is stored.
  if (HasControlCharacter(token.AccessToken))
    return Fail("oauth2: server response holds control characters in access_token");
  if (HasControlCharacter(token.TokenType))
    return Fail("oauth2: server response holds control characters in token_type");
  return token;
}

Result<Token> TokenRequest(const std::string& url, const std::string& form, bool basic) {
  HttpClient::Options o;
  o.use_proxy_env = true;
  o.timeout = TokenRequestTimeout();
  // This client has no token source, so fetching a token never asks for one, and a refresh cannot
  // re-enter the lock its caller holds.
  HttpClient http(std::move(o));
  Request req;
  req.method = "POST";
  req.url = url;
  // Read up to 1 MiB, like other token clients; a longer answer is cut, not refused.
  req.max_answer = kMaxTokenAnswer;
  req.cut_at_limit = true;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  if (basic) req.headers.emplace_back("Authorization", "Basic Og==");  // base64(":"): empty ID and secret
  req.body = form;
  req.body_holds_credentials = true;  // the password or the refresh token
  auto resp = http.Do(req);
  if (!resp) return Fail(resp.error());
  // Checked before the status, so an answer whose body broke off is reported as a read failure
  // whatever its code.
  if (resp->body_error) return Fail("oauth2: cannot fetch token: " + resp->body_error->message);
  if (resp->status < 200 || resp->status > 299)
    return Fail("oauth2: cannot fetch token: " + resp->StatusText() + "\nResponse: " + resp->body);
  return DecodeTokenAnswer(*resp);
}

Result<Token> RetrieveToken(const std::string& url, const std::string& form) {
  // An address with a known form gets one request and no fallback. Otherwise Basic is tried first,
  // and after any failure the same form is sent again without it; a wrong password at a new
  // address therefore costs two requests. Only success is remembered, and if both fail the second
  // error is returned. The map's lock is not held during the requests, so two threads may probe
  // one address at once.
  AuthStyle known = LookupStyle(url);
  if (known != AuthStyle::Unknown) return TokenRequest(url, form, known == AuthStyle::InHeader);
  auto token = TokenRequest(url, form, true);
  if (token) {
    RememberStyle(url, AuthStyle::InHeader);
    return token;
  }
  token = TokenRequest(url, form, false);
  if (token) RememberStyle(url, AuthStyle::InParams);
  return token;
}

// Shares one token among callers and refreshes it on demand. The lock is held through the refresh
// request, so callers arriving meanwhile wait and then find the new token instead of spending the
// same refresh token again.
class ReuseTokenSource : public TokenSource {
 public:
  ReuseTokenSource(OAuth2Config config, Token token) : config_(std::move(config)), token_(std::move(token)) {}

  Result<Token> GetToken() override {
    std::lock_guard lock(mu_);
    if (token_.Valid()) return token_;
    if (token_.RefreshToken.empty()) return Fail("oauth2: token expired and refresh token is not set");
    auto fresh = config_.RefreshToken(token_.RefreshToken);
    // The old token stays in place on failure, so the next call tries the refresh again.
    if (!fresh) return Fail(fresh.error());
    token_ = std::move(*fresh);
    return token_;
  }

 private:
  std::mutex mu_;
  OAuth2Config config_;
  Token token_;
};

// Gives out the same token without looking at its expiry. The token is const, so concurrent calls
// need no lock.
class FixedTokenSource : public TokenSource {
 public:
  explicit FixedTokenSource(Token token) : token_(std::move(token)) {}
  Result<Token> GetToken() override { return token_; }

 private:
  const Token token_;
};

}  // namespace

Result<Token> OAuth2Config::PasswordCredentialsToken(const std::string& username, const std::string& password) const {
  // Fields in key order, as form encoders write them.
  std::string form = "grant_type=password&password=" + FormEscape(password) + "&username=" + FormEscape(username);
  return RetrieveToken(TokenURL, form);
}

Result<Token> OAuth2Config::RefreshToken(const std::string& refresh_token) const {
  std::string form = "grant_type=refresh_token&refresh_token=" + FormEscape(refresh_token);
  auto token = RetrieveToken(TokenURL, form);
  // A server may leave out the refresh token when it has not changed. Keeping the old one lets the
  // next expiry be handled too.
  if (token && token->RefreshToken.empty()) token->RefreshToken = refresh_token;
  return token;
}

std::shared_ptr<TokenSource> OAuth2Config::TokenSourceFor(Token token) const {
  // The source takes its own copy of the configuration and may outlive this object.
  return std::make_shared<ReuseTokenSource>(*this, std::move(token));
}

std::shared_ptr<HttpClient> OAuth2Config::Client(Token token, std::chrono::milliseconds timeout) const {
  return NewTokenHttpClient(TokenSourceFor(std::move(token)), timeout);
}

std::shared_ptr<TokenSource> StaticTokenSource(Token token) {
  return std::make_shared<FixedTokenSource>(std::move(token));
}

std::shared_ptr<HttpClient> NewTokenHttpClient(std::shared_ptr<TokenSource> source, std::chrono::milliseconds timeout) {
  HttpClient::Options o;
  o.use_proxy_env = true;
  // Limits the client's own requests; a refresh made for them runs under TokenRequestTimeout
  // instead.
  o.timeout = timeout;
  o.token_source = std::move(source);
  return std::make_shared<HttpClient>(std::move(o));
}

void ResetAuthStyleCacheForTesting() {
  std::lock_guard lock(g_style_mu);
  // The next token request to each address probes both forms afresh.
  Styles().clear();
}

}  // namespace tess::clients
