// The platform client's requests against a local test server: what goes on the wire, how
// answers are mapped, debug dumps, redirects, TLS and time limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <regex>
#include <sstream>

#include "common/io.h"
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
using testsupport::TestCa;
using testsupport::TestServer;

// Member order matters: the variables are set before the server and client are built, and restored
// after both are destroyed. A test that needs another value declares its own ScopedEnv, which
// hides the fixture's setting until its scope ends.
class ClientTest : public ::testing::Test {
 protected:
  TessClient NewClient(const std::string& host) { return TessClient(host, false, HttpClient::NewPlain()); }

  ScopedEnv debug_{"DEBUG", std::nullopt};
  // One answer per case here; repeated requests have tests of their own.
  ScopedEnv retries_{"TESS_MAX_RETRIES", "0"};
  ScopedEnv proxy_{"HTTP_PROXY", std::nullopt};
  ScopedEnv proxy_lower_{"http_proxy", std::nullopt};
  TestServer server_;
  TessClient client_ = NewClient(server_.Url());
};

// Gives a placeholder for a success, so a comparison with an expected error fails with readable
// text instead of asking a successful result for its error.
std::string ErrorOf(const auto& result) { return result ? std::string("<no error>") : result.error().message; }

TEST_F(ClientTest, StatusMapping) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> answer;  // nullopt: absent answer expected
    std::string error;                  // non-empty: this error expected
  };
  // A 200 with an empty body yields a present, empty string, while 204 yields no answer at all.
  // Other statuses such as 202 are errors even within the 2xx range. The body's role varies: for
  // 401 "denied" follows the fixed text on a new line, while for 404 "model x not found" takes the
  // place of the fixed text.
  const Case cases[] = {
      {200, "hello", "hello", ""},
      {200, "", "", ""},
      {201, "{\"id\":1}", "{\"id\":1}", ""},
      {204, "", std::nullopt, ""},
      {401, "denied", {}, "Unable to complete request: Authentication/authorization failed\ndenied"},
      {401, "", {}, "Unable to complete request:\nAuthentication/authorization failed"},
      {403, "no", {}, "Unable to complete request: Authentication/authorization failed\nno"},
      {403, "", {}, "Unable to complete request:\nAuthentication/authorization failed"},
      {404, "model x not found", {}, "Unable to complete request:\nmodel x not found"},
      {404, "", {}, "Unable to complete request:\nRequested resource not found"},
      {500, "stack", {}, "Unable to complete request: Internal server error\nstack"},
      {500,
       "",
       {},
       "Unable to complete request: Internal server error. Please check Tessaro Center logs for more information"},
      {202, "", {}, "Unable to complete request. Please check Tessaro Center logs for more information"},
      {202, "queued", {}, "Unable to complete request:\nqueued"},
      {302, "", {}, "Unable to complete request. Please check Tessaro Center logs for more information"},
      {400, "bad field", {}, "Unable to complete request:\nbad field"},
      {409, "", {}, "Unable to complete request. Please check Tessaro Center logs for more information"},
      {502, "<html>gateway</html>", {}, "Unable to complete request:\n<html>gateway</html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " body=" + c.body);
    // Once serves a single request, so each case uses up its own answer and leaves nothing behind
    // for the next.
    server_.Once("GET", "/r", Reply::Status(c.status, c.body));
    auto got = client_.ExecuteGet("/r");
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(got), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.answer);
    }
  }
}

TEST_F(ClientTest, SendsOnlyTheCallersHeadersAndBody) {
  server_.On("*", "/*", Reply::Status(200, "ok"));
  Headers headers{{"Content-Type", {"application/json"}}, {"X-Multi", {"a", "b"}}};
  ASSERT_TRUE(client_.ExecutePost("/models?page=0&size=2", std::string(R"({"name":"m"})"), headers));
  ASSERT_TRUE(client_.ExecutePut("/p", std::string("put-body")));
  ASSERT_TRUE(client_.ExecutePatch("/p", std::nullopt));
  ASSERT_TRUE(client_.ExecuteVerb("DELETE", "/d"));
  ASSERT_TRUE(client_.ExecuteGet("/g"));

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/models?page=0&size=2");
  EXPECT_EQ(reqs[0].body, R"({"name":"m"})");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_THAT(reqs[0].HeaderValues("X-Multi"), ::testing::ElementsAre("a", "b"));
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].body, "put-body");
  EXPECT_EQ(reqs[2].method, "PATCH");
  // A PATCH without a body still declares a length of zero, whereas the GET below must not send
  // the header at all.
  EXPECT_EQ(reqs[2].Header("Content-Length"), "0");
  EXPECT_EQ(reqs[3].method, "DELETE");
  EXPECT_EQ(reqs[4].method, "GET");
  EXPECT_EQ(reqs[4].Header("Content-Length"), std::nullopt);
  for (const auto& r : reqs) {
    SCOPED_TRACE(r.method);
    // Nothing of libcurl's own defaults that the platform would not expect.
    EXPECT_EQ(r.Header("Accept"), std::nullopt);
    EXPECT_EQ(r.Header("Expect"), std::nullopt);
    // POST is the one call here whose caller supplied a Content-Type. For the others, libcurl's
    // form-encoding default for posted data would show up as an unexpected header.
    if (r.method != "POST") {
      EXPECT_EQ(r.Header("Content-Type"), std::nullopt);
    }
  }
}

// Both addresses fail without a connection: the first because a space in the host does not parse,
// the second because it parses but has a scheme the client does not speak.
TEST_F(ClientTest, MalformedAddressFailsBeforeSending) {
  TessClient bad = NewClient("http://exa mple.com");
  auto got = bad.ExecuteGet("/x");
  EXPECT_THAT(ErrorOf(got), StartsWith("parse \"http://exa mple.com/x\": "));
  TessClient ftp = NewClient("ftp://127.0.0.1");
  EXPECT_THAT(ErrorOf(ftp.ExecuteGet("/x")), HasSubstr("unsupported protocol scheme \"ftp\""));
}

TEST_F(ClientTest, TransportFailureNamesMethodAndAddress) {
  // Starting a server and stopping it yields a port that was just free, so the connection is
  // refused quickly and the address in the message is known.
  TestServer gone;
  std::string url = gone.Url();
  gone.Stop();
  TessClient c = NewClient(url);
  auto got = c.ExecutePost("/api/x", std::string("{}"));
  // The address appears twice because two layers report: the client's line with the verb in
  // capitals, then the transport's own line with "Post" and the quoted address.
  EXPECT_THAT(ErrorOf(got),
              StartsWith("POST request failed to execute. URL: " + url + "/api/x\nPost \"" + url + "/api/x\": "));
}

TEST_F(ClientTest, VerbJsonChecksForOneValue) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> raw;
    std::string error;
  };
  // Whitespace around the value is dropped, but the text inside is kept byte for byte, so "[1, 2]"
  // keeps its space. A 204 is an absent value and no error, while an empty 200 is a JSON error. A
  // failed status is reported before any parsing, as the empty 404 shows.
  const Case cases[] = {
      {200, " \n{\"a\": [1, 2]}\r\n", "{\"a\": [1, 2]}", ""},
      {200, "42", "42", ""},
      {201, "\"text\"", "\"text\"", ""},
      {204, "", std::nullopt, ""},
      {200, "", {}, "unexpected end of JSON input"},
      {404, "", {}, "Unable to complete request:\nRequested resource not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.Once("GET", "/j", Reply::Status(c.status, c.body));
    auto got = client_.GetJSON("/j");
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(got), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->has_value(), c.raw.has_value());
    if (c.raw) {
      EXPECT_EQ((*got)->text(), *c.raw);
    }
  }
  // In order: an object left open, two values where one is allowed, a member without a value, and
  // a literal cut short. A 200 status does not save any of them.
  for (const char* bad : {"{", "1 2", "{\"a\":}", "nul"}) {
    server_.Once("POST", "/j", Reply::Status(200, bad));
    EXPECT_FALSE(client_.PostJSON("/j")) << bad;
  }
}

TEST_F(ClientTest, HealthChecks) {
  struct Case {
    int status;
    std::string body;
    std::string verify;  // "" means success
    std::string check;
  };
  // The two checks read the same answer differently. With {"status":3}, VerifyHost sees a wrong
  // type and blames the address, while CheckModelManage sees something other than "UP" and reports
  // the service down. The status code comes before the body, so a 503 that says "UP" still fails
  // both.
  const Case cases[] = {
      {200, R"({"status":"UP"})", "", ""},
      {200, R"({"status":"DOWN"})", "Tessaro Center is down. Try again in few moments", "Modelmanage is down"},
      {200, R"({})", "Invalid URL provided. Please Check the Host URL",
       "Unable to connect to Modelmanage:\nCheck the Host URL Provided"},
      {200, R"({"status":3})", "Invalid URL provided. Please Check the Host URL", "Modelmanage is down"},
      {200, R"({"status":{"up":true}})", "Invalid URL provided. Please Check the Host URL", "Modelmanage is down"},
      {200, "", "unexpected end of JSON input", "unexpected end of JSON input"},
      {401, "who are you", "401 Authentication failed:\nwho are you", "Authentication failed"},
      {403, "", "403 Authentication failed", "Authentication failed"},
      {404, "", "Unable to connect. Please Check if the fleet is up and/or the Host URL is correct",
       "Unable to connect to Modelmanage."},
      {503, "{\"status\":\"UP\"}", "Unable to connect. Please Check if the fleet is up and/or the Host URL is correct",
       "Unable to connect to Modelmanage."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // On keeps answering, which is needed because both checks send a request of their own for each
    // case.
    server_.On("GET", "/model-manage/actuator/health", Reply::Json(c.body, c.status));
    auto verify = client_.VerifyHost();
    auto check = client_.CheckModelManage();
    EXPECT_EQ(verify ? "" : verify.error().message, c.verify);
    EXPECT_EQ(check ? "" : check.error().message, c.check);
  }
  // A health answer that is JSON but not an object is a decoding error, not a crash.
  server_.On("GET", "/model-manage/actuator/health", Reply::Json("[1]"));
  EXPECT_FALSE(client_.VerifyHost());
  EXPECT_FALSE(client_.CheckModelManage());

  auto reqs = server_.RequestsTo("GET", "/model-manage/actuator/health");
  ASSERT_GE(reqs.size(), 2u);
  // The indexes rely on the order of calls in the loop: VerifyHost sends first, then
  // CheckModelManage.
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");  // VerifyHost
  EXPECT_EQ(reqs[1].Header("Accept"), std::nullopt);        // CheckModelManage
}

TEST_F(ClientTest, ProbeCountsOnly404AsOpen) {
  for (int status : {404, 401, 405, 200, 500}) {
    server_.Once("POST", "/gocli/token", Reply::Status(status));
    // Anything but 404 counts as secured, even a 500, since only 404 says that the token endpoint
    // does not exist. Comparing the whole result with a bool also fails if the probe returns an
    // error.
    EXPECT_EQ(client_.IsSecured(), status != 404) << status;
  }
  auto r = server_.Requests().front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/gocli/token");
  EXPECT_EQ(r.Header("Accept"), "application/json");
  EXPECT_EQ(r.Header("Content-Length"), "0");
}

// The command ends on it as the logger's fatal call would (tests/cli/fatal_paths_test.cpp).
TEST_F(ClientTest, ProbeThatCannotBeSentIsFatal) {
  TestServer gone;
  std::string url = gone.Url();
  gone.Stop();
  auto refused = NewClient(url).IsSecured();
  ASSERT_FALSE(refused);
  // The probe hands back an error marked fatal, with its exit status, rather than ending the
  // process itself; that is why a unit test can inspect it.
  EXPECT_TRUE(refused.error().fatal);
  EXPECT_EQ(refused.error().exit_status, 1);
  // A pattern is used because the port differs from run to run and the text after the address
  // comes from the transport.
  EXPECT_TRUE(
      std::regex_search(refused.error().message, std::regex("^Post \"http://127.0.0.1:[0-9]+/gocli/token\": .+")))
      << refused.error().message;
  // This address cannot be parsed, so no request goes out, yet the error must be just as fatal as
  // the refused connection above.
  auto unparsable = NewClient("http://[bad").IsSecured();
  ASSERT_FALSE(unparsable);
  EXPECT_TRUE(unparsable.error().fatal);
  EXPECT_THAT(unparsable.error().message, ::testing::HasSubstr("parse "));
}

class DebugDumpTest : public ClientTest {
 protected:
  // Sends one POST with DEBUG set as given, or unset for null, and returns what was written to the
  // redirected standard output. The client passed in may have been built earlier with DEBUG unset,
  // so a dump shows that the variable is looked at when the request is made.
  std::string Run(const char* debug, TessClient& c, bool own_authorization = true) {
    ScopedEnv env("DEBUG", debug ? std::optional<std::string>(debug) : std::nullopt);
    std::ostringstream out, err;
    ScopedIO io(IO{&out, &err, &std::cin, -1});
    Headers headers{{"Content-Type", {"application/json"}}};
    if (own_authorization) headers["Authorization"] = {"Bearer s3cret"};
    auto got = c.ExecutePost("/api/things?x=1", std::string(R"({"a":1})"), headers);
    EXPECT_TRUE(got) << got.error().message;
    return out.str();
  }
};

TEST_F(DebugDumpTest, PrintsRequestAndAnswerOnlyForOne) {
  server_.On("POST", "/api/things", Reply::Json(R"({"id":"7"})", 201).Header("X-Trace", "abc"));
  // Just the exact text "1" turns the dump on. Values such as "true", "01" or " 1" with a leading
  // space leave the output empty.
  for (const char* off : {"true", "01", "", "0", " 1"}) EXPECT_EQ(Run(off, client_), "") << '"' << off << '"';
  EXPECT_EQ(Run(nullptr, client_), "");

  std::string out = Run("1", client_);
  // The status line marks where the answer begins, so the two halves can be checked apart and a
  // header of one cannot satisfy a check meant for the other.
  auto split = out.find("HTTP/1.1 201 Created\r\n");
  ASSERT_NE(split, std::string::npos) << out;
  std::string request = out.substr(0, split);
  std::string response = out.substr(split);
  EXPECT_THAT(request, StartsWith("POST /api/things?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.Port()) +
                                  "\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nContent-Type: application/json\r\n"));
  // The body {"a":1} is seven bytes long. The newline expected after it below belongs to the dump
  // and is not counted.
  EXPECT_THAT(request, HasSubstr("\r\nContent-Length: 7\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\n\r\n{\"a\":1}\n"));
  EXPECT_THAT(response, HasSubstr("\r\nX-Trace: abc\r\n"));
  EXPECT_THAT(response, HasSubstr("\r\n\r\n{\"id\":\"7\"}\n"));
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_THAT(request, HasSubstr("\r\nAuthorization: ***\r\n"));

  // The dumped head is what arrived: same header names in the same order.
  auto sent = server_.Requests().back();
  std::vector<std::string> dumped;
  std::string head = request.substr(0, request.find("\r\n\r\n"));
  // Skips the request line and its CR LF, leaving header lines only. getline leaves a CR at the
  // end of a line, which does no harm because the name is taken up to the colon.
  std::istringstream lines(head.substr(head.find("\r\n") + 2));
  for (std::string line; std::getline(lines, line);) dumped.push_back(line.substr(0, line.find(':')));
  std::vector<std::string> received;
  for (const auto& [name, value] : sent.headers) received.push_back(name);
  EXPECT_EQ(dumped, received);
}

// The client's own token replaces an Authorization header given by the caller: the caller passes
// "s3cret", yet the server receives "Bearer tok-123". Neither value may appear in the dump, whose
// masked line stands for the header that is really sent.
TEST_F(DebugDumpTest, TokenSideShowsAMaskedAuthorization) {
  server_.On("POST", "/api/things", Reply::Json("{}"));
  Token t;
  t.AccessToken = "tok-123";
  TessClient c(server_.Url(), true, NewTokenHttpClient(StaticTokenSource(t), DefaultTimeout()));
  std::string out = Run("1", c);
  EXPECT_EQ(out.find("tok-123"), std::string::npos);
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  EXPECT_EQ(server_.Requests().back().Header("Authorization"), "Bearer tok-123");
  // Without a header of the caller's, the line still shows the token is sent.
  out = Run("1", c, false);
  EXPECT_THAT(out, HasSubstr("\r\nAuthorization: ***\r\n"));
  EXPECT_EQ(out.find("tok-123"), std::string::npos);
}

TEST_F(ClientTest, CredentialsStayWithTheOriginAcrossRedirects) {
  // Both servers run on the loopback address and differ by port, which is enough to make them
  // different origins.
  TestServer other;
  other.On("GET", "/landing", Reply::Status(200, "ok"));
  Token t;
  t.AccessToken = "tok-1";
  TessClient c(server_.Url(), true, NewTokenHttpClient(StaticTokenSource(t), DefaultTimeout()));
  // Back to the origin after a detour: the chain has left it once, so nothing is sent again.
  server_.Once("GET", "/start", Reply::Redirect(302, other.Url() + "/detour"));
  other.On("GET", "/detour", Reply::Redirect(302, server_.Url() + "/home"));
  server_.On("GET", "/home", Reply::Status(200, "home"));
  auto got = c.ExecuteGet("/start", std::nullopt, Headers{{"Cookie", {"session=1"}}, {"X-Keep", {"yes"}}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(**got, "home");
  // at(0) throws if the hop was never requested, so a broken redirect chain fails the test instead
  // of reading past the end of the vector.
  auto detour = other.RequestsTo("GET", "/detour").at(0);
  EXPECT_EQ(detour.Header("Authorization"), std::nullopt);
  EXPECT_EQ(detour.Header("Cookie"), std::nullopt);
  // Ordinary headers travel on to the other origin; Authorization and Cookie are the ones held
  // back.
  EXPECT_EQ(detour.Header("X-Keep"), "yes");
  auto home = server_.RequestsTo("GET", "/home").at(0);
  EXPECT_EQ(home.Header("Authorization"), std::nullopt);
  EXPECT_EQ(home.Header("Cookie"), std::nullopt);
}

TEST_F(ClientTest, HeaderValuesThatWouldBreakTheRequestAreRefused) {
  struct Case {
    const char* name;
    std::string access_token;
    Headers headers;
  };
  // Both sources of header text are covered, the token and the caller, and both names and values.
  // A CR LF in the token would otherwise start a second header line. The NUL case gives its
  // length, 7, because a plain literal would end after "abc" and be valid.
  const Case cases[] = {
      {"token with CR LF", "abc\r\nX-Injected: 1", {}},
      {"token with NUL", std::string("abc\0def", 7), {}},
      {"caller value with LF", "abc", Headers{{"X-Trace", {"a\nX-Injected: 1"}}}},
      {"caller name with colon", "abc", Headers{{"X-Bad: 1\r\nX", {"v"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Token t;
    t.AccessToken = c.access_token;
    TessClient client(server_.Url(), true, NewTokenHttpClient(StaticTokenSource(t), DefaultTimeout()));
    auto got = client.ExecuteGet("/x", std::nullopt, c.headers);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message, HasSubstr("net/http: invalid header field"));
  }
  // The refusal has to come before sending, so the server must not have seen even a partial
  // request.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ClientTest, AnswersPastTheLimitFailAndThePartNeededIsKept) {
  // The 256 KiB body is repeated without end, so the answer has no natural finish. The default
  // limit of 256 MiB is reached after 1024 repeats and is what stops the transfer.
  server_.On("GET", "/big", Reply::Status(200, std::string(256 * 1024, 'x')).Repeat(Reply::kEndless));
  TessClient c = NewClient(server_.Url());
  auto got = c.ExecuteGet("/big");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message, HasSubstr("Unable to read response:\nGet \"" + server_.Url() +
                                             "/big\": the answer is larger than 256 MiB"));

  Request cut;
  cut.method = "GET";
  cut.url = server_.Url() + "/big";
  cut.max_answer = 10000;
  // With this flag, reaching the limit counts as success: the first 10000 bytes are kept and
  // body_error stays empty, although the server has more to send. The call above, without it,
  // turns the same situation into an error.
  cut.cut_at_limit = true;
  auto resp = c.GetClient()->Do(cut);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->body, std::string(10000, 'x'));
  EXPECT_FALSE(resp->body_error);
}

TEST_F(ClientTest, AnAnswerOfExactlyTheLimitArrivesWhole) {
  // The limit is inclusive: 10000 bytes arrive whole and one more is too many. Even then Do itself
  // succeeds, since the head arrived, and the failure is carried in body_error.
  for (size_t size : {size_t{10000}, size_t{10001}}) {
    SCOPED_TRACE(size);
    server_.Once("GET", "/sized", Reply::Status(200, std::string(size, 'y')));
    Request req;
    req.method = "GET";
    req.url = server_.Url() + "/sized";
    req.max_answer = 10000;
    auto resp = client_.GetClient()->Do(req);
    ASSERT_TRUE(resp) << resp.error().message;
    if (size == 10000) {
      EXPECT_FALSE(resp->body_error);
      EXPECT_EQ(resp->body, std::string(size, 'y'));
    } else {
      ASSERT_TRUE(resp->body_error);
      EXPECT_THAT(resp->body_error->message, HasSubstr("the answer is larger than 10000 bytes"));
    }
  }
}

// A server that takes the connection and then reads nothing: the upload's socket fills up.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero, which asks the kernel for a free port when the socket is bound.
    // getsockname then reads the chosen port back into the same struct for Url.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // The kernel completes connections for a listening socket without any call to accept, so clients
  // connect normally and their data piles up unread until this close.
  ~SilentListener() { ::close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Covers two ways for an upload to stall: a peer that never reads, where the socket fills up, and
// a server whose answer is delayed by 30 seconds after the body was sent. With the overall time
// limit off, the one-second stall limit must end both.
TEST_F(ClientTest, AnUploadThatMakesNoProgressEnds) {
  ScopedEnv stall{"TESS_STALL_TIMEOUT", "1"};
  SilentListener silent;  // the kernel accepts; nobody reads
  server_.On("POST", "/never-answers", Reply::Status(200, "late").Delay(std::chrono::seconds(30)));
  std::string chunk(64 * 1024, 'z');
  size_t sent = 0;
  for (const std::string& url : {silent.Url() + "/upload", server_.Url() + "/never-answers"}) {
    SCOPED_TRACE(url);
    sent = 0;
    Request req;
    req.method = "POST";
    req.url = url;
    req.timeout = std::chrono::milliseconds(0);  // no overall limit, as for uploads
    const bool endless = url.find("/upload") != std::string::npos;
    // Returning 0 ends the body. The endless variant never does, so writing must block in the end;
    // the other stops once at least 65536 bytes have been handed over. Copying from the start of
    // the chunk each time is fine because its bytes are all the same.
    req.body_stream = [&](char* buf, size_t size) -> size_t {
      if (!endless && sent >= chunk.size()) return 0;
      size_t n = std::min(size, chunk.size());
      std::memcpy(buf, chunk.data(), n);
      sent += n;
      return n;
    };
    auto start = std::chrono::steady_clock::now();
    auto resp = client_.GetClient()->Do(req);
    // The bound lies well above the one-second stall limit and well below the 30-second delay, so
    // meeting it shows that the late answer was not simply waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // A stall may surface as a failed request or as a response whose body failed; either is
    // accepted, but a complete success is not.
    if (resp) {
      ASSERT_TRUE(resp->body_error) << "the stalled request succeeded";
    } else {
      EXPECT_THAT(resp.error().message, StartsWith("Post \"" + url + "\": "));
    }
  }
}

TEST_F(ClientTest, RedirectsFollowTheVerbRules) {
  struct Case {
    int status;
    std::string method;
    std::string want_method;
    std::string want_body;
  };
  // 301, 302 and 303 lead to a GET without the body, even where the first request was already a
  // GET with a payload. 307 and 308 repeat the verb and the body unchanged, DELETE included.
  const Case cases[] = {
      {301, "POST", "GET", ""},
      {302, "PUT", "GET", ""},
      {303, "PATCH", "GET", ""},
      {302, "GET", "GET", ""},
      {307, "POST", "POST", "payload"},
      {308, "PUT", "PUT", "payload"},
      {307, "DELETE", "DELETE", "payload"},
  };
  // The target echoes the verb and body it received, so the final answer itself shows what the
  // redirected request carried, for example "PUT:payload" after a 308.
  server_.On("*", "/target", [](const RecordedRequest& r) { return Reply::Status(200, r.method + ":" + r.body); });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    server_.ClearRequests();
    server_.Once("*", "/start", Reply::Redirect(c.status, "/target"));
    auto got = client_.ExecuteVerb(c.method, "/start", std::string("payload"),
                                   Headers{{"Content-Type", {"text/plain"}}});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(**got, c.want_method + ":" + c.want_body);
    // Index 1 is the request after the redirect. This holds because the record is cleared at the
    // start of each case, leaving the first request at index 0.
    auto second = server_.Requests().at(1);
    EXPECT_EQ(second.method, c.want_method);
    if (c.want_body.empty()) {
      EXPECT_EQ(second.Header("Content-Length"), std::nullopt);
    }
  }
}

TEST_F(ClientTest, RedirectChainsStopAfterTen) {
  server_.On("GET", "/hop/*", [](const RecordedRequest& r) {
    // substr(5) skips "/hop/", so "/hop/3" gives 3 and the answer points to "/hop/4". The chain
    // has no end of its own.
    int n = std::stoi(r.path.substr(5));
    return Reply::Redirect(302, "/hop/" + std::to_string(n + 1));
  });
  // This single answer goes ahead of the wildcard rule and ends the first chain at its tenth
  // redirect. It is then used up, so the second chain meets a redirect at the same address.
  server_.Once("GET", "/hop/10", Reply::Status(200, "ten"));
  auto got = client_.ExecuteGet("/hop/0");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(**got, "ten");

  // The first request and exactly ten redirects: /hop/0 to /hop/10.
  ASSERT_EQ(server_.RequestCount(), 11u);
  EXPECT_EQ(server_.Requests().back().path, "/hop/10");

  server_.ClearRequests();
  auto too_far = client_.ExecuteGet("/hop/0");  // /hop/10 now redirects on
  EXPECT_THAT(ErrorOf(too_far), HasSubstr("stopped after 10 redirects"));
  // The eleventh redirect is not followed: /hop/11 is never asked for.
  EXPECT_EQ(server_.RequestCount(), 11u);
  EXPECT_EQ(server_.RequestsTo("GET", "/hop/11").size(), 0u);
  // The error names the address the caller asked for, not the hop at which the chain was given up.
  EXPECT_THAT(ErrorOf(too_far), StartsWith("GET request failed to execute. URL: " + server_.Url() + "/hop/0\n"));

  // The status that counts is the last answer's.
  server_.Once("GET", "/moved", Reply::Redirect(301, "/nowhere"));
  // Nothing is registered for /nowhere, so the test server's own answer there decides the outcome:
  // the text is the one for an empty 404, not the one for the 301.
  EXPECT_EQ(ErrorOf(client_.ExecuteGet("/moved")), "Unable to complete request:\nRequested resource not found");
}

TEST(RetryDelay, HonoursRetryAfterWithinItsCapElseBacksOff) {
  using std::chrono::milliseconds;
  // The current time is passed in as a fixed value, so the date cases work out exactly: 22:13:25
  // is five seconds after 22:13:20 and gives 5000 ms, while 22:00:00 has passed and gives 0.
  const long long now = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  auto answer = [](std::optional<std::string> retry_after) {
    Response r;
    r.status = 503;
    if (retry_after) r.headers.emplace_back("retry-after", *retry_after);
    return r;
  };
  struct Case {
    std::optional<std::string> retry_after;
    int attempt;
    double jitter;
    milliseconds want;
  };
  // Without a usable Retry-After the wait is 500 ms, doubled for each further attempt and
  // multiplied by the jitter: attempt 3 with 1.5 gives 500 * 4 * 1.5 = 3000 ms. Both ways are
  // capped at 30 seconds: attempt 12 would come to 500 * 2048 ms, and "86400" asks for a day. Text
  // that is neither a number in range nor a date falls back to the backoff.
  const Case cases[] = {
      {"2", 1, 1.0, milliseconds(2000)},
      {"0", 1, 1.0, milliseconds(0)},
      {"86400", 1, 1.0, milliseconds(30000)},                         // capped
      {"99999999999999999999", 1, 1.0, milliseconds(500)},            // not a number: backoff
      {"Tue, 14 Nov 2023 22:13:25 GMT", 1, 1.0, milliseconds(5000)},  // a date 5 s ahead
      {"Tue, 14 Nov 2023 22:00:00 GMT", 1, 1.0, milliseconds(0)},     // a date passed
      {"soon", 2, 1.0, milliseconds(1000)},
      {std::nullopt, 1, 0.5, milliseconds(250)},
      {std::nullopt, 3, 1.5, milliseconds(3000)},
      {std::nullopt, 12, 1.0, milliseconds(30000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("<none>") + " attempt " + std::to_string(c.attempt));
    Response r = answer(c.retry_after);
    EXPECT_EQ(RetryDelay(&r, c.attempt, c.jitter, now), c.want);
  }
  EXPECT_EQ(RetryDelay(nullptr, 2, 1.0, now), milliseconds(1000));  // a failed connection
}

TEST_F(ClientTest, OnlyRequestsThatChangeNothingAreRepeated) {
  // Replaces the fixture's 0 for this test. The number counts repeats after the first attempt, so
  // a request that keeps failing is sent three times.
  ScopedEnv retries{"TESS_MAX_RETRIES", "2"};
  // The two single answers are served in the order they were registered: first the 503, then the
  // 200 that the repeat receives.
  server_.Once("GET", "/busy", Reply::Status(503).Header("Retry-After", "1"));
  server_.Once("GET", "/busy", Reply::Status(200, "fine"));
  auto start = std::chrono::steady_clock::now();
  auto got = client_.ExecuteGet("/busy");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(**got, "fine");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));  // Retry-After: 1
  EXPECT_EQ(server_.RequestsTo("GET", "/busy").size(), 2u);

  // Every attempt fails: the error is the one the last answer gives without retries.
  server_.On("GET", "/down", Reply::Status(504, "gateway").Header("Retry-After", "0"));
  EXPECT_EQ(ErrorOf(client_.ExecuteGet("/down")), "Unable to complete request:\ngateway");
  EXPECT_EQ(server_.RequestsTo("GET", "/down").size(), 3u);

  // Never a request that may change something.
  for (const char* verb : {"POST", "PUT", "PATCH", "DELETE"}) {
    server_.On(verb, "/write", Reply::Status(503).Header("Retry-After", "0"));
    (void)client_.ExecuteVerb(verb, "/write", std::string("x"));
    // One request per verb, although the 503 with "Retry-After: 0" would have allowed an immediate
    // repeat.
    EXPECT_EQ(server_.RequestsTo(verb, "/write").size(), 1u) << verb;
  }

  // 0 turns them off.
  ScopedEnv off{"TESS_MAX_RETRIES", "0"};
  server_.ClearRequests();
  (void)client_.ExecuteGet("/down");
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(ClientTest, ARefusedConnectionIsTriedAgainWithTheSameError) {
  int port = 0;
  {
    TestServer gone;  // a port that nothing listens on any more
    port = gone.Port();
  }
  TessClient c = NewClient("http://127.0.0.1:" + std::to_string(port));
  // libcurl's text says how long the attempt took ("after 0 ms"), which may differ.
  auto shape = [](const std::string& e) { return std::regex_replace(e, std::regex("after [0-9]+ ms"), "after N ms"); };
  // The reference error is taken while the fixture still has retries off. Repeating must not
  // change the message, for instance by adding a count of attempts.
  const std::string once = shape(ErrorOf(c.ExecuteGet("/x")));
  ScopedEnv retries{"TESS_MAX_RETRIES", "2"};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shape(ErrorOf(c.ExecuteGet("/x"))), once);
  // The nominal waits are 500 and 1000 ms. With a jitter of 0.5, the lowest value in the
  // RetryDelay cases, they shrink to 250 + 500 = 750 ms, so 700 leaves a small margin.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));  // two backoffs
  EXPECT_THAT(once, HasSubstr("GET request failed to execute"));
}

TEST_F(ClientTest, ReusesTheConnection) {
  server_.On("GET", "/a", Reply::Status(200, "x"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_.ExecuteGet("/a"));
  // The requests run one after another, so a client that kept its connection open needs just one.
  // A new connection per request would count three.
  EXPECT_EQ(server_.ConnectionCount(), 1);
}

TEST_F(ClientTest, TimeLimitEndsSlowRequests) {
  // The default is process-wide and is taken over when a client is built: c keeps 300 ms although
  // the default is back at 20 seconds before its first request. Restoring it at once keeps the
  // short limit away from other tests.
  SetDefaultTimeout(std::chrono::milliseconds(300));
  TessClient c = NewClient(server_.Url());
  SetDefaultTimeout(std::chrono::seconds(20));
  server_.On("GET", "/slow", Reply::Status(200, "late").Delay(std::chrono::seconds(5)));
  auto start = std::chrono::steady_clock::now();
  auto got = c.ExecuteGet("/slow");
  // Four seconds is below the server's five-second delay, so meeting the bound shows that the time
  // limit ended the request and not the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_THAT(ErrorOf(got), StartsWith("GET request failed to execute. URL: " + server_.Url() + "/slow\n"));

  // A body that stalls after the head is a read failure.
  Reply stall = Reply::Status(200, "body");
  // Only the body is held back. The head arrives in time, so the request counts as executed and
  // the same time limit is reported as a failed read instead.
  stall.body_delay = std::chrono::seconds(5);
  server_.On("GET", "/stall", stall);
  EXPECT_THAT(ErrorOf(c.ExecuteGet("/stall")), StartsWith("Unable to read response:\n"));
}

class TlsTest : public ClientTest {
 protected:
  // With the directory variable unset, SSL_CERT_FILE alone decides in these tests which extra
  // roots are trusted, whatever the machine's environment holds.
  ScopedEnv no_dir_{"SSL_CERT_DIR", std::nullopt};
};

TEST_F(TlsTest, TrustsOnlyConfiguredRootsAndMatchingNames) {
  TestServer tls(TestServer::Tls());
  tls.On("GET", "/ok", Reply::Status(200, "secure"));
  {
    // The variable is set before a new client is made inside the same scope, so each block works
    // with its own choice of roots. The fixture's client_ was built earlier and is not used here.
    ScopedEnv ca("SSL_CERT_FILE", TestCa::Shared().CaFile());
    auto got = NewClient(tls.Url()).ExecuteGet("/ok");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(**got, "secure");
  }
  {
    ScopedEnv ca("SSL_CERT_FILE", std::nullopt);  // system roots do not know the test CA
    EXPECT_THAT(ErrorOf(NewClient(tls.Url()).ExecuteGet("/ok")), StartsWith("GET request failed to execute."));
  }
  {
    TestServer::Options o = TestServer::Tls();
    // The issuer is the trusted test CA, so the name is the sole reason left for refusing this
    // certificate.
    o.identity = TestCa::Shared().Issue({"localhost"});  // not 127.0.0.1
    TestServer wrong_name(o);
    ScopedEnv ca("SSL_CERT_FILE", TestCa::Shared().CaFile());
    EXPECT_THAT(ErrorOf(NewClient(wrong_name.Url()).ExecuteGet("/ok")), StartsWith("GET request failed to execute."));
  }
  {
    // The reverse of the block above: the name matches the address, but the issuer is not among
    // the configured roots.
    TestCa other("other CA");
    TestServer::Options o = TestServer::Tls();
    o.identity = other.Issue({"127.0.0.1"});
    TestServer foreign(o);
    ScopedEnv ca("SSL_CERT_FILE", TestCa::Shared().CaFile());
    EXPECT_THAT(ErrorOf(NewClient(foreign.Url()).ExecuteGet("/ok")), StartsWith("GET request failed to execute."));
  }
  // Just the first block's request got through. The attempt without the test CA ended in the
  // handshake, before any HTTP request was sent to this server.
  EXPECT_EQ(tls.RequestCount(), 1u);
}

TEST_F(ClientTest, OnlyLoopbackAddressesBypassTheProxy) {
  TestServer proxy;
  proxy.On("*", "*", Reply::Status(200, "via proxy"));
  ScopedEnv p("HTTP_PROXY", proxy.Url());
  ScopedEnv no1("NO_PROXY", std::nullopt);
  ScopedEnv no2("no_proxy", std::nullopt);
  server_.On("GET", "/x", Reply::Status(200, "direct"));
  const std::string port = std::to_string(server_.Port());
  struct Case {
    std::string host;
    bool via_proxy;
  };
  // The last two hosts merely begin like a loopback address but are ordinary names, so a check by
  // prefix would wrongly send the token past the proxy. Names under .invalid are reserved and do
  // not resolve, so those cases can succeed only through the proxy.
  const Case cases[] = {
      {"http://127.0.0.1:" + port, false},
      {"http://localhost:" + port, false},
      {"http://127.0.0.1.tess-proxy-check.invalid:" + port, true},
      {"http://127.tess-proxy-check.invalid:" + port, true},
  };
  Token t;
  t.AccessToken = "abc";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    proxy.ClearRequests();
    TessClient bearer(c.host, true, NewTokenHttpClient(StaticTokenSource(t), DefaultTimeout()));
    auto got = bearer.ExecuteGet("/x");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(**got, c.via_proxy ? "via proxy" : "direct");
    // The count backs up the body check: a loopback request must not touch the proxy at all, and
    // the others must reach it exactly once.
    EXPECT_EQ(proxy.RequestCount(), c.via_proxy ? 1u : 0u);
  }
}

TEST_F(ClientTest, OnlyTheTokenSideUsesProxyVariables) {
  TestServer proxy;
  proxy.On("*", "*", Reply::Status(200, "via proxy"));
  ScopedEnv p("HTTP_PROXY", proxy.Url());
  ScopedEnv no1("NO_PROXY", std::nullopt);
  ScopedEnv no2("no_proxy", std::nullopt);
  // Both clients below are built under this shorter limit, so a slow name lookup for the
  // unresolvable host cannot hold the test up for 20 seconds.
  SetDefaultTimeout(std::chrono::seconds(3));
  const std::string host = "http://tess-proxy-check.invalid";
  TessClient plain = NewClient(host);
  Token t;
  t.AccessToken = "abc";
  TessClient bearer(host, true, NewTokenHttpClient(StaticTokenSource(t), DefaultTimeout()));
  SetDefaultTimeout(std::chrono::seconds(20));

  // The plain client ignores HTTP_PROXY and tries the host directly, which fails because the name
  // does not resolve. The zero count shows that the proxy was not asked.
  EXPECT_FALSE(plain.ExecuteGet("/x"));
  EXPECT_EQ(proxy.RequestCount(), 0u);
  auto got = bearer.ExecuteGet("/x");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(**got, "via proxy");
  ASSERT_EQ(proxy.RequestCount(), 1u);
  // A request for a plain http address goes to a proxy with the full address in its request line,
  // where a direct request would carry just "/x".
  EXPECT_EQ(proxy.Requests()[0].target, host + "/x");
  EXPECT_EQ(proxy.Requests()[0].Header("Authorization"), "Bearer abc");
}

}  // namespace
}  // namespace tess::clients
