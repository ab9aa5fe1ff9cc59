// OAuth2: the token record, its validity rule, the password and refresh grants against a
// local token endpoint, and the token-bearing HTTP side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "cli/utils/token_config.h"
#include "sdk/clients/http.h"
#include "sdk/clients/oauth2.h"
#include "sdk/clients/tess_client.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace tess::clients {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ScopedEnv;
using testsupport::TestServer;

// Value-level tests build a Token by hand and check its methods. The grant tests then script a
// local server, run a grant and read back what it recorded, so both sides of the exchange are
// checked. State that outlives a single config object, namely the learned authorisation form and
// the request time limit, is reset by the fixture, because request counts depend on it. Expiries
// are set relative to the current clock, so lifetimes are compared with a tolerance.
Timestamp InSeconds(int64_t s) {
  Timestamp t = Timestamp::Now();
  t.unix_seconds += s;
  return t;
}

// Whole seconds only: the nanos on both sides are dropped, and time passes between grant and
// check. Callers therefore allow a few seconds of difference. The figure means nothing for a zero
// expiry, which is tested with IsZero() instead.
int64_t SecondsLeft(const Token& t) { return t.Expiry.unix_seconds - Timestamp::Now().unix_seconds; }

TEST(TokenTest, Validity) {
  struct Case {
    std::string access;
    std::optional<int64_t> expires_in;  // nullopt: zero expiry
    bool valid;
  };
  // A token is valid when its access string is non-empty and its expiry is either zero or far
  // enough ahead. Five seconds ahead already counts as expired, while 12 passes with about two
  // seconds to spare for a slow run.
  const Case cases[] = {
      {"a", std::nullopt, true}, {"", std::nullopt, false}, {"a", 5, false},
      {"a", 12, true},           {"a", -3600, false},       {"", 3600, false},
  };
  for (const auto& c : cases) {
    Token t;
    t.AccessToken = c.access;
    if (c.expires_in) t.Expiry = InSeconds(*c.expires_in);
    EXPECT_EQ(t.Valid(), c.valid) << c.access << " " << c.expires_in.value_or(0);
  }
  // A null token is a legal argument and simply counts as not valid.
  EXPECT_FALSE(TokenValid(nullptr));

  // The margin is exactly 10 s: half a second either side of it decides.
  for (auto [millis, valid] : {std::pair{10500, true}, std::pair{9500, false}}) {
    Token t;
    t.AccessToken = "a";
    t.Expiry = Timestamp::Now();
    // Summed in 64 bits, since 10500 ms is 10500000000 ns and would overflow 32. The sum is then
    // split into seconds and a remainder: starting from 700000000 ns, it is 11200000000, which
    // adds 11 s and leaves 200000000 ns.
    int64_t nanos = int64_t{t.Expiry.nanos} + int64_t{millis} * 1000000;
    t.Expiry.unix_seconds += nanos / 1000000000;
    t.Expiry.nanos = static_cast<decltype(t.Expiry.nanos)>(nanos % 1000000000);
    EXPECT_EQ(t.Valid(), valid) << millis << " ms";
  }
}

TEST(TokenTest, TypeWritten) {
  // An empty type falls back to Bearer, and the bearer, mac and basic spellings are matched
  // without regard to case. DPoP shows that another type passes through as written.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Bearer"},     {"bearer", "Bearer"}, {"BEARER", "Bearer"}, {"mac", "MAC"},
      {"Basic", "Basic"}, {"bAsIc", "Basic"},   {"DPoP", "DPoP"},
  };
  for (const auto& [in, out] : cases) {
    Token t;
    t.TokenType = in;
    EXPECT_EQ(t.Type(), out) << in;
  }
}

TEST(TokenTest, JsonForm) {
  Token zero;
  zero.AccessToken = "abc";
  // Empty type and refresh token are left out of the JSON, but a zero expiry is still written, as
  // the first instant of year 1.
  EXPECT_EQ(zero.ToJson(), R"({"access_token":"abc","expiry":"0001-01-01T00:00:00Z"})");

  Token full;
  full.AccessToken = "a<b";
  full.TokenType = "bearer";
  full.RefreshToken = "r";
  // The half second checks that a fraction survives both writing and reading, without padding
  // zeros.
  full.Expiry = *ParseRfc3339("2030-01-02T03:04:05.5Z");
  EXPECT_EQ(
      full.ToJson(),
      R"({"access_token":"a\u003cb","token_type":"bearer","refresh_token":"r","expiry":"2030-01-02T03:04:05.5Z"})");

  auto back = Token::FromJson(full.ToJson());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->AccessToken, "a<b");
  EXPECT_EQ(back->RefreshToken, "r");
  EXPECT_TRUE(back->Expiry == full.Expiry);
  auto z = Token::FromJson(zero.ToJson());
  ASSERT_TRUE(z);
  // The year 1 date must read back as the zero expiry. Taken as an ordinary time it would be long
  // past, and the token would stop being valid.
  EXPECT_TRUE(z->Expiry.IsZero());
  EXPECT_TRUE(z->Valid());

  EXPECT_EQ(Token::FromJson("").error().message, "unexpected end of JSON input");
}

TEST(TokenConfigTest, EndpointFromHost) {
  EXPECT_EQ(cliutils::GetTessOAuth2Config("http://h:8080").TokenURL, "http://h:8080/gocli/token");
  EXPECT_EQ(cliutils::GetTessOAuth2Config("http://h:8080/").TokenURL, "http://h:8080/gocli/token");
  // At most one trailing slash is removed before the path is appended, so of the two slashes here
  // one stays and gives a double slash in the result.
  EXPECT_EQ(cliutils::GetTessOAuth2Config("http://h/base//").TokenURL, "http://h/base//gocli/token");
}

class GrantTest : public ::testing::Test {
 protected:
  // A form remembered from an earlier test would change how many requests the next one sends, and
  // the tests count them.
  void SetUp() override { ResetAuthStyleCacheForTesting(); }
  void TearDown() override {
    ResetAuthStyleCacheForTesting();
    // Undoes the 300 ms limit set by the time limit test, which would otherwise apply to later
    // tests in the same process.
    SetTokenRequestTimeout(std::chrono::seconds(20));
  }
  // Returns a fresh object on each call, so whatever a second grant remembers from the first
  // cannot be stored in the config.
  OAuth2Config Config() const { return OAuth2Config{server_.Url() + "/gocli/token"}; }

  // Declared ahead of server_, so it takes effect before the server is built and is undone only
  // after the server is destroyed.
  ScopedEnv proxy_{"HTTP_PROXY", std::nullopt};
  TestServer server_;
};

TEST_F(GrantTest, PasswordGrantRequestAndJsonAnswer) {
  server_.On("POST", "/gocli/token",
             Reply::Json(R"({"access_token":"A1","token_type":"bearer","refresh_token":"R1","expires_in":3600})"));
  auto token = Config().PasswordCredentialsToken("u/ser", "p@ss w&rd");
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(token->AccessToken, "A1");
  EXPECT_EQ(token->TokenType, "bearer");
  EXPECT_EQ(token->RefreshToken, "R1");
  EXPECT_NEAR(static_cast<double>(SecondsLeft(*token)), 3600, 5);

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Fields come out in alphabetical order, with a space written as a plus sign and reserved
  // characters percent-encoded.
  EXPECT_EQ(reqs[0].body, "grant_type=password&password=p%40ss+w%26rd&username=u%2Fser");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The header is sent on the first attempt even though the config holds nothing but a URL.
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic Og==");
}

TEST_F(GrantTest, FallsBackToNoAuthorizationAndRemembersIt) {
  // Rejects whatever carries an Authorization header, so the first attempt gets 401 and only a
  // retry without the header can succeed.
  server_.On("POST", "/gocli/token", [](const RecordedRequest& r) {
    if (r.Header("Authorization")) return Reply::Json(R"({"error":"invalid_client"})", 401);
    return Reply::Json(R"({"access_token":"A2"})");
  });
  auto first = Config().PasswordCredentialsToken("u", "p");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->AccessToken, "A2");
  EXPECT_TRUE(first->Expiry.IsZero());
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Header("Authorization"), std::nullopt);
  // The retry differs in the header alone; the form fields stay the same.
  EXPECT_EQ(reqs[1].body, reqs[0].body);

  server_.ClearRequests();
  ASSERT_TRUE(Config().PasswordCredentialsToken("u", "p"));
  reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);  // the form that worked is used straight away
  EXPECT_EQ(reqs[0].Header("Authorization"), std::nullopt);
}

TEST_F(GrantTest, AnswerForms) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string access, type, refresh;
    std::optional<int64_t> expires;  // nullopt: zero expiry
  };
  // The content type picks the parser: form-encoded and plain text are read as a form, JSON or a
  // missing type as JSON. JSON keys match in any case, and a lifetime may be a quoted number. A
  // form lifetime that is not a number is ignored, zero and null mean no expiry, and 99999999999
  // is capped at 2147483647.
  const Case cases[] = {
      {"application/x-www-form-urlencoded", "access_token=F%2B1&token_type=mac&refresh_token=r+1&expires_in=60", "F+1",
       "mac", "r 1", 60},
      {"text/plain; charset=utf-8", "access_token=T&expires_in=abc", "T", "", "", std::nullopt},
      {"application/json", R"({"access_token":"J","expires_in":"120"})", "J", "", "", 120},
      {"application/json; charset=utf-8", R"({"Access_Token":"C","expires_in":0})", "C", "", "", std::nullopt},
      {"", R"({"access_token":"N","expires_in":99999999999})", "N", "", "", 2147483647},
      {"application/json", R"({"access_token":"Z","expires_in":null})", "Z", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply r = Reply::Status(200, c.body);
    if (!c.content_type.empty()) r.Header("Content-Type", c.content_type);
    server_.Once("POST", "/gocli/token", r);
    auto t = Config().PasswordCredentialsToken("u", "p");
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->AccessToken, c.access);
    EXPECT_EQ(t->TokenType, c.type);
    EXPECT_EQ(t->RefreshToken, c.refresh);
    if (c.expires)
      EXPECT_NEAR(static_cast<double>(SecondsLeft(*t)), static_cast<double>(*c.expires), 5);
    else
      EXPECT_TRUE(t->Expiry.IsZero());
  }
}

TEST_F(GrantTest, Failures) {
  struct Case {
    Reply reply;
    // Empty means that only the failure is checked, not its wording.
    std::string error;
  };
  const Case cases[] = {
      {Reply::Text("boom", 500), "oauth2: cannot fetch token: 500 Internal Server Error\nResponse: boom"},
      {[] {
         Reply r = Reply::Status(400, "bad");
         // Shows that the message quotes the reason sent by the server, not a standard text for
         // the code.
         r.reason = "Nope";
         return r;
       }(),
       "oauth2: cannot fetch token: 400 Nope\nResponse: bad"},
      {Reply::Json(R"({"token_type":"bearer"})"), "oauth2: server response missing access_token"},
      {Reply::Status(200, "access_token=x"), ""},  // JSON by default: a decoding error
      {Reply::Json(R"({"access_token":"x","expires_in":"12.5"})"), ""},
      {Reply::Json(R"({"access_token":7})"), ""},
      {[] {
         Reply r = Reply::Status(200, "token_type=a+b&access_token=x%zz");
         r.Header("Content-Type", "application/x-www-form-urlencoded");
         return r;
       }(),
       "invalid URL escape \"%zz\""},
      {[] {
         Reply r = Reply::Status(200, "access_token=x%4");
         r.Header("Content-Type", "text/plain");
         return r;
       }(),
       "invalid URL escape \"%4\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    server_.ClearRequests();
    server_.On("POST", "/gocli/token", c.reply);
    auto t = Config().PasswordCredentialsToken("u", "p");
    ASSERT_FALSE(t);
    if (!c.error.empty()) {
      EXPECT_EQ(t.error().message, c.error);
    }
    // The count stays at two from case to case because a failed grant remembers no form; otherwise
    // later cases would send one request.
    EXPECT_EQ(server_.RequestCount(), 2u);  // with and without Basic authorisation
  }
}

TEST_F(GrantTest, TransportFailureAndTimeLimit) {
  TestServer gone;
  // Taken while the server still runs, then used after it has stopped, so that the connection
  // itself fails and no HTTP answer arrives.
  std::string url = gone.Url() + "/gocli/token";
  gone.Stop();
  auto t = OAuth2Config{url}.PasswordCredentialsToken("u", "p");
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error().message, StartsWith("Post \"" + url + "\": "));

  SetTokenRequestTimeout(std::chrono::milliseconds(300));
  // The reply comes long after the limit. Even two attempts of 300 ms each end well inside the 5 s
  // bound below.
  server_.On("POST", "/gocli/token", Reply::Json(R"({"access_token":"late"})").Delay(std::chrono::seconds(10)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Config().PasswordCredentialsToken("u", "p"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(GrantTest, TokenSideRenewsByRefresh) {
  // Atomic so that it can be counted on whichever thread runs the handler.
  std::atomic<int> refreshes = 0;
  server_.On("POST", "/gocli/token", [&](const RecordedRequest&) {
    int n = ++refreshes;
    // The first renewal carries a new refresh token, later ones do not, and each new token
    // is short-lived enough to count as expired at once.
    if (n == 1) return Reply::Json(R"({"access_token":"new1","refresh_token":"R2","expires_in":5})");
    return Reply::Json(R"({"access_token":"new)" + std::to_string(n) + R"(","expires_in":5})");
  });
  // Echoes the Authorization header as the body, so each answer tells which token the client sent.
  server_.On("GET", "/api/x",
             [](const RecordedRequest& r) { return Reply::Status(200, r.Header("Authorization").value_or("")); });

  Token expired;
  expired.AccessToken = "old";
  expired.RefreshToken = "R1";
  expired.Expiry = InSeconds(-60);
  // One client makes all three calls, so a renewed token has to be kept inside it: the second
  // renewal already uses R2 from the first.
  TessClient c(server_.Url(), true, Config().Client(expired, DefaultTimeout()));
  auto a = c.ExecuteGet("/api/x");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(**a, "Bearer new1");
  auto b = c.ExecuteGet("/api/x");
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(**b, "Bearer new2");
  auto c3 = c.ExecuteGet("/api/x");
  ASSERT_TRUE(c3);
  EXPECT_EQ(**c3, "Bearer new3");

  auto grants = server_.RequestsTo("POST", "/gocli/token");
  ASSERT_EQ(grants.size(), 3u);
  EXPECT_EQ(grants[0].body, "grant_type=refresh_token&refresh_token=R1");
  EXPECT_EQ(grants[1].body, "grant_type=refresh_token&refresh_token=R2");
  EXPECT_EQ(grants[2].body, "grant_type=refresh_token&refresh_token=R2");  // kept when none came back
}

TEST_F(GrantTest, ValidTokenIsSentAsIsAndExpiredOneNeedsRefreshToken) {
  server_.On("GET", "/api/x",
             [](const RecordedRequest& r) { return Reply::Status(200, r.Header("Authorization").value_or("")); });
  Token valid;
  valid.AccessToken = "v";
  valid.TokenType = "mac";
  TessClient ok(server_.Url(), true, Config().Client(valid, DefaultTimeout()));
  // The caller supplies its own Authorization header, and the token's header must replace it.
  auto got = ok.ExecuteGet("/api/x", std::nullopt, Headers{{"Authorization", {"Basic xyz"}}});
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, "MAC v");

  Token expired;
  expired.AccessToken = "old";
  expired.Expiry = InSeconds(-1);
  TessClient stale(server_.Url(), true, Config().Client(expired, DefaultTimeout()));
  // Drops the request made by the valid client, so the zero count below proves that the stale one
  // contacted neither the token endpoint nor the API.
  server_.ClearRequests();
  auto err = stale.ExecuteGet("/api/x");
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().message, StartsWith("GET request failed to execute. URL: " + server_.Url() + "/api/x\n"));
  EXPECT_THAT(err.error().message, HasSubstr("oauth2: token expired and refresh token is not set"));
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace tess::clients
