// `tess iterative logs -f` against runtimes that go quiet, drop the connection or close:
// keep-alive pings and the opt-in reconnect, through the real binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/ws_server.h"

namespace tess {
namespace {

using std::chrono::milliseconds;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WsScript;
using testsupport::WsServer;

constexpr const char* kT1 = "2021-03-15T14:07:01Z";
constexpr const char* kT2 = "2021-03-15T14:07:02Z";
constexpr const char* kT3 = "2021-03-15T14:08:03Z";
constexpr const char* kT4 = "2021-03-15T14:09:04Z";

std::string Message(const std::string& at, const std::string& text) {
  return R"({"type":"log","timestamp":")" + at + R"(","text":")" + text + R"(","src":"x","level":1})";
}

// The line tess prints for a message of kT1/kT2 (same minute) or kT3 or kT4.
std::string Line(const std::string& at, const std::string& text) {
  const std::string minute = at == kT3 ? "02:08PM" : at == kT4 ? "02:09PM" : "02:07PM";
  return "03/15/2021 " + minute + "\t" + text + "\n";
}

WsScript Script(std::vector<std::string> messages, std::optional<size_t> drop_after,
                std::optional<uint16_t> close_code = std::nullopt) {
  WsScript s;
  s.messages = std::move(messages);
  s.drop_after = drop_after;
  s.close_code = close_code;
  return s;
}

class LogKeepAliveTest : public ::testing::Test {
 protected:
  void Use(const WsServer& ws, const std::string& token = "") {
    const std::string dev = std::string(R"({"IsGatewayURL":false,"EngineName":"","EngineURL":")") + ws.Url() +
                            R"(","IsSecured":)" + (token.empty() ? "false" : "true") + R"(,"AuthToken":")" + token +
                            R"("})";
    ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess_dev"), dev));
  }
  RunResult Follow(RunOptions o) {
    o.home = home_.path();
    o.timeout_seconds = 25;
    return testsupport::RunTess({"iterative", "logs", "-f"}, o);
  }

  TempDir home_;
};

// While the stream is idle tess pings; a runtime that answers stays followed, one that has
// gone silent (connection open, nothing sent back) fails the follow instead of holding it.
TEST_F(LogKeepAliveTest, IdleStreamIsPingedAndASilentRuntimeFailsIt) {
  struct Case {
    const char* name;
    bool answer_pings;
    const char* interval;
    int status;
    std::string err;
    int min_pings, max_pings;
  };
  const std::string timeout_err =
      "Error: Error occured with connection to engine:\nwebsocket: no answer to a ping within 0.4s\n";
  for (const Case& c :
       {Case{"answering", true, "0.2", 0, "", 3, 1000}, Case{"silent", false, "0.2", 1, timeout_err, 1, 1},
        Case{"pings off", false, "0", 0, "", 0, 0}}) {
    SCOPED_TRACE(c.name);
    WsServer ws;
    ws.script.messages = {Message(kT1, "started")};
    ws.script.answer_pings = c.answer_pings;
    Use(ws);
    RunOptions o;
    o.env["TESS_LOG_PING_INTERVAL"] = c.interval;
    o.env["TESS_LOG_PING_TIMEOUT"] = "0.4";
    // Long enough for several pings: one that ends the follow comes before it.
    o.signals = {{"started", SIGINT, milliseconds(1500)}};
    const auto start = std::chrono::steady_clock::now();
    RunResult r = Follow(o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, Line(kT1, "started"));
    EXPECT_EQ(r.err, c.err);
    EXPECT_GE(ws.Pings(), c.min_pings);
    EXPECT_LE(ws.Pings(), c.max_pings);
    EXPECT_EQ(ws.Handshakes().size(), 1u);
  }
}

// A runtime that drops the connection and, on the next one, sends again its recent lines as
// well as new ones: each line is printed once, in order, and every handshake carries the token.
TEST_F(LogKeepAliveTest, ReconnectAfterADropPrintsNoLineTwice) {
  struct Case {
    const char* name;
    WsScript first;
  };
  WsScript silent;
  silent.messages = {Message(kT1, "started"), Message(kT2, "tick"), Message(kT2, "tick")};
  for (const Case& c : {Case{"reset", Script({Message(kT1, "started"), Message(kT2, "tick"), Message(kT2, "tick")}, 3)},
                        Case{"silent", silent}}) {
    SCOPED_TRACE(c.name);
    WsServer ws;
    ws.script = c.first;
    ws.later_scripts = {
        // Repeats the last second's two lines, brings two new ones, drops again.
        Script({Message(kT2, "tick"), Message(kT2, "tick"), Message(kT2, "ready"), Message(kT3, "tick")}, 4),
        // Repeats from further back, ends normally.
        Script({Message(kT1, "started"), Message(kT2, "ready"), Message(kT3, "tick"), Message(kT4, "done")},
               std::nullopt, 1000),
    };
    Use(ws, "tok");
    RunOptions o;
    o.env["TESS_LOG_RECONNECT"] = "2";
    o.env["TESS_LOG_PING_INTERVAL"] = "0.2";
    o.env["TESS_LOG_PING_TIMEOUT"] = "0.3";
    RunResult r = Follow(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Line(kT1, "started") + Line(kT2, "tick") + Line(kT2, "tick") + Line(kT2, "ready") +
                         Line(kT3, "tick") + Line(kT4, "done"));
    EXPECT_EQ(r.err, "");  // the reconnect notes are for a terminal only
    ASSERT_EQ(ws.Handshakes().size(), 3u);
    for (const auto& h : ws.Handshakes()) {
      EXPECT_EQ(h.path, "/messages/topic/log");
      EXPECT_EQ(h.Header("Authorization"), "Bearer tok");
    }
  }
}

// Only a drop reconnects: a normal close, an interrupt (while streaming or while waiting to
// reconnect), a broken frame and a message that is no log message end the follow as today.
TEST_F(LogKeepAliveTest, NoReconnectAfterANormalCloseAnInterruptOrAFault) {
  struct Case {
    const char* name;
    WsScript script;
    std::vector<testsupport::SignalStep> signals;
    int status;
    std::string err_prefix;
  };
  WsScript reset_after_close = Script({Message(kT1, "started")}, std::nullopt, 1000);
  reset_after_close.drop_after_close = true;
  WsScript long_ping = Script({Message(kT1, "started")}, std::nullopt);
  long_ping.flood_pings = 126;
  const std::string conn_err = "Error: Error occured with connection to engine:\n";
  for (const Case& c : {
           Case{"normal close", Script({Message(kT1, "started")}, std::nullopt, 1000), {}, 0, ""},
           Case{"close without status", Script({Message(kT1, "started")}, std::nullopt, 0), {}, 0, ""},
           Case{"normal close, then reset", reset_after_close, {}, 0, ""},
           Case{"interrupt", Script({Message(kT1, "started")}, std::nullopt), {{"started", SIGINT}}, 0, ""},
           Case{"interrupt while waiting to reconnect",
                Script({Message(kT1, "started")}, 1),
                {{"started", SIGINT, milliseconds(100)}},
                0,
                ""},
           Case{"control frame too long", long_ping, {}, 1, conn_err},
           Case{"not a log message", Script({Message(kT1, "started"), "not json"}, std::nullopt), {}, 1, conn_err},
       }) {
    SCOPED_TRACE(c.name);
    WsServer ws;
    ws.script = c.script;
    Use(ws);
    RunOptions o;
    o.env["TESS_LOG_RECONNECT"] = "3";
    o.signals = c.signals;
    RunResult r = Follow(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, Line(kT1, "started"));
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(ws.Handshakes().size(), 1u);
  }
}

// An interrupt while a reconnect waits for a runtime that accepted the connection but never
// answers the handshake ends the follow at once, not after the connection's time limit.
TEST_F(LogKeepAliveTest, InterruptEndsAReconnectThatHangs) {
  WsServer ws;
  ws.script = Script({Message(kT1, "started")}, 1);
  WsScript hold;
  hold.hold_handshake = true;
  ws.later_scripts = {hold};
  Use(ws);
  RunOptions o;
  o.env["TESS_LOG_RECONNECT"] = "3";
  const milliseconds interrupt_after(1500);  // past the first wait (0.5 s at most)
  o.signals = {{"started", SIGINT, interrupt_after}};
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Follow(o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, interrupt_after + std::chrono::seconds(4));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Line(kT1, "started"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ws.Handshakes().size(), 2u);
}

// When the reconnects run out the follow fails with the error it fails with today: that of
// the drop, or of the last connection that could not be opened.
TEST_F(LogKeepAliveTest, ReconnectsRunOutWithTodaysError) {
  struct Case {
    const char* name;
    int refuse_later;  // HTTP status refusing the handshakes after the first; 0: they drop too
  };
  for (const Case& c : {Case{"every connection drops", 0}, Case{"new connections refused", 503}}) {
    SCOPED_TRACE(c.name);
    auto run = [&](std::optional<std::string> reconnects, size_t handshakes) {
      WsServer ws;
      ws.script = Script({Message(kT1, "started")}, 1);
      WsScript later = ws.script;
      later.refuse_status = c.refuse_later;
      ws.later_scripts = {later};
      Use(ws);
      RunOptions o;
      o.env["TESS_LOG_RECONNECT"] = reconnects;
      RunResult r = Follow(o);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, Line(kT1, "started"));
      EXPECT_EQ(ws.Handshakes().size(), handshakes);
      return r.err;
    };
    const std::string today = run(std::nullopt, 1);
    ASSERT_EQ(today.rfind("Error: Error occured with connection to engine:\n", 0), 0u) << today;
    const std::string exhausted = run("2", 3);
    if (c.refuse_later == 0) {
      EXPECT_EQ(exhausted, today);
    } else {
      EXPECT_EQ(exhausted, "Error: websocket: bad handshake (503 Refused)\n");
    }
  }
}

// On a terminal each reconnect is noted on standard error (script(1) gives the terminal).
TEST_F(LogKeepAliveTest, ReconnectIsNotedOnATerminal) {
  WsServer ws;
  ws.script = Script({Message(kT1, "started")}, 1);
  ws.later_scripts = {Script({Message(kT1, "started"), Message(kT4, "done")}, std::nullopt, 1000)};
  Use(ws);
  RunOptions o;
  o.home = home_.path();
  o.timeout_seconds = 25;
  o.env["TESS_LOG_RECONNECT"] = "2";
  RunResult r = testsupport::RunTessOnTerminal({"iterative", "logs", "-f"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto note = r.out.find("Log stream lost (Connection reset by peer), reconnecting in 0.");
  ASSERT_NE(note, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("s (1 of 2)\r\n", note), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("started"), r.out.rfind("started")) << r.out;
  EXPECT_NE(r.out.find("\tdone\r\n"), std::string::npos) << r.out;
}

// A setting tess cannot read fails the follow before it connects.
TEST_F(LogKeepAliveTest, UnreadableSettingsFailTheFollow) {
  struct Case {
    const char* name;
    const char* value;
    std::string err;
  };
  const std::string seconds = " must be a number of seconds from 0 to 86400, not \"";
  for (const Case& c : {Case{"TESS_LOG_PING_INTERVAL", "soon", seconds + "soon\""},
                        Case{"TESS_LOG_PING_INTERVAL", "0x10", seconds + "0x10\""},
                        Case{"TESS_LOG_PING_TIMEOUT", "-1", seconds + "-1\""},
                        Case{"TESS_LOG_PING_TIMEOUT", "86401", seconds + "86401\""},
                        Case{"TESS_LOG_RECONNECT", "1001", " must be a whole number from 0 to 1000, not \"1001\""},
                        Case{"TESS_LOG_RECONNECT", "2\n", " must be a whole number from 0 to 1000, not \"2\\x0a\""}}) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    WsServer ws;
    ws.script = Script({Message(kT1, "started")}, std::nullopt, 1000);
    Use(ws);
    RunOptions o;
    o.env[c.name] = c.value;
    RunResult r = Follow(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + std::string(c.name) + c.err + "\n");
    EXPECT_TRUE(ws.Handshakes().empty());
  }
}

}  // namespace
}  // namespace tess
