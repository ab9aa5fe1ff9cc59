// tess's opt-in comforts against the emulator's own controls: retries through injected
// 503s, and waiting for jobs that move on the emulator's clock.
#include <gtest/gtest.h>

#include <string>

#include "e2e/emulator_process.h"
#include "json/reader.h"
#include "support/process.h"

namespace tess::e2e {
namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Each test gets its own emulator and HOME, so faults and jobs set up in one cannot reach another.
class Comforts : public ::testing::Test {
 protected:
  RunResult Tess(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env = {}) {
    RunOptions o;
    o.home = home_.path();
    o.env = std::move(env);
    o.timeout_seconds = 60;
    return testsupport::RunTess(args, o);
  }
  // Gives "" when the body is not JSON or has no id, so callers have to check for it.
  std::string Id(const HttpAnswer& a) {
    auto doc = json::Document::Parse(a.body);
    if (!doc) return "";
    auto id = (*doc)->root().Find("id");
    return id ? std::string(id->Str()) : "";
  }
  // A batch job on a fresh snapshot, created straight on the platform.
  std::string NewJob() {
    // The order is fixed: the snapshot needs the model's id and the job needs the snapshot's. Only
    // the job's own status is checked.
    const std::string api = emu_.platform() + "/model-manage/api";
    auto model = Http("POST", api + "/storedModels", R"({"modelMetaData":{"name":"m"}})");
    auto snap = Http("POST", api + "/deployableModels", R"({"storedModel":{"id":")" + Id(model) + R"("}})");
    auto job = Http("POST", api + "/jobs",
                    R"({"jobType":"MODEL_BATCH_JOB","jobStatus":"CREATED","jobResult":"UNKNOWN","model":{"id":")" +
                        Id(snap) +
                        R"("},"inputData":[{"assetType":"FILE","name":"in.jsonl","fileContentString":"{\"v\":1}\n"}],)"
                        R"("outputData":[{"assetType":"FILE","name":"out.jsonl"}]})");
    EXPECT_EQ(job.status, 201) << job.body;
    return Id(job);
  }

  EmulatorProcess emu_{{"--job-seconds", "2"}};
  TempDir home_;
};

TEST_F(Comforts, RetriesRideOutInjectedUnavailability) {
  ASSERT_TRUE(emu_.ok()) << emu_.output();
  // Later commands are given no address, so init has to come first.
  ASSERT_EQ(Tess({"init", emu_.platform()}).status, 0);
  const std::string faults = emu_.platform() + "/emulator/faults";
  // Two 503s with "Retry-After: 1": the default two repeats get through.
  ASSERT_EQ(Http("PUT", faults, R"({"kind":"503","failNext":2,"path":"/model-manage/*"})").status, 200);
  // The first attempt and the first repeat use up the two faults; the second repeat is the third
  // request and gets the real answer.
  RunResult listed = Tess({"model", "ls"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Total Models"), std::string::npos) << listed.out;

  // Retries off: the first 503 is the answer.
  ASSERT_EQ(Http("PUT", faults, R"({"kind":"503","failNext":1,"path":"/model-manage/*"})").status, 200);
  // One fault is enough to tell: a single repeat would succeed and exit with 0.
  RunResult refused = Tess({"model", "ls"}, {{"TESS_MAX_RETRIES", "0"}});
  EXPECT_EQ(refused.status, 1);
}

TEST_F(Comforts, WaitingFollowsJobsOnTheEmulatorsClock) {
  ASSERT_TRUE(emu_.ok()) << emu_.output();
  ASSERT_EQ(Tess({"init", emu_.platform()}).status, 0);
  const std::string done = NewJob(), failed = NewJob();
  ASSERT_FALSE(done.empty());
  // Moves this job to its error state through the emulator's control, before its status is asked
  // for.
  ASSERT_EQ(Http("POST", emu_.platform() + "/emulator/jobs/" + failed + "/error").status, 204);

  // The job was created as CREATED, so COMPLETE from a single call shows that the command waited.
  // Standard error must stay empty meanwhile.
  RunResult ok = Tess({"job", "status", done, "--ojson"}, {{"TESS_WAIT", "1"}});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "{\"Status\":\"COMPLETE\"}\n");
  EXPECT_EQ(ok.err, "");

  // A failed job exits with 2, unlike the refused request above, which exits with 1; the JSON is
  // still printed.
  RunResult error = Tess({"job", "status", failed, "--ojson"}, {{"TESS_WAIT", "1"}});
  EXPECT_EQ(error.status, 2) << error.err;
  EXPECT_EQ(error.out, "{\"Status\":\"ERROR\"}\n");
}

}  // namespace
}  // namespace tess::e2e
