// The command tree's own state: each command reads only its own options, and a command
// that waits does so on the clock of the Context it was given.
#include <chrono>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/job_fixture.h"
#include "support/in_process.h"

namespace tess::job_test {
namespace {

using std::chrono::milliseconds;

class CommandContext : public CatalogueCli {
 protected:
  RunResult Run(cli::Command& root, const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& env = {}) {
    RunOptions o;
    o.home = home_.path();
    o.cwd = home_.path();
    o.env = env;
    return testsupport::RunTreeInProcess(root, args, o);
  }
};

// Commands that offer a flag of the same name (--ojson, --recent) each have their own: a
// second command on the same tree does not see the first one's value.
TEST_F(CommandContext, EachCommandReadsOnlyItsOwnOptions) {
  server_.On("GET", kHealth, Reply::Json(R"({"status":"UP"})"));
  server_.On("GET", "/model-manage/api/storedModels/" + Id(7), Reply::Json(ModelJson(Id(7), "seven")));
  auto ctx = std::make_shared<commands::Context>();
  auto root = commands::NewRootCommand(ctx);

  RunResult json = Run(*root, {"model", "ls", Id(7), "--recent", "--ojson"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with(R"({"id":")" + Id(7))) << json.out;
  auto service = ctx->service;
  EXPECT_NE(service, nullptr);

  RunResult table = Run(*root, {"asset", "ls", Id(7)});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(table.out.starts_with("Total assets:  1\n")) << table.out;
  EXPECT_EQ(ctx->service, service);  // one Service for the tree

  // A flag keeps its value within its own command (flags are not reset between parses): a
  // fresh tree over the same Context starts from the defaults.
  auto fresh = commands::NewRootCommand(ctx);
  RunResult all = Run(*fresh, {"model", "ls", Id(7), "--ojson"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(all.out.starts_with(R"([{"id":")" + Id(7))) << all.out;  // not --recent: a list
}

// TESS_WAIT=1 reads the job again with pauses of 1 s growing by half, on the Context's
// clock; the line's clock moves in steps of at most a second.
TEST_F(CommandContext, JobWaitPausesOnTheContextsClock) {
  const std::string kJob = Id(42);
  const std::string job = std::string(kJobs) + "/" + kJob;
  server_.On("GET", kHealth, Reply::Json(R"({"status":"UP"})"));

  auto ctx = std::make_shared<commands::Context>();
  const auto start = std::chrono::steady_clock::now();
  auto now = start;
  std::vector<milliseconds> slept;
  ctx->now = [&now] { return now; };
  ctx->sleep = [&](milliseconds d) {
    slept.push_back(d);
    now += d;
  };
  auto root = commands::NewRootCommand(ctx);

  server_.Once("GET", job, Reply::Json(JobJson(kJob, "RUNNING")));
  server_.Once("GET", job, Reply::Json(JobJson(kJob, "RUNNING")));
  server_.Once("GET", job, Reply::Json(JobJson(kJob, "COMPLETE")));
  RunResult done = Run(*root, {"job", "status", kJob, "--ojson"}, {{"TESS_WAIT", "1"}});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "{\"Status\":\"COMPLETE\"}\n");
  EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000), milliseconds(500)}));

  // The time limit is measured on the same clock: reads at 0, 1, 2.5, 4.75 and 5 s.
  slept.clear();
  server_.ClearRequests();
  server_.On("GET", job, Reply::Json(JobJson(kJob, "RUNNING")));
  now = start;
  RunResult late = Run(*root, {"job", "status", kJob, "--ojson"}, {{"TESS_WAIT", "1"}, {"TESS_WAIT_TIMEOUT", "5"}});
  EXPECT_EQ(late.status, 4) << late.err;
  EXPECT_EQ(late.out, "{\"Status\":\"RUNNING\"}\n");
  EXPECT_EQ(server_.RequestsTo("GET", job).size(), 5u);
  milliseconds total{0};
  for (auto d : slept) {
    EXPECT_LE(d, milliseconds(1000));
    total += d;
  }
  EXPECT_EQ(total, milliseconds(5000));
}

}  // namespace
}  // namespace tess::job_test
