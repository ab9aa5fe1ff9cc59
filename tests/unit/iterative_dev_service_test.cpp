// The pure parts of the runtime client: the settings record, the log address and log lines.
#include <gtest/gtest.h>

#include <string>

#include "json/decode.h"
#include "sdk/engineservice/iterative_dev_service.h"
#include "support/scoped_env.h"

namespace tess::engineservice {
namespace {

TEST(IterativeDevConfigTest, WritesCompactInFieldOrderAndReadsAnyLetterCase) {
  IterativeDevConfig c;
  c.EngineURL = "http://h:1";
  c.IsSecured = true;
  c.AuthToken = "t<&>";
  EXPECT_EQ(c.ToJson(),
            R"({"IsGatewayURL":false,"EngineName":"","EngineURL":"http://h:1","IsSecured":true,"AuthToken":"t\u003c\u0026\u003e"})");

  IterativeDevConfig read;
  ASSERT_TRUE(json::Unmarshal(R"({"isgatewayurl":true,"ENGINENAME":"e","engineUrl":"u","other":1})", read));
  EXPECT_TRUE(read.IsGatewayURL);
  EXPECT_EQ(read.EngineName, "e");
  EXPECT_EQ(read.EngineURL, "u");
  EXPECT_FALSE(read.IsSecured);
}

TEST(IterativeDevConfigTest, SaveAndGetThroughHome) {
  testsupport::TempDir home;
  testsupport::ScopedEnv env("HOME", home.path());
  auto missing = GetIterativeDevConfig();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("unable to get iterative-dev config:\n", 0), 0u);

  IterativeDevConfig c;
  c.EngineName = "engine-3";
  ASSERT_TRUE(SaveIterativeDevConfig(c));
  auto back = GetIterativeDevConfig();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ToJson(), c.ToJson());
}

TEST(LogStreamTest, AddressKeepsHostPortAndPath) {
  struct Case {
    const char* host;
    const char* url;
  };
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
  testsupport::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  auto line = LogLineFromMessage(R"({"type":"t","timestamp":"2021-03-15T14:07:09Z","text":"started","src":"s","level":2})");
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(*line, "03/15/2021 02:07PM\tstarted");
  EXPECT_FALSE(LogLineFromMessage(R"({"text":"no time"})"));
  EXPECT_FALSE(LogLineFromMessage("not json"));
}

}  // namespace
}  // namespace tess::engineservice
