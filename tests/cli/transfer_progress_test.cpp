// The transfer progress line, through the real binary on a pseudo-terminal (script(1)):
// shown while a large file goes up or down, erased at the end, and never there when
// standard error is redirected or TESS_PROGRESS=0.
#include <gmock/gmock.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/catalogue_fixture.h"

namespace tess::catalogue_test {
namespace {

using ::testing::HasSubstr;

const std::string kByName =
    "/model-manage/api/storedModels/search/findAllByModelMetaDataName?modelName=m&size=1000&sort=lastModifiedDate,desc";
const std::string kModelPath = "/model-manage/api/storedModels/" + Id(1);

// Each draw is "\r", the line, erase to the end; the last write erases the line alone.
::testing::AssertionResult OnlyProgressLines(const std::string& tty, const std::string& label) {
  static const std::regex kShape("(\r[^\r\n\x1b]+\x1b\\[K)+\r\x1b\\[K");
  if (!std::regex_match(tty, kShape))
    return ::testing::AssertionFailure() << "not only progress lines: " << ::testing::PrintToString(tty);
  if (tty.find("\r" + label + "  ") == std::string::npos)
    return ::testing::AssertionFailure() << "no line of \"" << label << "\": " << ::testing::PrintToString(tty);
  return ::testing::AssertionSuccess();
}

class TransferProgress : public CatalogueCli {
 protected:
  struct Terminal {
    RunResult run;    // run.out: what reached the terminal (standard error only)
    std::string out;  // standard output, sent to a file
    std::string err;  // standard error when it is redirected too
  };

  // Runs tess under script(1), so that its standard error is a pseudo-terminal; standard
  // output goes to a file, and standard error too when `redirect_err`.
  Terminal OnTerminal(const std::vector<std::string>& args, bool redirect_err = false,
                      std::map<std::string, std::optional<std::string>> env = {}) {
    RunOptions o;
    o.home = home_.path();
    o.cwd = home_.path();
    o.env = std::move(env);
    Terminal t;
    t.run = testsupport::RunTessOnTerminal(args, o, "tty-out.txt", redirect_err ? "tty-err.txt" : "");
    t.out = testsupport::ReadAll(home_.File("tty-out.txt"));
    t.err = testsupport::ReadAll(home_.File("tty-err.txt"));
    return t;
  }
};

TEST_F(TransferProgress, UploadShowsALineOnlyOnATerminal) {
  ASSERT_TRUE(testsupport::WriteFile(home_.File("big.bin"), std::string(3 << 20, 'x')));
  Healthy();
  server_.On("GET", kByName, Reply::Json(TestServer::HalList("storedModels", {ModelJson(Id(1), "m")})));
  server_.On("PUT", kModelPath, [](const RecordedRequest& r) { return Reply::Json(r.body); });
  server_.On("POST", "/model-manage/api/uploadFile/big.bin/",
             Reply::Json(R"({"assetId":")" + Id(500) + R"(","assetType":"EXTERNAL_FILE","name":"big.bin"})"));
  const std::vector<std::string> args{"asset", "add", "m", "big.bin", "--upload"};
  const RunResult plain = Run(args);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(plain.out, "Asset successfully added:  " + Id(500) + "\n");
  ASSERT_EQ(plain.err, "");

  Terminal shown = OnTerminal(args);
  ASSERT_EQ(shown.run.status, 0) << shown.run.out << shown.run.err;
  EXPECT_TRUE(OnlyProgressLines(shown.run.out, "Uploading big.bin"));
  EXPECT_THAT(shown.run.out, HasSubstr(" / 3.0 MiB  "));
  EXPECT_TRUE(std::regex_search(shown.run.out, std::regex("  [0-9]+%  [^\x1b]+/s  [^\x1b]+ left\x1b")))
      << ::testing::PrintToString(shown.run.out);
  EXPECT_EQ(shown.out, plain.out);

  struct Case {
    const char* name;
    bool redirect_err;
    std::map<std::string, std::optional<std::string>> env;
  } quiet[] = {
      {"standard error redirected", true, {}},
      {"TESS_PROGRESS=0", false, {{"TESS_PROGRESS", "0"}}},
  };
  for (const auto& c : quiet) {
    SCOPED_TRACE(c.name);
    Terminal t = OnTerminal(args, c.redirect_err, c.env);
    ASSERT_EQ(t.run.status, 0) << t.run.out << t.run.err;
    EXPECT_EQ(t.run.out, "");
    EXPECT_EQ(t.out, plain.out);
    EXPECT_EQ(t.err, plain.err);
  }
  EXPECT_EQ(server_.RequestsTo("POST", "/model-manage/api/uploadFile/big.bin/").size(), 4u);
}

// The runtime's side: a model's files sent with the deployment, a long log fetched.
TEST_F(TransferProgress, RuntimeTransfersShowALine) {
  ASSERT_TRUE(testsupport::WriteFile(home_.File("echo.py"), "# tessaro.score\ndef score(x):\n  return x\n"));
  ASSERT_TRUE(testsupport::WriteFile(home_.File("big.csv"), std::string(3 << 20, 'y')));
  ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess_dev"), R"({"IsGatewayURL":false,"EngineName":"","EngineURL":")" +
                                                                  server_.Url() +
                                                                  R"(","IsSecured":false,"AuthToken":""})"));
  server_.On("GET", "/1/job/status", Reply::Json(R"({"state":"init"})"));
  server_.On("PUT", "/api/deployedModels/*", Reply::Json("{}"));
  Reply log = Reply::Status(200, std::string(2 << 20, 'l') + "\n");
  // The head arrives first and the body a moment later: the line shows the known size.
  log.body_delay = std::chrono::milliseconds(1500);
  server_.On("GET", "/api/logs", log);

  Terminal deploy = OnTerminal({"iterative", "model", "deploy", "echo.py", "big.csv"});
  ASSERT_EQ(deploy.run.status, 0) << deploy.run.out;
  EXPECT_TRUE(OnlyProgressLines(deploy.run.out, "Uploading"));
  EXPECT_EQ(deploy.out, "Model deployed to engine successfully\n");

  Terminal logs = OnTerminal({"iterative", "logs", "-t", "1"});
  ASSERT_EQ(logs.run.status, 0) << logs.run.out;
  EXPECT_TRUE(OnlyProgressLines(logs.run.out, "Downloading"));
  EXPECT_THAT(logs.run.out, HasSubstr("Downloading  0 B / 2.0 MiB  0%  "));
  EXPECT_EQ(logs.out.size(), (2u << 20) + 2);
}

// While a runtime job runs, its dots share the terminal's line: the job's input goes up with
// a line, but its output files come back without one, which would wipe the dots.
TEST_F(TransferProgress, IterativeJobKeepsItsDotsWhileFilesComeBack) {
  ASSERT_TRUE(testsupport::WriteFile(home_.File("echo.py"), "# tessaro.score\ndef score(x):\n  return x\n"));
  ASSERT_TRUE(testsupport::WriteFile(home_.File("input.json"), std::string(2 << 20, 'i')));
  ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess_dev"), R"({"IsGatewayURL":false,"EngineName":"","EngineURL":")" +
                                                                  server_.Url() +
                                                                  R"(","IsSecured":false,"AuthToken":""})"));
  server_.On("POST", "/api/modelBatchJobs/*", Reply::Status(200));
  server_.On("DELETE", "/api/modelBatchJobs/*", Reply::Json("{}"));
  Reply done = Reply::Json(R"({"jobType":"MODEL_BATCH_JOB","jobStatus":"COMPLETE","jobResult":"UNKNOWN","outputData":[)"
                           R"({"assetType":"FILE","name":"o","filename":"o","fileContent":")" +
                           std::string(2 << 20, 'A') + R"("}]})");
  done.body_delay = std::chrono::milliseconds(1500);  // long enough for a line to be drawn
  server_.On("GET", "/api/modelBatchJobs/*", done);

  // Standard output stays on the terminal too.
  RunOptions o;
  o.home = home_.path();
  o.cwd = home_.path();
  RunResult r = testsupport::RunTessOnTerminal(
      {"iterative", "job", "create", "batchjob", "echo.py", "--input", "input.json", "--output", "out.json"}, o);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto running = r.out.find("Job is running.");
  ASSERT_NE(running, std::string::npos) << r.out;
  EXPECT_TRUE(OnlyProgressLines(r.out.substr(0, running).substr(r.out.find("\r\n", r.out.find("To runtime: ")) + 2),
                                "Uploading"));
  EXPECT_EQ(r.out.substr(running), "Job is running..Complete!\r\n") << ::testing::PrintToString(r.out);
  EXPECT_EQ(testsupport::ReadAll(home_.File("out.json")).size(), 3u << 19);
}

}  // namespace
}  // namespace tess::catalogue_test
