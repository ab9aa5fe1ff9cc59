// `tess iterative model deploy` and `tess iterative job create …` through the real binary
// against a scripted runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/decode.h"
#include "json/reader.h"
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

using testsupport::ReadAll;

// The member at the end of a path of keys; a missing one fails the test and yields an
// empty object so that the test goes on safely.
json::Node At(const json::Node& root, std::initializer_list<std::string_view> keys) {
  // Works on copies of nodes: each round replaces n by the member found, so `{"a","b"}` yields
  // root.a.b and an empty list yields the root itself.
  json::Node n = root;
  for (auto k : keys) {
    auto next = n.Find(k);
    if (!next) {
      // Records the failure without leaving the function, which could not use an ASSERT macro
      // because it returns a value.
      ADD_FAILURE() << "no member " << k;
      return json::Node();
    }
    n = *next;
  }
  return n;
}

// A model directory: echo.py (score, metrics and training functions as asked), helper.py,
// lib/util.py, a hidden .venv file, an .avsc schema and a data file.
class IterativeJobTest : public ::testing::Test {
 protected:
  // A failed assertion in here makes googletest skip the test body, so the tests can count on the
  // complete directory and settings.
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("model/lib"));
    std::filesystem::create_directories(dir_.File("model/.venv"));
    // By default the source has just the tagged score function, which is enough for deploying and
    // for a batch job. Tests of the other kinds replace it.
    WriteSource("# tessaro.score\ndef score(x):\n  return x\n");
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("model/helper.py"), "def helper():\n  pass\n"));
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("model/lib/util.py"), "X = 1\n"));
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("model/.venv/pyvenv.cfg"), "home=/usr\n"));
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("model/in.avsc"), R"({"type":"record","name":"in","fields":[]})"));
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("input.json"), R"({"a":1})"));
    // Points the command at the scripted runtime. A test that brings its own server has to write
    // this file again.
    ASSERT_TRUE(
        testsupport::WriteFile(home_.File(".tess_dev"), R"({"IsGatewayURL":false,"EngineName":"","EngineURL":")" +
                                                            runtime_.Url() + R"(","IsSecured":false,"AuthToken":""})"));
  }
  void WriteSource(const std::string& code) { ASSERT_TRUE(testsupport::WriteFile(dir_.File("model/echo.py"), code)); }

  // Runs in dir_, so relative arguments such as `./model/echo.py` and `./op1.json` resolve there
  // and not in the directory of the test program.
  RunResult Run(std::vector<std::string> args) {
    RunOptions o;
    o.home = home_.path();
    o.cwd = dir_.path();
    args.insert(args.begin(), "iterative");
    return RunTess(args, o);
  }

  // The runtime answers the job "RUNNING" first, then `final_status` with the given outputs.
  void ScriptJob(const std::string& final_status, const std::string& type, const std::vector<std::string>& contents) {
    // The command makes up the job's id, so the routes match any last path segment.
    runtime_.On("POST", "/api/modelBatchJobs/*", Reply::Status(200));
    runtime_.On("DELETE", "/api/modelBatchJobs/*", Reply::Json("{}"));
    std::string outputs;
    // The contents must be base64 already, since they are pasted into the answer as they are. An
    // empty list gives `"outputData":[]`.
    for (const auto& c : contents) {
      if (!outputs.empty()) outputs += ",";
      outputs += R"({"assetType":"FILE","name":"o","filename":"o","fileContent":")" + c + R"("})";
    }
    const std::string done = R"({"jobType":")" + type + R"(","jobStatus":")" + final_status +
                             R"(","jobResult":"UNKNOWN","outputData":[)" + outputs + "]}";
    const std::string running = R"({"jobType":")" + type + R"(","jobStatus":"RUNNING","jobResult":"UNKNOWN"})";
    // The counter is raised before the comparison: the first poll makes it 1 and gets `running`,
    // the second makes it 2 and gets `done`. The strings are captured by value because the handler
    // outlives this call. Reset polls_ before scripting another job, or its first poll is already
    // answered as done.
    runtime_.On("GET", "/api/modelBatchJobs/*",
                [this, done, running](const RecordedRequest&) { return Reply::Json(++polls_ >= 2 ? done : running); });
  }

  TempDir home_;
  TempDir dir_;
  TestServer runtime_;
  // Atomic because the handler counts on the server's side while the test resets and reads it.
  std::atomic<int> polls_{0};
};

TEST_F(IterativeJobTest, DeployAssemblesTheModelAndSendsOneRestDeployment) {
  runtime_.On("GET", "/1/job/status", Reply::Json(R"({"state":"init"})"));
  runtime_.On("PUT", "/api/deployedModels/*", Reply::Json("{}"));
  // echo.py and in.avsc are each named twice, once directly and once through the directory, to
  // check that the second mention is skipped.
  RunResult r = Run({"model", "deploy", "./model/echo.py", "./model", "--schema-in", "./model/in.avsc"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The command prints resolved paths, and a temporary directory may lie behind a symbolic link,
  // so the expected text needs the canonical form.
  const std::string model = std::filesystem::canonical(dir_.File("model")).string();
  // The walk goes in lexical order: .venv, echo.py, helper.py, in.avsc, lib.
  EXPECT_EQ(r.out, "Ignoring (all subsequent) hidden files:  " + model + "/.venv/pyvenv.cfg\n" +
                       "Skipping duplicate file:  " + model + "/echo.py\n" + "Skipping duplicate file:  " + model +
                       "/in.avsc\n" + "Model deployed to engine successfully\n");
  auto all = runtime_.Requests();
  // Points into `all`, which must therefore stay alive and unchanged while put is in use.
  const RecordedRequest* put = nullptr;
  for (const auto& q : all) {
    if (q.method == "PUT") put = &q;
  }
  ASSERT_NE(put, nullptr);
  // 36 is the length of a UUID written with its hyphens. The id itself is new on each run, so its
  // length is all that can be checked.
  EXPECT_EQ(put->path.size(), std::string("/api/deployedModels/").size() + 36);
  EXPECT_EQ(put->Header("Content-Type"), "application/json");
  const std::string& body = put->body;
  // Compared as text rather than parsed, so that key order and the explicit nulls are checked too.
  EXPECT_NE(
      body.find(
          R"("engine":{"inputEndpoints":[{"endpointType":"REST","name":"rt1","encoding":"JSON","port":null,"roundtrip":true,"secured":null}],"outputEndpoints":[],"manifoldInfo":{}})"),
      std::string::npos)
      << body;
  auto doc = json::Document::Parse(body);
  ASSERT_TRUE(doc);
  json::Node stored = At((*doc)->root(), {"deployableModel", "storedModel"});
  json::Node meta = At(stored, {"modelMetaData"});
  ASSERT_TRUE(meta.IsObject());
  // The model is named after the full path of the primary source file, not after its bare file
  // name.
  EXPECT_EQ(At(meta, {"name"}).Str(), model + "/echo.py");
  EXPECT_EQ(At(meta, {"type"}).Str(), "PYTHON3");
  // Naming an input schema is what switches the checking on.
  EXPECT_TRUE(At(meta, {"enableInputSchemaChecking"}).AsBool());
  EXPECT_EQ(At(meta, {"inputSchema"}).Size(), 1u);  // named by the flag, not again from the walk
  // Each asset becomes `type:path`, so one comparison covers kind, path and order. An asset
  // without a source path would show up as its type and a bare colon.
  std::vector<std::string> sources;
  for (const auto& a : At(stored, {"modelAssets"}).Elements()) {
    auto sp = a.Find("sourceCodeFilePath");
    sources.push_back(std::string(At(a, {"assetType"}).Str()) + ":" + (sp ? std::string(sp->Str()) : ""));
  }
  // The primary file comes first, then the others in walk order, with paths relative to the model
  // directory. The hidden file and the schema are not among the sources.
  EXPECT_EQ(sources,
            (std::vector<std::string>{"SOURCE_CODE:echo.py", "SOURCE_CODE:helper.py", "SOURCE_CODE:lib/util.py"}));
}

TEST_F(IterativeJobTest, DeployRefusedUnlessInitAndWithoutScoreFunction) {
  struct Case {
    const char* state;
    const char* source;
    const char* err;
  };
  // The state has to be exactly `init` in lower case, although the message spells it INIT: an
  // upper case answer is refused like `running`. In the third case the state fits, and a function
  // called score without the tag comment is not accepted.
  for (const Case& c :
       {Case{"INIT", "# tessaro.score\ndef score(x):\n", "Can only deploy a model when engine is in INIT state"},
        Case{"running", "# tessaro.score\ndef score(x):\n", "Can only deploy a model when engine is in INIT state"},
        Case{"init", "def score(x):\n", "Primary source code file doesn't have tagged score function"}}) {
    SCOPED_TRACE(c.state);
    TestServer runtime;
    runtime.On("GET", "/1/job/status", Reply::Json(std::string(R"({"state":")") + c.state + R"("})"));
    ASSERT_TRUE(
        testsupport::WriteFile(home_.File(".tess_dev"), R"({"IsGatewayURL":false,"EngineName":"","EngineURL":")" +
                                                            runtime.Url() + R"(","IsSecured":false,"AuthToken":""})"));
    WriteSource(c.source);
    RunResult r = Run({"model", "deploy", "./model/echo.py"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Error: ") + c.err + "\n");
    EXPECT_TRUE(runtime.RequestsTo("PUT", "/api/deployedModels/").empty());
    // A deployment's path ends in an id that the test cannot know, so the method of every request
    // is checked as well.
    for (const auto& q : runtime.Requests()) EXPECT_NE(q.method, "PUT");
  }
}

TEST_F(IterativeJobTest, EachKindPollsWritesOutputsAndDeletesTheJob) {
  struct Case {
    const char* word;
    const char* type;
    const char* source;
    const char* closing;
  };
  // Each kind requires its own tag in the source and sends its own job type. The training job also
  // closes with `COMPLETE` where the other two print `Complete!`.
  for (const Case& c :
       {Case{"batchjob", "MODEL_BATCH_JOB", "# tessaro.score\ndef score(x):\n", "Complete!\n"},
        Case{"testjob", "MODEL_BATCH_TEST_JOB", "# tessaro.metrics\ndef metrics(x):\n", "Complete!\n"},
        Case{"trainingjob", "MODEL_BATCH_TRAINING_JOB", "# tessaro.train\ndef train(x):\n", "COMPLETE\n"}}) {
    SCOPED_TRACE(c.word);
    // Makes each case see one RUNNING answer first, and with it the three dots expected below.
    polls_ = 0;
    runtime_.ClearRequests();
    WriteSource(c.source);
    // Longer than the new content: writing `first` over it without truncating would leave the old
    // tail behind.
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("op1.json"), "old content that must go"));
    ScriptJob("COMPLETE", c.type, {"Zmlyc3Q=", "c2Vjb25k"});  // "first", "second"
    RunResult r = Run({"job", "create", c.word, "./model/echo.py", "--input", "./input.json", "--output", "./op1.json",
                       "--output", "./op2.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<RecordedRequest> posts;
    for (const auto& q : runtime_.Requests())
      if (q.method == "POST") posts.push_back(q);
    ASSERT_EQ(posts.size(), 1u);
    // The id is taken from the request itself, then used to check that the printed one is the
    // same.
    const std::string id = posts[0].path.substr(std::string("/api/modelBatchJobs/").size());
    EXPECT_EQ(r.out,
              "Sending job with UUID: " + id + "\nTo runtime: " + runtime_.Url() + "\nJob is running..." + c.closing);
    EXPECT_EQ(ReadAll(dir_.File("op1.json")), "first");
    EXPECT_EQ(ReadAll(dir_.File("op2.json")), "second");
    auto doc = json::Document::Parse(posts[0].body);
    ASSERT_TRUE(doc);
    const json::Node& job = (*doc)->root();
    EXPECT_EQ(At(job, {"jobType"}).Str(), c.type);
    EXPECT_EQ(At(job, {"jobStatus"}).Str(), "CREATED");
    ASSERT_EQ(At(job, {"outputData"}).Size(), 2u);
    // Outputs keep the order of the flags, and the name is sent without the `./` of the argument.
    EXPECT_EQ(At(At(job, {"outputData"}).Elements()[1], {"filename"}).Str(), "op2.json");
    ASSERT_EQ(At(job, {"inputData"}).Size(), 1u);
    // The input file travels as a JSON string holding its text, not as a nested object.
    EXPECT_EQ(At(At(job, {"inputData"}).Elements()[0], {"fileContentString"}).Str(), R"({"a":1})");
    bool deleted = false;
    // The job must be deleted under the very path it was posted to, after its outputs were
    // fetched.
    for (const auto& q : runtime_.Requests()) deleted |= q.method == "DELETE" && q.path == posts[0].path;
    EXPECT_TRUE(deleted);
  }
}

// Polling ends only on exactly COMPLETE or ERROR: every other state, and a near miss in
// letter case, goes on to the next round. Each answer could be written out, so a poller that
// stopped early would still end successfully; the rounds and dots show it.
TEST_F(IterativeJobTest, PollingGoesOnThroughEveryOtherState) {
  runtime_.On("POST", "/api/modelBatchJobs/*", Reply::Status(200));
  runtime_.On("DELETE", "/api/modelBatchJobs/*", Reply::Json("{}"));
  // `Complete` differs from the final state in letter case alone, so a comparison that ignores
  // case would stop at the third poll.
  const std::vector<std::string> states{"CREATED", "WAITING", "Complete", "COMPLETE"};
  runtime_.On("GET", "/api/modelBatchJobs/*", [this, states](const RecordedRequest&) {
    // The counter is used before it is raised, so the polls read entries 0, 1, 2 and 3. The min
    // keeps any further poll on the last entry instead of running past the end.
    const std::string& state = states[std::min<size_t>(size_t(polls_++), states.size() - 1)];
    return Reply::Json(R"({"jobType":"MODEL_BATCH_JOB","jobStatus":")" + state +
                       R"(","jobResult":"UNKNOWN","outputData":[{"assetType":"FILE","filename":"o","fileContent":")" +
                       "eA==" + R"("}]})");
  });
  RunResult r = Run(
      {"job", "create", "batchjob", "./model/echo.py", "--input", "./input.json", "--output", "./op1.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(polls_, 4);
  // Three rounds without a final state give five dots; the single round in the test above gives
  // three. Each further round adds one.
  EXPECT_NE(r.out.find("\nJob is running.....Complete!\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll(dir_.File("op1.json")), "x");
}

TEST_F(IterativeJobTest, JobErrorAndUnfittingAnswersLeaveOutputsEmpty) {
  struct Case {
    const char* name;
    const char* status;
    const char* type;
    std::vector<std::string> outputs;
    std::string err_part;
  };
  // The job fails by its own status, by returning fewer outputs than files were named, or by being
  // of another kind than the one created. The last two report COMPLETE, so the status alone does
  // not decide success.
  for (const Case& c :
       {Case{"error", "ERROR", "MODEL_BATCH_JOB", {"eA=="}, "Job ran into an error. Check engine logs\n"},
        Case{"too few outputs", "COMPLETE", "MODEL_BATCH_JOB", {}, "Error: The job returned 0 outputs"},
        Case{"other kind", "COMPLETE", "MODEL_BATCH_TEST_JOB", {"eA=="}, "Error: The runtime answered a job"}}) {
    SCOPED_TRACE(c.name);
    polls_ = 0;
    runtime_.ClearRequests();
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("op1.json"), "old"));
    ScriptJob(c.status, c.type, c.outputs);
    RunResult r = Run(
        {"job", "create", "batchjob", "./model/echo.py", "--input", "./input.json", "--output", "./op1.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    // Output files are emptied before the result is known, so a failed job leaves an empty file
    // and not the old content, which could be taken for a result.
    EXPECT_EQ(ReadAll(dir_.File("op1.json")), "");
    // A job that did not end well is left at the runtime rather than deleted.
    for (const auto& q : runtime_.Requests()) EXPECT_NE(q.method, "DELETE");
  }
}

TEST_F(IterativeJobTest, PostOrPollFailureEndsThroughTheLogger) {
  struct Case {
    const char* method;
    std::string err_part;
  };
  for (const Case& c :
       {Case{"POST", "Unable to complete request"}, Case{"GET", "Unable to retrieve job from the engine:\n"}}) {
    SCOPED_TRACE(c.method);
    runtime_.ClearRequests();
    ScriptJob("COMPLETE", "MODEL_BATCH_JOB", {"eA=="});
    // Registered after ScriptJob so that it takes the place of one of its routes. In the second
    // round ScriptJob puts the working POST back, which leaves GET as the one that fails.
    runtime_.On(c.method, "/api/modelBatchJobs/*", Reply::Status(500));
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("op1.json"), "old"));
    RunResult r = Run(
        {"job", "create", "batchjob", "./model/echo.py", "--input", "./input.json", "--output", "./op1.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error: "), std::string::npos) << r.err;  // the dated logger line, not the shell's
    EXPECT_EQ(ReadAll(dir_.File("op1.json")), "");
  }
}

TEST_F(IterativeJobTest, MissingFunctionsInputsOrOutputsTouchNoFile) {
  struct Case {
    const char* word;
    std::vector<std::string> io;
    const char* err;
  };
  const std::vector<std::string> io{"--input", "./input.json", "--output", "./op1.json"};
  // The default source has no metrics or training tag, which is what the first two cases rely on.
  // The other two have a fitting source but lack one side of the files.
  for (const Case& c :
       {Case{"testjob", io, "Primary source code file doesn't have tagged metrics(test) function"},
        Case{"trainingjob", io, "Primary source code file doesn't have tagged training function"},
        Case{"batchjob", {"--output", "./op1.json"}, "At least one input file is required to create a job"},
        Case{"batchjob", {"--input", "./input.json"}, "At least one output file is required to create a job"}}) {
    SCOPED_TRACE(c.err);
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("op1.json"), "kept"));
    std::vector<std::string> args{"job", "create", c.word, "./model/echo.py"};
    args.insert(args.end(), c.io.begin(), c.io.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Error: ") + c.err + "\n");
    // These checks come before the outputs are emptied. The old content survives here, unlike
    // after a failure at the runtime.
    EXPECT_EQ(ReadAll(dir_.File("op1.json")), "kept");
  }
  // Counted once for all the cases: a refused command must not contact the runtime at all, not
  // even to ask for its state.
  EXPECT_EQ(runtime_.RequestCount(), 0u);
}

TEST_F(IterativeJobTest, LogsFollowBesideDeployAndJob) {
  // The settings hold a single address, so one server has to answer both the log socket and the
  // REST requests.
  testsupport::WsServer runtime;
  // A message with just a timestamp and a text is enough to be printed; the other members are not
  // needed.
  runtime.script.messages = {R"({"timestamp":"2021-03-15T14:07:09Z","text":"model starting"})"};
  runtime.script.http = [](const RecordedRequest& req) {
    if (req.path == "/1/job/status") return Reply::Json(R"({"state":"init"})");
    // The deployment answers late, so the runtime's log comes first.
    if (req.method == "PUT") return Reply::Json("{}").Delay(std::chrono::milliseconds(2000));
    // Answers the first poll with COMPLETE already, so this job never goes through a running
    // round.
    if (req.method == "GET") {
      return Reply::Json(R"({"jobType":"MODEL_BATCH_JOB","jobStatus":"COMPLETE","jobResult":"UNKNOWN",)"
                         R"("outputData":[{"assetType":"FILE","filename":"o","fileContent":"eA=="}]})");
    }
    return Reply::Json("{}");
  };
  ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess_dev"), R"({"IsGatewayURL":false,"EngineName":"","EngineURL":")" +
                                                                  runtime.Url() +
                                                                  R"(","IsSecured":false,"AuthToken":""})"));
  const std::string line = "03/15/2021 02:07PM\tmodel starting\n";

  RunResult deploy = Run({"model", "deploy", "./model/echo.py", "--logs"});
  ASSERT_EQ(deploy.status, 0) << deploy.err;
  // The order is part of the check: the log line arrives during the 2000 ms the deployment waits
  // and must be printed at once, not held back until the end.
  EXPECT_EQ(deploy.out, line + "Model deployed to engine successfully\n");
  // The runtime never closes the socket here, so the follow has to be ended by the command once
  // the deployment is done, with the normal code 1000.
  ASSERT_TRUE(runtime.WaitForClose());
  EXPECT_EQ(runtime.CloseCodes(), std::vector<int>{1000});

  RunResult job = Run(
      {"job", "create", "batchjob", "./model/echo.py", "--input", "./input.json", "--output", "./op1.json", "--logs"});
  ASSERT_EQ(job.status, 0) << job.err;
  // Searched for rather than compared whole, since the job's id in the output differs on each run.
  EXPECT_NE(job.out.find(line), std::string::npos) << job.out;
  // With --logs the log lines take the place of the progress text: neither the dots nor the
  // closing word may appear among them.
  EXPECT_EQ(job.out.find("Job is running"), std::string::npos) << job.out;
  EXPECT_EQ(job.out.find("Complete!"), std::string::npos) << job.out;
  // The outputs are still written although nothing on the terminal announces it.
  EXPECT_EQ(ReadAll(dir_.File("op1.json")), "x");
}

}  // namespace
}  // namespace tess
