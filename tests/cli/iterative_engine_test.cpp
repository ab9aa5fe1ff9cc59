// `tess iterative engine …` and `tess iterative logs` through the real binary against a
// scripted runtime (HTTP) and a scripted log socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "credentialsservice/credentials.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/test_server.h"
#include "support/ws_server.h"

namespace tess {
namespace {

using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::RunTess;
using testsupport::TempDir;
using testsupport::TestServer;
using testsupport::WsServer;

using testsupport::ReadAll;

// Builds the JSON text of .tess_dev, both to seed the settings and as the expected result. Tests
// compare it with the saved file byte for byte, so key order and the absence of spaces matter.
// Values are pasted in without escaping: a caller may pass ready JSON text such as `\r\n`, which
// the header injection test relies on.
std::string DevConfig(const std::string& url, bool secured = false, const std::string& token = "", bool gateway = false,
                      const std::string& name = "") {
  return std::string(R"({"IsGatewayURL":)") + (gateway ? "true" : "false") + R"(,"EngineName":")" + name +
         R"(","EngineURL":")" + url + R"(","IsSecured":)" + (secured ? "true" : "false") + R"(,"AuthToken":")" + token +
         R"("})";
}

class IterativeEngineTest : public ::testing::Test {
 protected:
  // Puts "iterative" before the arguments and overwrites any home the caller set with the
  // fixture's own. Runs within one test therefore share settings, so that a later command sees
  // what an earlier one saved.
  RunResult Run(const std::vector<std::string>& args, RunOptions o = {}) {
    o.home = home_.path();
    std::vector<std::string> full{"iterative"};
    full.insert(full.end(), args.begin(), args.end());
    return RunTess(full, o);
  }
  // ASSERT_TRUE returns from this helper alone. If the write fails, the test is marked as failed
  // but its body goes on.
  void WriteDev(const std::string& content) { ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess_dev"), content)); }
  // Writes the two platform files: the host in plain JSON, and the store encrypted under the
  // default passphrase, which is how the command has to find it. The host is pasted in as given,
  // so a trailing slash survives into the file.
  void SeedPlatform(const std::string& host, const std::string& store_json) {
    ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess"), "{\n \"Host\": \"" + host + "\",\n \"Secured\": false\n}"));
    ASSERT_TRUE(testsupport::WriteFile(
        home_.File(".tess_s"), *credentialsservice::encrypt(store_json, credentialsservice::kDefaultPassphrase)));
  }

  // googletest builds a new fixture for each TEST_F, so these start anew per test. Cases looped
  // over inside one test share them and must rewrite the settings or clear the requests
  // themselves.
  TempDir home_;
  TestServer runtime_;
};

TEST_F(IterativeEngineTest, UseByUrlSavesWithoutTrailingSlashOwnerOnly) {
  runtime_.On("GET", "/1/health", Reply::Json(R"({"status":"UP"})"));
  RunResult r = Run({"engine", "use", runtime_.Url() + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The whole file is compared: the slash added to the argument must be gone, and IsSecured must
  // be false because no token was given.
  EXPECT_EQ(ReadAll(home_.File(".tess_dev")), DevConfig(runtime_.Url()));
  struct stat st {};
  ASSERT_EQ(::stat(home_.File(".tess_dev").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. Group and others get none, as
  // the file may hold a token in plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(runtime_.RequestsTo("GET", "/1/health").size(), 1u);
  // Without --token the health check must carry no Authorization header at all, not an empty one.
  EXPECT_FALSE(runtime_.RequestsTo("GET", "/1/health")[0].Header("Authorization"));
}

TEST_F(IterativeEngineTest, UseWithTokenSendsItAndKeepsOldSettingsWhenRejected) {
  // Answers by the token, so one route serves both the accepted and the rejected run.
  runtime_.On("GET", "/1/health", [](const RecordedRequest& req) {
    return req.Header("Authorization") == "Bearer good" ? Reply::Json("{}") : Reply::Status(401);
  });
  RunResult ok = Run({"engine", "use", runtime_.Url(), "--token", "good"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ReadAll(home_.File(".tess_dev")), DevConfig(runtime_.Url(), true, "good"));

  // Both the address and the token differ from the saved ones, so the last comparison would show
  // it if the failed run had stored either of them.
  RunResult bad = Run({"engine", "use", runtime_.Url() + "/other", "--token", "bad"});
  EXPECT_EQ(bad.status, 1);
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The detail
  // after the first line is left open, and the same idiom is used further down.
  EXPECT_EQ(bad.err.rfind("Error: Unable to verify Tessaro Runtime:\n", 0), 0u) << bad.err;
  EXPECT_EQ(ReadAll(home_.File(".tess_dev")), DevConfig(runtime_.Url(), true, "good"));
}

TEST_F(IterativeEngineTest, UseByNameGoesThroughThePlatform) {
  struct Case {
    const char* name;
    // Drives both sides of the case: the probe's answer (401 means a token is needed, 404 means it
    // is not) and the IsSecured value and header expected afterwards.
    bool secured;
  };
  for (const Case& c : {Case{"open", false}, Case{"secured", true}}) {
    SCOPED_TRACE(c.name);
    // A fresh platform for each case keeps the request counts below at one and changes the host,
    // so settings left by the previous case cannot pass for new ones.
    TestServer platform;
    // The probe goes to the host as stored; the grant to the host without its "/".
    platform.On("POST", "//gocli/token", Reply::Status(c.secured ? 401 : 404));
    // Registered in both cases, though the command needs it in the secured one alone.
    platform.On("POST", "/gocli/token",
                Reply::Json(R"({"access_token":"granted","token_type":"bearer","expires_in":3600})"));
    platform.On("GET", "//engine-3/1/health", Reply::Json("{}"));
    // The stored host ends in "/": two slashes before the name, none before gocli.
    SeedPlatform(platform.Url() + "/", R"({"username":"alice","password":"pw","secrets":{},"token":""})");
    RunResult r = Run({"engine", "use", "engine-3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The granted token is used for the health check but not stored: AuthToken stays empty even
    // when IsSecured is true. The gateway flag and the engine name are saved beside the URL.
    EXPECT_EQ(ReadAll(home_.File(".tess_dev")),
              DevConfig(platform.Url() + "//engine-3", c.secured, "", true, "engine-3"));
    auto health = platform.RequestsTo("GET", "//engine-3/1/health");
    ASSERT_EQ(health.size(), 1u);
    // The header is optional, so comparing with nullopt demands that it is absent, which an empty
    // value would not satisfy.
    EXPECT_EQ(health[0].Header("Authorization"),
              c.secured ? std::optional<std::string>("Bearer granted") : std::nullopt);
    if (c.secured) {
      auto grants = platform.RequestsTo("POST", "/gocli/token");
      ASSERT_EQ(grants.size(), 1u);
      // The user name and password from the encrypted store are exchanged for the token by the
      // OAuth password grant.
      EXPECT_NE(grants[0].body.find("grant_type=password"), std::string::npos);
    }
  }
}

TEST_F(IterativeEngineTest, NameWithoutPlatformSettingsAndStatusWithoutDevSettings) {
  // An address without a scheme is taken for an engine name, not a URL. It then needs the
  // platform's settings, which this home does not have.
  RunResult name = Run({"engine", "use", "10.0.0.5:8093"});
  EXPECT_EQ(name.status, 1);
  EXPECT_EQ(name.err,
            "Error: Tessaro Center configuration not found! Run tess init first if only engine name is to be "
            "provided\n");
  // The failed command above must have saved nothing, or this one would find settings and give
  // another error.
  RunResult status = Run({"engine", "status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err,
            "Error: unable to get iterative dev config: please use tess iterative engine use command first\n");
}

TEST_F(IterativeEngineTest, StatusResetAndLogTail) {
  runtime_.On("GET", "/1/job/status", Reply::Json(R"({"state":"init"})"));
  runtime_.On("POST", "/2/engine/reset", Reply::Status(200));
  // The text has no final newline, while the output expected below ends in one: the command adds
  // it.
  runtime_.On("GET", "/api/logs", Reply::Text("line one\nline two"));
  WriteDev(DevConfig(runtime_.Url()));

  RunResult status = Run({"engine", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "Checking status for engine: " + runtime_.Url() + "\nEngine state: init\n");

  RunResult reset = Run({"engine", "reset"});
  ASSERT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out, "");

  struct Case {
    std::vector<std::string> args;
    std::string query;
  };
  // No flag asks for 100 lines and `--tail 7` sends `lines=7`, but `-t 1` sends no query at all.
  // The request is checked as well as the output, since the scripted answer is the same each time.
  for (const Case& c :
       {Case{{"logs"}, "lines=100"}, Case{{"logs", "-t", "1"}, ""}, Case{{"logs", "--tail", "7"}, "lines=7"}}) {
    // Without this the count of one below would fail from the second case on.
    runtime_.ClearRequests();
    RunResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "line one\nline two\n");
    auto got = runtime_.RequestsTo("GET", "/api/logs");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].query, c.query);
  }
}

TEST_F(IterativeEngineTest, ScoreSendsEachLineInOrder) {
  // Wraps whatever arrives in brackets, so each output line shows which body it answers. An empty
  // body comes back as `[]`.
  runtime_.On("POST", "/api/roundtrip/0/1",
              [](const RecordedRequest& req) { return Reply::Json("[" + req.body + "]"); });
  WriteDev(DevConfig(runtime_.Url()));
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  // Plain output has one answer per line. Verbose output puts `>>` before the line sent and `<<`
  // before its answer, so three inputs give six lines.
  for (const Case& c : {Case{{}, "[{\"a\":1}]\n[]\n[3]\n"},
                        Case{{"--verbose"}, ">>  {\"a\":1}\n<<  [{\"a\":1}]\n>>  \n<<  []\n>>  3\n<<  [3]\n"}}) {
    runtime_.ClearRequests();
    RunOptions o;
    // Three edge cases in one input: a line ending in CR LF, an empty line, and a last line
    // without a newline. The CR must be stripped, the empty line still sent, and the `3` not lost.
    o.stdin_text = "{\"a\":1}\r\n\n3";
    std::vector<std::string> args{"engine", "score"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto sent = runtime_.RequestsTo("POST", "/api/roundtrip/0/1");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, "{\"a\":1}");
    EXPECT_EQ(sent[1].body, "");
    EXPECT_EQ(sent[2].body, "3");
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  }
}

TEST_F(IterativeEngineTest, ScoreStopsAtAnOverlongLineAndFailsOnARuntimeError) {
  // Fails on one particular body, so a run can succeed for a while before it hits the error.
  runtime_.On("POST", "/api/roundtrip/0/1",
              [](const RecordedRequest& req) { return req.body == "fail" ? Reply::Status(500) : Reply::Text("ok"); });
  WriteDev(DevConfig(runtime_.Url()));
  TempDir data;
  // A line of 70000 characters is beyond the 65536 byte token limit of Go's bufio.Scanner, whose
  // message is expected below. Reading stops there, so `z` is never scored and a single `ok` is
  // printed.
  ASSERT_TRUE(testsupport::WriteFile(data.File("in.txt"), "x\n" + std::string(70000, 'y') + "\nz\n"));
  RunResult longline = Run({"engine", "score", "--input", data.File("in.txt")});
  // The overlong line is reported on standard error but does not make the command fail.
  EXPECT_EQ(longline.status, 0);
  EXPECT_EQ(longline.out, "ok\n");
  EXPECT_EQ(longline.err, "reading standard input: bufio.Scanner: token too long\n");

  RunOptions o;
  o.stdin_text = "a\nfail\nb\n";
  RunResult failing = Run({"engine", "score"}, o);
  EXPECT_EQ(failing.status, 1);
  // The answer to `a` was printed before the failure. `b` is not sent after it, or a second `ok`
  // would follow.
  EXPECT_EQ(failing.out, "ok\n");
  EXPECT_EQ(failing.err.rfind("Error: An error occurred:\n", 0), 0u) << failing.err;

  RunResult missing = Run({"engine", "score", "--input", data.File("none.txt")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Error: An error occurred:\n", 0), 0u) << missing.err;
}

// Each such message should be printed as `03/15/2021 02:07PM`, a tab and the text: 14:07:09Z
// becomes 02:07PM and the seconds are dropped. The text goes into the JSON unescaped, so it must
// not hold quotes or backslashes.
std::string LogMessage(const std::string& text) {
  return R"({"type":"log","timestamp":"2021-03-15T14:07:09Z","text":")" + text + R"(","src":"x","level":1})";
}

TEST_F(IterativeEngineTest, FollowEndsOnTheRuntimesCloseOrFailsOnOthers) {
  struct Case {
    const char* name;
    // The code of the runtime's close: 0 stands for a close without a status, nullopt for no
    // scripted close.
    std::optional<uint16_t> close_code;
    // HTTP status with which the handshake is turned down, or 0 to accept it.
    int refuse;
    int status;
    std::string out;
    std::string err_prefix;
    bool drop_after_close = false;  // the runtime resets the connection right after its close
  };
  const std::string lines = "03/15/2021 02:07PM\tstarted\n03/15/2021 02:07PM\tready\n";
  // A close with 1000 or without a status is a normal end with exit status 0, while 1011 is an
  // error. A reset right after the close must not change either outcome, nor lose the lines
  // already received.
  for (const Case& c : {Case{"normal", 1000, 0, 0, lines, ""}, Case{"no status", 0, 0, 0, lines, ""},
                        Case{"server error", 1011, 0, 1, lines, "Error: Error occured with connection to engine:\n"},
                        Case{"refused", std::nullopt, 401, 1, "", "Error: websocket: bad handshake (401"},
                        Case{"normal, then reset", 1000, 0, 0, lines, "", true},
                        Case{"no status, then reset", 0, 0, 0, lines, "", true},
                        Case{"server error, then reset", 1011, 0, 1, lines,
                             "Error: Error occured with connection to engine:\nwebsocket: close 1011", true}}) {
    SCOPED_TRACE(c.name);
    WsServer ws;
    ws.script.messages = {LogMessage("started"), LogMessage("ready")};
    ws.script.close_code = c.close_code;
    ws.script.refuse_status = c.refuse;
    ws.script.drop_after_close = c.drop_after_close;
    WriteDev(DevConfig(ws.Url()));
    RunOptions o;
    // Bounds the run, so a follow that never ends shows up as timed_out rather than blocking the
    // suite.
    o.timeout_seconds = 20;
    RunResult r = Run({"logs", "-f"}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    // One handshake, even after an error: the command does not try to connect again.
    ASSERT_EQ(ws.Handshakes().size(), 1u);
    EXPECT_EQ(ws.Handshakes()[0].path, "/messages/topic/log");
  }
}

TEST_F(IterativeEngineTest, FollowEndsAtInterruptAfterSendingTheClose) {
  WsServer ws;
  ws.script.messages = {LogMessage("started")};  // then waits for the client's close
  WriteDev(DevConfig(ws.Url(), true, "tok"));
  RunOptions o;
  o.timeout_seconds = 20;
  // Two interrupts: the second must be swallowed while the connection closes.
  o.signals = {{"started", SIGINT}, {"started", SIGINT}};
  RunResult r = Run({"logs", "--follow"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "03/15/2021 02:07PM\tstarted\n");
  EXPECT_EQ(r.err, "");
  // The client may exit before the server has recorded its close, so wait for that before reading
  // the codes.
  ASSERT_TRUE(ws.WaitForClose());
  // The client must close with 1000, the normal closure, and not just drop the connection.
  EXPECT_EQ(ws.CloseCodes(), std::vector<int>{1000});
  ASSERT_EQ(ws.Handshakes().size(), 1u);
  EXPECT_EQ(ws.Handshakes()[0].Header("Authorization"), "Bearer tok");
}

// Whatever the runtime keeps sending, and though it reads nothing back, an interrupt ends the
// follow within the close's bound (5 s) instead of holding it for good.
TEST_F(IterativeEngineTest, InterruptEndsTheFollowWhateverTheRuntimeSends) {
  struct Case {
    const char* name;
    // Payload of each ping. 125 bytes is the most that WebSocket allows in a control frame, so
    // each answer is as large as it can be.
    size_t ping_bytes;
    std::chrono::milliseconds interrupt_after;  // the first line
  };
  using std::chrono::milliseconds;
  // An interrupt at once meets the flood early. One after 3000 ms leaves time for unread answers
  // to pile up, so the close has to be sent while writing is already held up.
  for (const Case& c :
       {Case{"ping flood", 4, milliseconds(0)}, Case{"ping flood, answers backed up", 4, milliseconds(3000)},
        Case{"pings of the largest size, answers backed up", 125, milliseconds(3000)}}) {
    SCOPED_TRACE(c.name);
    WsServer ws;
    ws.script.messages = {LogMessage("started")};
    ws.script.flood_pings = c.ping_bytes;
    WriteDev(DevConfig(ws.Url()));
    RunOptions o;
    o.timeout_seconds = 25;
    o.signals = {{"started", SIGINT, c.interrupt_after}};
    const auto start = std::chrono::steady_clock::now();
    RunResult r = Run({"logs", "-f"}, o);
    // Subtracts the planned wait and leaves start-up plus the time to end. With a wait of 3000 ms
    // the whole run may thus take just under 13 s.
    const auto took = std::chrono::steady_clock::now() - start - c.interrupt_after;
    EXPECT_FALSE(r.timed_out);
    // Twice the bound of 5 s, to leave room for a slow machine, yet well under the 25 s timeout.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "03/15/2021 02:07PM\tstarted\n");
  }
}

// A control frame over 125 bytes breaks the protocol: the follow fails with that, within the
// close's bound, though the runtime never ends the connection.
TEST_F(IterativeEngineTest, LongPingFailsTheFollow) {
  WsServer ws;
  ws.script.messages = {LogMessage("started")};
  // One byte over the limit of 125, the smallest ping that must be rejected.
  ws.script.flood_pings = 126;
  WriteDev(DevConfig(ws.Url()));
  RunOptions o;
  o.timeout_seconds = 25;
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Run({"logs", "-f"}, o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  // The line that came before the bad frame is still printed.
  EXPECT_EQ(r.out, "03/15/2021 02:07PM\tstarted\n");
  EXPECT_EQ(r.err.rfind("Error: Error occured with connection to engine:\n", 0), 0u) << r.err;
}

// An address or a token holding CR, LF or NUL would put further lines into the handshake:
// refused before anything is sent, as the REST requests refuse them.
TEST_F(IterativeEngineTest, FollowRefusesValuesThatWouldInjectHeaderLines) {
  struct Case {
    const char* name;
    std::string suffix;  // JSON text appended to the runtime's URL in .tess_dev
    std::string token;   // JSON text
    std::string err;     // after the WebSocket address
  };
  const std::string bad_url = "\": net/url: invalid control character in URL\n";
  for (const Case& c :
       {Case{"CR LF in the path", R"(/x\r\nX-Injected: 1)", "", R"(/x\r\nX-Injected: 1/messages/topic/log)" + bad_url},
        Case{"bare LF", R"(/x\nX-Injected: 1)", "", R"(/x\nX-Injected: 1/messages/topic/log)" + bad_url},
        Case{"NUL", R"(/x\u0000y)", "", R"(/x\x00y/messages/topic/log)" + bad_url},
        Case{"CR LF in the token", "", R"(tok\r\nX-Injected: 1)", ""}}) {
    SCOPED_TRACE(c.name);
    WsServer ws;
    ws.script.messages = {LogMessage("started")};
    ws.script.close_code = 1000;
    // A token also switches IsSecured on, so that it is put into the Authorization header and
    // refused there.
    WriteDev(DevConfig(ws.Url() + c.suffix, !c.token.empty(), c.token));
    RunOptions o;
    o.timeout_seconds = 20;
    RunResult r = Run({"logs", "-f"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // An empty err marks the token case, whose message names the header and never the token's
    // value.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "Error: net/http: invalid header field value for \"Authorization\"\n");
    } else {
      EXPECT_EQ(r.err, "Error: parse \"ws://127.0.0.1:" + std::to_string(ws.Port()) + c.err);
    }
    EXPECT_TRUE(ws.Handshakes().empty());
  }
}

TEST_F(IterativeEngineTest, FollowOverTlsChecksTheCertificate) {
  struct Case {
    const char* name;
    bool trust;
    std::vector<std::string> names;  // the server certificate's
    int status;
  };
  for (const Case& c : {Case{"trusted", true, {"127.0.0.1"}, 0}, Case{"unknown CA", false, {"127.0.0.1"}, 1},
                        Case{"other host", true, {"localhost"}, 1}}) {
    SCOPED_TRACE(c.name);
    WsServer ws(WsServer::Tls(testsupport::TestCa::Shared().Issue(c.names)));
    ws.script.messages = {LogMessage("secure")};
    ws.script.close_code = 1000;
    WriteDev(DevConfig(ws.Url()));
    RunOptions o;
    o.timeout_seconds = 20;
    // The test CA is in no system store, so naming its file is what makes the first case pass.
    // Leaving it out is what makes the second one fail.
    if (c.trust)
      o.env["SSL_CERT_FILE"] = testsupport::TestCa::Shared().CaFile();
    else
      o.env["SSL_CERT_FILE"] = std::nullopt;
    // Cleared in each case, so a directory set in the developer's environment cannot affect the
    // result.
    o.env["SSL_CERT_DIR"] = std::nullopt;
    RunResult r = Run({"logs", "-f"}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.err;
    // After a failed TLS handshake no log line may be printed.
    EXPECT_EQ(r.out, c.status == 0 ? "03/15/2021 02:07PM\tsecure\n" : "");
    if (c.status != 0) {
      EXPECT_EQ(r.err.rfind("Error: tls: ", 0), 0u) << r.err;
    }
  }
}

}  // namespace
}  // namespace tess
