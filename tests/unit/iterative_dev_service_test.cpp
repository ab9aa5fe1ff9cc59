// The pure parts of the runtime client: the settings record, the log address and log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/decode.h"
#include "sdk/engineservice/iterative_dev_service.h"
#include "support/scoped_env.h"

namespace tess::engineservice {
namespace {

TEST(IterativeDevConfigTest, WritesCompactInFieldOrderAndReadsAnyLetterCase) {
  IterativeDevConfig c;
  c.EngineURL = "http://h:1";
  c.IsSecured = true;
  // The three characters are escaped in the expected text although the token is plain data.
  // EngineName stays unset and is still written, as an empty string.
  c.AuthToken = "t<&>";
  EXPECT_EQ(
      c.ToJson(),
      R"({"IsGatewayURL":false,"EngineName":"","EngineURL":"http://h:1","IsSecured":true,"AuthToken":"t\u003c\u0026\u003e"})");

  IterativeDevConfig read;
  // The unknown key "other" is ignored, and IsSecured, which is absent, stays false.
  ASSERT_TRUE(json::Unmarshal(R"({"isgatewayurl":true,"ENGINENAME":"e","engineUrl":"u","other":1})", read));
  EXPECT_TRUE(read.IsGatewayURL);
  EXPECT_EQ(read.EngineName, "e");
  EXPECT_EQ(read.EngineURL, "u");
  EXPECT_FALSE(read.IsSecured);
}

TEST(IterativeDevConfigTest, SaveAndGetThroughHome) {
  testsupport::TempDir home;
  // HOME points into the temporary directory, so the test neither reads nor overwrites the user's
  // own settings. It is empty at first, which makes the first read fail.
  testsupport::ScopedEnv env("HOME", home.path());
  auto missing = GetIterativeDevConfig();
  ASSERT_FALSE(missing);
  // rfind from position 0 is a prefix test; the text after the line break is left open.
  EXPECT_EQ(missing.error().message.rfind("unable to get iterative-dev config:\n", 0), 0u);

  IterativeDevConfig c;
  c.EngineName = "engine-3";
  ASSERT_TRUE(SaveIterativeDevConfig(c));
  auto back = GetIterativeDevConfig();
  ASSERT_TRUE(back);
  // Comparing the encoded text covers every written field at once.
  EXPECT_EQ(back->ToJson(), c.ToJson());
}

TEST(LogStreamTest, AddressKeepsHostPortAndPath) {
  struct Case {
    const char* host;
    const char* url;
  };
  // http turns into ws and https into wss, and the topic path is appended to whatever path the
  // host has. An address without either scheme is an error, marked by a null url.
  for (const Case& c : {Case{"http://127.0.0.1:8093", "ws://127.0.0.1:8093/messages/topic/log"},
                        Case{"https://platform:8443/engine-3", "wss://platform:8443/engine-3/messages/topic/log"},
                        Case{"host:8093", nullptr}}) {
    SCOPED_TRACE(c.host);
    auto url = LogStreamURL(c.host);
    if (c.url == nullptr) {
      EXPECT_FALSE(url);
    } else {
      ASSERT_TRUE(url) << url.error().message;
      EXPECT_EQ(*url, c.url);
    }
  }
}

TEST(LogStreamTest, LineIsTwelveHourLocalDateTabText) {
  // The line shows local time, so the zone is fixed; tzset makes the C library take up the changed
  // variable.
  testsupport::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  auto line = LogLineFromMessage(
      R"({"type":"t","timestamp":"2021-03-15T14:07:09Z","text":"started","src":"s","level":2})");
  ASSERT_TRUE(line) << line.error().message;
  // 14:07 becomes 02:07PM and the 9 seconds are dropped.
  EXPECT_EQ(*line, "03/15/2021 02:07PM\tstarted");
  // A message without a timestamp is an error, not a line with an empty date.
  EXPECT_FALSE(LogLineFromMessage(R"({"text":"no time"})"));
  EXPECT_FALSE(LogLineFromMessage("not json"));
}

// After a reconnect the runtime may send again what was printed before the drop; only what is
// new goes on. "|" marks a reconnect in each sequence.
TEST(LogReplayFilterTest, SkipsWhatARuntimeRepeatsAfterAReconnect) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> events;  // timestamp, text; {"|", ""} a reconnect
    std::vector<std::string> shown;
  };
  const std::string t1 = "2021-03-15T14:07:01Z", t2 = "2021-03-15T14:07:02Z", t3 = "2021-03-15T14:07:03Z";
  const std::pair<std::string, std::string> reconnect{"|", ""};
  // After a reconnect, older events are dropped, and those at the last shown timestamp are dropped
  // as often as that text was shown there. In the second case "b" was shown twice at t2, so two
  // are skipped; "c" at t2 is new and ends the skipping. From then on even old events pass, as the
  // fifth and sixth cases show. A second reconnect starts the counting again from what was shown.
  for (const Case& c : {
           Case{"no reconnect: repeats pass", {{t2, "a"}, {t2, "a"}, {t1, "old"}}, {"a", "a", "old"}},
           Case{"everything again, then new lines",
                {{t1, "a"}, {t2, "b"}, {t2, "b"}, reconnect, {t1, "a"}, {t2, "b"}, {t2, "b"}, {t2, "c"}, {t3, "b"}},
                {"a", "b", "b", "c", "b"}},
           Case{"only part of the last second again",
                {{t1, "a"}, {t2, "b"}, {t2, "c"}, {t2, "b"}, reconnect, {t2, "c"}, {t2, "b"}, {t2, "d"}},
                {"a", "b", "c", "b", "d"}},
           Case{"nothing again", {{t1, "a"}, reconnect, {t3, "c"}, {t3, "c"}}, {"a", "c", "c"}},
           Case{"a new text at the last timestamp", {{t2, "b"}, reconnect, {t2, "x"}, {t2, "b"}}, {"b", "x", "b"}},
           Case{"after the first new line everything passes",
                {{t2, "b"}, reconnect, {t3, "c"}, {t2, "b"}, {t3, "c"}},
                {"b", "c", "b", "c"}},
           Case{"two reconnects without a new line",
                {{t1, "a"}, {t2, "b"}, reconnect, {t2, "b"}, reconnect, {t1, "a"}, {t2, "b"}, {t3, "c"}},
                {"a", "b", "c"}},
           Case{"the same instant in another zone", {{t2, "b"}, reconnect, {"2021-03-15T15:07:02+01:00", "b"}}, {"b"}},
           Case{"fractions of a second tell apart",
                {{"2021-03-15T14:07:02.5Z", "b"},
                 reconnect,
                 {"2021-03-15T14:07:02.25Z", "b"},
                 {"2021-03-15T14:07:02.5Z", "b"},
                 {"2021-03-15T14:07:02.75Z", "b"}},
                {"b", "b"}},
       }) {
    SCOPED_TRACE(c.name);
    // The filter remembers what it has shown, so each case needs a fresh one.
    LogReplayFilter filter;
    std::vector<std::string> shown;
    for (const auto& [at, text] : c.events) {
      if (at == "|") {
        filter.Reconnected();
        continue;
      }
      // Events are compared as instants, not as text: 15:07:02+01:00 equals 14:07:02Z and counts
      // as a repeat.
      auto ts = ParseRfc3339(at);
      ASSERT_TRUE(ts) << at;
      if (filter.Admit(LogMessage{*ts, text})) shown.push_back(text);
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(LogReplayFilterTest, ReconnectWaitsDoubleUpToTheCapLessTheirRandomPart) {
  LogStreamLimits limits;  // 0.5 s doubling up to 10 s
  // The sixth wait would be 16000 ms by doubling and is held at the cap of 10000.
  const std::vector<int64_t> full{500, 1000, 2000, 4000, 8000, 10000, 10000};
  for (int attempt = 1; attempt <= int(full.size()); ++attempt) {
    SCOPED_TRACE(attempt);
    const int64_t d = full[size_t(attempt - 1)];
    EXPECT_EQ(ReconnectDelay(limits, attempt, 0).count(), d);
    // The last argument runs from 0 to 1 and takes off up to half of the wait: for 500 ms, 0 gives
    // 500, 0.5 gives 375 and 1 gives 250.
    EXPECT_EQ(ReconnectDelay(limits, attempt, 1).count(), d / 2);
    EXPECT_EQ(ReconnectDelay(limits, attempt, 0.5).count(), d - d / 4);
  }
  // Doubling 999 times would overflow 64 bits, so the cap must hold for any attempt count.
  EXPECT_EQ(ReconnectDelay(limits, 1000, 0).count(), 10000);
}

}  // namespace
}  // namespace tess::engineservice
