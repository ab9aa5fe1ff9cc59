// The `iterative` command tree run in-process: its commands wait through the tree's
// context and keep their options and runtime session to the tree they belong to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/iterativedev/iterativedev.h"
#include "cli/framework/command.h"
#include "common/io.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace tess::commands::iterativedev {
namespace {

using testsupport::ReadAll;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TestServer;

// A home whose .tess_dev points at `runtime`, a model with a score function and an input.
class IterativeTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("echo.py"), "# tessaro.score\ndef score(x):\n  return x\n"));
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("input.json"), R"({"a":1})"));
    WriteHome(home_, runtime_);
  }

  static void WriteHome(const TempDir& home, const TestServer& runtime) {
    ASSERT_TRUE(
        testsupport::WriteFile(home.File(".tess_dev"), R"({"IsGatewayURL":false,"EngineName":"","EngineURL":")" +
                                                           runtime.Url() + R"(","IsSecured":false,"AuthToken":""})"));
  }

  // Runs `iterative args...` on `tree` with captured streams.
  Status Run(cli::Command& tree, const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    ScopedIO io({&out_, &err_, &in_, -1});
    return cli::Execute(tree, args);
  }

  TempDir home_;
  TempDir dir_;
  TestServer runtime_;
  ScopedEnv home_env_{"HOME", home_.path()};
  std::ostringstream out_, err_;
  std::istringstream in_;
};

// A job of three rounds: each round waits one second through the tree's context (a test
// never waits on the wall clock), and the answer of the last is written out.
TEST_F(IterativeTreeTest, JobRoundsWaitThroughTheTreeContext) {
  std::atomic<int> polls{0};
  runtime_.On("POST", "/api/modelBatchJobs/*", Reply::Status(200));
  runtime_.On("DELETE", "/api/modelBatchJobs/*", Reply::Json("{}"));
  runtime_.On("GET", "/api/modelBatchJobs/*", [&polls](const RecordedRequest&) {
    const char* state = ++polls >= 3 ? "COMPLETE" : "RUNNING";
    return Reply::Json(std::string(R"({"jobType":"MODEL_BATCH_JOB","jobStatus":")") + state +
                       R"(","jobResult":"UNKNOWN",)"
                       R"("outputData":[{"assetType":"FILE","filename":"o","fileContent":"eA=="}]})");
  });

  auto ctx = std::make_shared<Context>();
  std::mutex mu;
  std::vector<std::chrono::milliseconds> waits;
  ctx->sleep = [&](std::chrono::milliseconds d) {
    std::lock_guard lock(mu);
    waits.push_back(d);
  };
  auto tree = NewIterativeCommand(ctx);
  Status s = Run(*tree, {"job", "create", "batchjob", dir_.File("echo.py"), "--input", dir_.File("input.json"),
                         "--output", dir_.File("out.json")});
  ASSERT_TRUE(s) << s.error().message << "\n" << err_.str();
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(1)));
  EXPECT_NE(out_.str().find("\nJob is running....Complete!\n"), std::string::npos) << out_.str();
  EXPECT_EQ(ReadAll(dir_.File("out.json")), "x");
}

// Two trees in one process: flags given to one are not seen by the other, and each
// command talks to the runtime its own tree's hook prepared.
TEST_F(IterativeTreeTest, TwoTreesKeepTheirOwnOptionsAndRuntime) {
  TempDir other_home;
  TestServer other;
  WriteHome(other_home, other);
  runtime_.On("POST", "/api/roundtrip/0/1", Reply::Json(R"({"from":"first"})"));
  other.On("POST", "/api/roundtrip/0/1", Reply::Json(R"({"from":"second"})"));

  auto first = NewIterativeCommand(std::make_shared<Context>());
  auto second = NewIterativeCommand(std::make_shared<Context>());
  in_.str("{\"a\":1}\n");
  Status s = Run(*first, {"engine", "score", "-V"});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(out_.str(), ">>  {\"a\":1}\n<<  {\"from\":\"first\"}\n");

  {
    ScopedEnv to_other("HOME", other_home.path());
    in_.clear();
    in_.str("{\"b\":2}\n");
    s = Run(*second, {"engine", "score", "--input", dir_.File("input.json")});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(out_.str(), "{\"from\":\"second\"}\n");
  }
  EXPECT_EQ(runtime_.Requests().size(), 1u);
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].body, R"({"a":1})");
}

}  // namespace
}  // namespace tess::commands::iterativedev
