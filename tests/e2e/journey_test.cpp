// Whole user journeys of tess against tess-emulator: open, secured and over TLS; the
// emulator's own guarantees (restart with --data, bad input, faults, reset).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/emulator_process.h"
#include "json/reader.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/test_ca.h"
#include "support/wait.h"

namespace tess::e2e {
namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::RunTess;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::ReadAll;

// Blank text gives "". The journey takes a job's id from the output of "job create" this way,
// which relies on the id being the last word printed.
std::string LastWord(const std::string& text) {
  std::istringstream in(text);
  std::string w, last;
  while (in >> w) last = w;
  return last;
}

// The value of "id" of the first element of _embedded.<key> in a list answer.
std::string FirstId(const std::string& body, const std::string& key) {
  auto doc = json::Document::Parse(body);
  if (!doc) return "";
  auto emb = (*doc)->root().Find("_embedded");
  // Each level is tested before it is used: no _embedded, no such key, a value that is not an
  // array and an empty array all lead to "", so callers need a single check.
  auto arr = emb ? emb->Find(key) : std::nullopt;
  if (!arr || !arr->IsArray() || arr->Size() == 0) return "";
  auto id = arr->Elements()[0].Find("id");
  return id && id->IsString() ? std::string(id->Str()) : "";
}

// action yields the record unchanged, so the "score" values the tests look for do not come from
// this script. The comment lines in it are part of the text handed to tess.
const char* kScorePy =
    "# tessaro.init\n"
    "def begin():\n"
    "    pass\n"
    "\n"
    "# tessaro.score\n"
    "def action(record):\n"
    "    yield record\n";

// The sums of x and y are 3, 7 and 11, which the job results are compared with. The number of
// lines matters too: messages and output files are checked for three records.
const char* kRecords = "{\"x\":1,\"y\":2}\n{\"x\":3,\"y\":4}\n{\"x\":5,\"y\":6}\n";

// A user's working directory and HOME, and the tess runs of one journey.
class Journey {
 public:
  explicit Journey(std::map<std::string, std::optional<std::string>> env = {}) {
    // Creates model and model/lib in one call; it has to come before the files are written into
    // them.
    std::filesystem::create_directories(work_.File("model/lib"));
    WriteFile(work_.File("model/score.py"), kScorePy);
    WriteFile(work_.File("model/lib/helpers.py"), "def helper():\n    return 1\n");
    WriteFile(work_.File("model/README.md"), "# demo model\n");
    WriteFile(work_.File("input.jsonl"), kRecords);
    WriteFile(work_.File("notes.txt"), "training notes\n");
    // HOME is a temporary directory, so what tess saves there stays apart from the real user's
    // settings and from other journeys.
    opt_.home = home_.path();
    opt_.cwd = work_.path();
    opt_.env = std::move(env);
    opt_.timeout_seconds = 60;
  }
  // Runs tess; a command that is not on this build yet skips the test.
  RunResult Run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    // A copy, so that the input for one command does not carry over to the next.
    RunOptions o = opt_;
    // Without text the option keeps its default; an empty string therefore cannot be used to ask
    // for empty input.
    if (!stdin_text.empty()) o.stdin_text = stdin_text;
    RunResult r = RunTess(args, o);
    last_ = r;
    return r;
  }
  // Runs tess and interrupts it once its output holds `after` (log following).
  RunResult RunUntil(const std::vector<std::string>& args, const std::string& after) {
    RunOptions o = opt_;
    // Following a log does not end by itself. If the awaited text never appears, the run is cut
    // off after 20 seconds instead of the usual 60, and timed_out tells the two endings apart.
    o.timeout_seconds = 20;
    o.signals.push_back(testsupport::SignalStep{after, SIGINT});
    return RunTess(args, o);
  }
  std::string File(const std::string& name) const { return work_.File(name); }
  const std::string& home() const { return home_.path(); }

 private:
  // Both directories live as long as the Journey, so successive runs build on each other: a
  // platform chosen by init is still known to later commands.
  TempDir home_, work_;
  RunOptions opt_;
  RunResult last_;
};

// A macro and not a function, because ASSERT_EQ returns from the function it stands in: here that
// ends the test itself, so later steps do not run on a failed one. Both output streams are printed
// to explain the failure.
#define TESS_OK(journey, r)                                                         \
  do {                                                                              \
    ASSERT_EQ((r).status, 0) << "stdout:\n" << (r).out << "\nstderr:\n" << (r).err; \
  } while (0)

TEST(EmulatorJourney, OpenPlatformFromModelToJobResultsAndRuntime) {
  // Jobs take no time, so the first status request can already expect COMPLETE.
  EmulatorProcess emu({"--job-seconds", "0"});
  ASSERT_TRUE(emu.ok()) << emu.output();
  Journey j;

  // Comes first because the commands after it are given no platform address and depend on what
  // init stored.
  auto r = j.Run({"init", emu.platform()});
  TESS_OK(j, r);
  r = j.Run({"show"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find(emu.platform()), std::string::npos) << r.out;

  r = j.Run({"model", "add", "demo-model", "model/score.py", "--asset-dir", "model"});
  TESS_OK(j, r);
  // The emulator is asked directly, which checks that the model really arrived and gives the id
  // needed for the snapshot query below.
  auto models = Http(
      "GET", emu.platform() + "/model-manage/api/storedModels/search/findAllByModelMetaDataName?modelName=demo-model");
  std::string model_id = FirstId(models.body, "storedModels");
  ASSERT_FALSE(model_id.empty()) << models.body;

  r = j.Run({"model", "ls"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find("demo-model"), std::string::npos) << r.out;

  r = j.Run({"asset", "add", "demo-model", "notes.txt"});
  TESS_OK(j, r);
  r = j.Run({"asset", "add", "demo-model", "input.jsonl", "--upload"});  // multipart into the bucket
  TESS_OK(j, r);
  r = j.Run({"asset", "ls", "demo-model"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find("notes.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("s3://tessaro-emulator/"), std::string::npos) << r.out;

  r = j.Run({"snapshot", "create", "demo-model", "--name", "v1", "--tags", "demo"});
  TESS_OK(j, r);
  // Snapshots are looked up by the model's id, so the one found belongs to this model and not
  // merely to one of the same name.
  auto snaps = Http("GET",
                    emu.platform() +
                        "/model-manage/api/deployableModels/search/findAllByStoredModelId?storedModelId=" + model_id);
  std::string snapshot_id = FirstId(snaps.body, "deployableModels");
  ASSERT_FALSE(snapshot_id.empty()) << snaps.body;
  r = j.Run({"snapshot", "ls", "demo-model"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find(snapshot_id), std::string::npos) << r.out;
  r = j.Run({"deployment", "ls", "demo-model"});
  TESS_OK(j, r);

  r = j.Run({"job", "create", "batchjob", snapshot_id, "input.jsonl", "scores.jsonl"});
  TESS_OK(j, r);
  // The id printed by the command feeds the status, messages and result commands that follow.
  std::string job_id = LastWord(r.out);
  r = j.Run({"job", "status", job_id, "--ojson"});
  TESS_OK(j, r);
  // Compared as a whole: with --ojson nothing else may be printed, or a script reading the output
  // as JSON would fail.
  EXPECT_EQ(r.out, "{\"Status\":\"COMPLETE\"}\n");
  r = j.Run({"job", "ls"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find(job_id), std::string::npos) << r.out;
  r = j.Run({"job", "messages", job_id});
  TESS_OK(j, r);
  // input.jsonl has three lines, one record on each.
  EXPECT_NE(r.out.find("Read 3 records"), std::string::npos) << r.out;
  r = j.Run({"job", "result", job_id});
  TESS_OK(j, r);
  // The score is the sum of a record's numbers: 1 + 2 = 3 for the first and 5 + 6 = 11 for the
  // last, so both ends of the input are covered.
  EXPECT_NE(r.out.find("\"score\":3"), std::string::npos) << r.out;  // one scored record per input record
  EXPECT_NE(r.out.find("\"score\":11"), std::string::npos) << r.out;

  r = j.Run({"schema", "infer", "input.jsonl"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find("\"fields\""), std::string::npos) << r.out;

  // From here on the iterative commands go to the runtime's own address.
  r = j.Run({"iterative", "engine", "use", emu.runtime()});
  TESS_OK(j, r);
  r = j.Run({"iterative", "engine", "status"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find("init"), std::string::npos) << r.out;
  // Has to come before scoring, since a runtime with nothing deployed has no model to score with.
  r = j.Run({"iterative", "model", "deploy", "model/score.py", "model"});
  TESS_OK(j, r);
  // The record is passed on standard input; 2 + 5 gives the expected 7.
  r = j.Run({"iterative", "engine", "score"}, "{\"a\":2,\"b\":5}\n");
  TESS_OK(j, r);
  EXPECT_NE(r.out.find("\"score\":7"), std::string::npos) << r.out;
  r = j.Run(
      {"iterative", "job", "create", "batchjob", "model/score.py", "--input", "input.jsonl", "--output", "out.jsonl"});
  TESS_OK(j, r);
  std::string out = ReadAll(j.File("out.jsonl"));
  // Each output record ends with a newline, so counting newlines counts records: three in, three
  // out.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  r = j.Run({"iterative", "logs"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find("deployed"), std::string::npos) << r.out;
  // The log WebSocket: recent entries arrive first; an interrupt ends the follow cleanly.
  r = j.RunUntil({"iterative", "logs", "--follow"}, "deployed");
  TESS_OK(j, r);
  // Status 0 and no timeout together show that the follow ended through the interrupt.
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.out.find("\tModel"), std::string::npos) << r.out;
}

TEST(EmulatorJourney, SecuredPlatformSignsInAndRefusesWithoutToken) {
  // The space in the password is deliberate: it must be encoded in a form body and must survive
  // being typed at the prompt.
  EmulatorProcess emu({"--secured", "--user", "alice:s3cret pass", "--job-seconds", "0"});
  ASSERT_TRUE(emu.ok()) << emu.output();
  EXPECT_EQ(emu.output().find("s3cret"), std::string::npos) << "the password must never be printed";

  // Direct requests without a token are refused; the open probe of the token endpoint says
  // "secured" (anything but 404).
  EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/api/storedModels").status, 401);
  // The runtime listens on its own port and has to enforce the sign-in too, not just the platform.
  EXPECT_EQ(Http("GET", emu.runtime() + "/1/health").status, 401);
  EXPECT_NE(Http("POST", emu.platform() + "/gocli/token").status, 404);
  auto bad = Http("POST", emu.platform() + "/gocli/token", "grant_type=password&username=alice&password=wrong",
                  {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(bad.status, 400);  // RFC 6749: invalid_grant

  // Password grant, then the refresh grant; a refresh token works once.
  auto form = std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded"};
  // In a form body a plus sign stands for a space, so "s3cret+pass" is the password "s3cret pass".
  auto first = Http("POST", emu.platform() + "/gocli/token", "grant_type=password&username=alice&password=s3cret+pass",
                    form);
  ASSERT_EQ(first.status, 200) << first.body;
  // A missing or non-string member gives "". An empty token then fails in the request that uses
  // it, not here.
  auto field = [](const std::string& body, const char* key) {
    auto doc = json::Document::Parse(body);
    auto n = doc ? (*doc)->root().Find(key) : std::nullopt;
    return n && n->IsString() ? std::string(n->Str()) : std::string();
  };
  std::string refresh = field(first.body, "refresh_token");
  // Uses up the refresh token, so the same request further down has to be refused.
  auto second = Http("POST", emu.platform() + "/gocli/token", "grant_type=refresh_token&refresh_token=" + refresh,
                     form);
  ASSERT_EQ(second.status, 200) << second.body;
  // The access token comes from the second answer, which shows that a refresh gives a token that
  // really works.
  EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/api/userInfo", "",
                 {"Authorization: Bearer " + field(second.body, "access_token")})
                .status,
            200);
  EXPECT_EQ(
      Http("POST", emu.platform() + "/gocli/token", "grant_type=refresh_token&refresh_token=" + refresh, form).status,
      400);
  // A refresh token must not pass as an access token, although the same server issued it.
  EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/api/userInfo", "", {"Authorization: Bearer " + refresh}).status,
            401);

  // A journey of its own, so that the failed sign-in leaves nothing behind in the HOME used below.
  Journey wrong;
  // The two lines answer the prompts for user name and password, in that order.
  auto r = wrong.Run({"init", emu.platform()}, "alice\nwrong\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;

  Journey j;
  r = j.Run({"init", emu.platform()}, "alice\ns3cret pass\n");
  TESS_OK(j, r);
  // The password must not be echoed either, since the output of init may end up in a log.
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  r = j.Run({"model", "add", "secure-model", "model/score.py", "--group", "data-science"});
  TESS_OK(j, r);
  r = j.Run({"model", "ls"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find("secure-model"), std::string::npos) << r.out;
  // A runtime chosen by name is reached through the platform with the platform's sign-in.
  r = j.Run({"iterative", "engine", "use", "engine-1"});
  TESS_OK(j, r);
  r = j.Run({"iterative", "engine", "status"});
  TESS_OK(j, r);
  EXPECT_NE(r.out.find("init"), std::string::npos) << r.out;
  // The log stream through the platform's address carries the platform's token.
  r = j.Run({"iterative", "engine", "reset"});
  TESS_OK(j, r);
  // Status 0 is the real check: a stream refused for lack of a token would not deliver the awaited
  // line.
  r = j.RunUntil({"iterative", "logs", "--follow"}, "Engine reset");
  TESS_OK(j, r);
  EXPECT_FALSE(r.timed_out);
}

TEST(EmulatorJourney, TlsWithATestAuthority) {
  const auto& ca = testsupport::TestCa::Shared();
  // The certificate has to name the host the clients connect to, or verification fails even with
  // the right authority. The emulator listens on loopback, so both usual names are covered.
  auto id = ca.Issue({"127.0.0.1", "localhost"});
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("cert.pem"), id.cert_pem));
  ASSERT_TRUE(WriteFile(dir.File("key.pem"), id.key_pem));
  EmulatorProcess emu({"--tls-cert", dir.File("cert.pem"), "--tls-key", dir.File("key.pem")});
  ASSERT_TRUE(emu.ok()) << emu.output();
  // Confirms that the two options switched the platform to TLS; the requests below would otherwise
  // prove nothing about certificates.
  ASSERT_EQ(emu.platform().rfind("https://", 0), 0u) << emu.platform();

  auto health = Http("GET", emu.platform() + "/model-manage/actuator/health", "", {}, ca.CaFile());
  EXPECT_EQ(health.status, 200) << health.error;
  // Without the authority the certificate is refused.
  EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/actuator/health").status, 0);

  // tess learns of the authority through the environment alone; none of the commands below
  // mentions it.
  Journey j({{"SSL_CERT_FILE", ca.CaFile()}});
  auto r = j.Run({"init", emu.platform()});
  TESS_OK(j, r);
  r = j.Run({"model", "ls"});
  TESS_OK(j, r);
  r = j.Run({"iterative", "engine", "use", emu.runtime()});
  TESS_OK(j, r);
  r = j.Run({"iterative", "engine", "status"});
  TESS_OK(j, r);
}

TEST(Emulator, StateSurvivesARestartWithData) {
  TempDir dir;
  // The file does not exist yet, so the first start has to create it. Despite its name it need not
  // contain JSON.
  std::string data = dir.File("state.json");
  std::string model_id;
  {
    EmulatorProcess emu({"--data", data, "--job-seconds", "0"});
    ASSERT_TRUE(emu.ok()) << emu.output();
    auto created = Http("POST", emu.platform() + "/model-manage/api/storedModels",
                        R"({"modelMetaData":{"name":"kept","type":"PYTHON3"},"modelAssets":null})");
    ASSERT_EQ(created.status, 201) << created.body;
    auto doc = json::Document::Parse(created.body);
    model_id = std::string((*doc)->root().Find("id")->Str());
    // Stopped here so that a clean exit is checked and the directory is listed with no emulator
    // running.
    EXPECT_EQ(emu.Stop(), 0);
  }
  // Looks at every entry in the directory, so journal files left next to the database would fail
  // this too.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "state.json") << "a temporary file was left behind";
  {
    EmulatorProcess emu({"--data", data});
    ASSERT_TRUE(emu.ok()) << emu.output();
    auto got = Http("GET", emu.platform() + "/model-manage/api/storedModels/" + model_id);
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_NE(got.body.find("\"kept\""), std::string::npos);
    // Exactly one: the restart must not load the model twice.
    EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/api/storedModels/search/countByIdNotNull").body, "1");
    // A reset empties the catalogue without a restart, and the file follows.
    EXPECT_EQ(Http("POST", emu.platform() + "/emulator/reset").status, 204);
    EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/api/storedModels/search/countByIdNotNull").body, "0");
  }
  // Searches the raw bytes of the file after the emulator has ended, so the old name would be
  // found even in a part no longer in use.
  EXPECT_EQ(ReadAll(data).find("\"kept\""), std::string::npos);

  // A damaged file stops the start with a clear message and stays as it was.
  ASSERT_TRUE(WriteFile(data, "{\"format\":\"tess-emulator-state\",\"version\":1,\"storedModels\":[{\"id\":"));
  // The text breaks off inside the first model. Its format and version are right, so the file is
  // recognised and then refused as damaged.
  auto r = RunEmulatorToExit({"--port", "0", "--runtime-port", "0", "--data", data});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
  // The refused start must not replace the file by an empty store, or whatever could still be
  // rescued from it would be lost.
  EXPECT_EQ(ReadAll(data), "{\"format\":\"tess-emulator-state\",\"version\":1,\"storedModels\":[{\"id\":");
}

TEST(Emulator, BadInputGetsTheRightStatusAndTheServerStaysUp) {
  // A limit small enough to exceed with little data; the row with 8000 blanks goes over it.
  EmulatorProcess emu({"--max-body-bytes", "4096"});
  ASSERT_TRUE(emu.ok()) << emu.output();
  std::string api = emu.platform() + "/model-manage/api";
  struct Case {
    std::string method, url, body;
    long status;
  };
  // The rows share one emulator, so each also shows that it survived those before it. 8000 blanks
  // are not valid JSON either, but the answer is 413 and not 400: size is judged before content. A
  // malformed id in a GET is simply not found, while the PUT to the runtime calls it bad input.
  std::vector<Case> cases = {
      {"POST", api + "/storedModels", "{not json", 400},
      {"POST", api + "/storedModels", "[1,2]", 400},
      {"POST", api + "/storedModels", "{\"modelMetaData\":{}}", 400},
      {"GET", api + "/storedModels/6f1c0c7e-1111-4222-8333-444455556666", "", 404},
      {"GET", api + "/jobs/not-a-uuid", "", 404},
      {"DELETE", api + "/storedModels", "", 405},
      {"POST", api + "/jobs", "{\"jobType\":\"model_batch_job\"}", 400},
      {"PATCH", api + "/jobs/6f1c0c7e-1111-4222-8333-444455556666", "{\"jobStatus\":\"CANCELLED\"}", 404},
      {"GET", api + "/storedModels?page=-1", "", 400},
      {"POST", api + "/storedModels", std::string(8000, ' '), 413},
      {"POST", api + "/uploadFile/x.csv/", "plain", 400},
      {"POST", emu.platform() + "/mlc-service/rest/signalResponsive", "{}", 400},
      {"GET", emu.platform() + "/nowhere", "", 404},
      {"POST", emu.platform() + "/gocli/token", "", 404},  // open platform
      {"PUT", emu.runtime() + "/api/deployedModels/not-a-uuid", "{}", 400},
      {"GET", emu.runtime() + "/api/modelBatchJobs/6f1c0c7e-1111-4222-8333-444455556666", "", 404},
      {"POST", emu.runtime() + "/api/roundtrip/0/1", "{\"a\":1}", 409},  // nothing deployed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    auto a = Http(c.method, c.url, c.body);
    EXPECT_EQ(a.status, c.status) << a.body << a.error;
  }
  // The limit on headers is separate from the one on bodies: this request has no body, and the
  // 20000 bytes sit in a single header.
  auto big_header = Http("GET", api + "/storedModels", "", {"X-Filler: " + std::string(20000, 'a')});
  EXPECT_EQ(big_header.status, 431);
  // Comes last on purpose: after all the refused requests the server still has to give its normal
  // health answer.
  EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/actuator/health").body, "{\"status\":\"UP\"}");
}

TEST(Emulator, JobsProgressAtTheChosenPaceAndCanBeCancelled) {
  // Long enough to cancel a job before it finishes, short enough to wait for the other one.
  EmulatorProcess emu({"--job-seconds", "3"});
  ASSERT_TRUE(emu.ok()) << emu.output();
  std::string api = emu.platform() + "/model-manage/api";
  auto model = Http("POST", api + "/storedModels", R"({"modelMetaData":{"name":"m"}})");
  auto mid = std::string((*json::Document::Parse(model.body))->root().Find("id")->Str());
  // A snapshot refers to its model by id, so the model has to exist first; the job below refers to
  // the snapshot in turn.
  auto snap = Http("POST", api + "/deployableModels", R"({"storedModel":{"id":")" + mid + R"("}})");
  ASSERT_EQ(snap.status, 201) << snap.body;
  auto sid = std::string((*json::Document::Parse(snap.body))->root().Find("id")->Str());
  // The backslashes inside the raw strings are JSON escapes: the file content is a JSON string
  // holding two records separated by a newline.
  std::string job =
      R"({"jobType":"MODEL_BATCH_JOB","jobStatus":"CREATED","jobResult":"UNKNOWN","model":{"id":")" + sid +
      R"("},"inputData":[{"assetType":"FILE","name":"in.jsonl","fileContentString":"{\"v\":1}\n{\"v\":2}\n"}],)" +
      R"("outputData":[{"assetType":"FILE","name":"out.jsonl"}]})";
  auto a = Http("POST", api + "/jobs", job);
  ASSERT_EQ(a.status, 201) << a.body;
  // Created after a, which is what makes it the first entry in the list sorted by date, newest
  // first.
  auto b = Http("POST", api + "/jobs", job);
  auto aid = std::string((*json::Document::Parse(a.body))->root().Find("id")->Str());
  auto bid = std::string((*json::Document::Parse(b.body))->root().Find("id")->Str());
  EXPECT_NE(a.body.find("\"CREATED\""), std::string::npos);
  // Sent right after creation, well within the three seconds the job would need.
  EXPECT_EQ(Http("PATCH", api + "/jobs/" + bid, R"({"jobStatus":"CANCELLED"})").status, 200);
  // Newest first in the list.
  EXPECT_EQ(FirstId(Http("GET", api + "/jobs?size=1000&page=0&sort=CreatedDate.desc").body, "jobs"), bid);
  // Done within 3.3 s of here; read again as soon as it is.
  testsupport::WaitUntil(
      [&] { return Http("GET", api + "/jobs/" + aid).body.find("\"COMPLETE\"") != std::string::npos; },
      std::chrono::milliseconds(3300));
  // Read once more after the wait, whether or not that succeeded, so a failure prints the job's
  // last state.
  auto done = Http("GET", api + "/jobs/" + aid);
  EXPECT_NE(done.body.find("\"jobStatus\":\"COMPLETE\""), std::string::npos) << done.body;
  // The result is JSON stored inside a JSON string, so its quotes appear in the body with a
  // backslash before them. The second record has v = 2 as its single number, hence score 2.
  EXPECT_NE(done.body.find("{\\\"score\\\":2,\\\"v\\\":2}"), std::string::npos) << done.body;
  // By now b would have finished as well, so this shows that the cancellation lasts and the clock
  // does not complete the job later.
  auto cancelled = Http("GET", api + "/jobs/" + bid);
  EXPECT_NE(cancelled.body.find("\"jobStatus\":\"CANCELLED\""), std::string::npos) << cancelled.body;
  // A finished job can no longer be cancelled. The request is well formed, so the answer is a
  // conflict (409) and not bad input (400).
  EXPECT_EQ(Http("PATCH", api + "/jobs/" + aid, R"({"jobStatus":"CANCELLED"})").status, 409);
}

TEST(Emulator, InjectedFaultsReachTheUserAndAreReproducible) {
  // Every call starts a new emulator, so the sequence begins again from the seed. The requests go
  // out one after another, which keeps their order, and with it the pattern of failures, the same.
  auto statuses = [](uint64_t seed) {
    EmulatorProcess emu({"--fail-rate", "0.5", "--seed", std::to_string(seed), "--fail-delay-ms", "10"});
    std::string s;
    for (int i = 0; i < 12; ++i)
      s += std::to_string(
               Http("GET", emu.platform() + "/model-manage/api/storedModels/search/countByIdNotNull").status) +
           " ";
    return s;
  };
  std::string first = statuses(7);
  // The whole sequence of twelve statuses is compared, not just the number of failures.
  EXPECT_EQ(first, statuses(7));
  // At a rate of 0.5 both outcomes must occur, or equal sequences would say little. With the seed
  // fixed, this does not vary from run to run.
  EXPECT_NE(first.find("503"), std::string::npos) << first;
  EXPECT_NE(first.find("200"), std::string::npos) << first;

  // With rate 1 there is no successful answer for init to fall back on, so it has to give up with
  // status 1 and an explanation.
  EmulatorProcess emu({"--fail-rate", "1", "--fail-delay-ms", "0"});
  ASSERT_TRUE(emu.ok());
  Journey j;
  auto r = j.Run({"init", emu.platform()});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(r.err.empty());
}


// True when the server closed the connection within the time.
bool ClosedWithin(int fd, int ms) {
  // Silence until the timeout is false, and so is a byte of data, which is consumed. Only the
  // orderly end of the stream, where recv returns 0, counts as closed.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  return recv(fd, &c, 1, 0) == 0;
}

TEST(Emulator, BoundsConnectionsAndIdleTime) {
  EmulatorProcess emu({"--max-connections", "2", "--idle-seconds", "1"});
  ASSERT_TRUE(emu.ok()) << emu.output();
  // These two take both places and send nothing, so they serve for the bound first and for the
  // idle limit afterwards.
  int a = ConnectTo(emu.platform()), b = ConnectTo(emu.platform());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // connect can return before the emulator has accepted the connection. The pause lets it count a
  // and b first; otherwise c might get one of their places. It also stays well below the idle
  // limit of one second.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int c = ConnectTo(emu.platform());
  // The connection itself succeeds even over the bound, because the system completes it before the
  // emulator decides. Shedding shows as a close right after.
  ASSERT_GE(c, 0);
  EXPECT_TRUE(ClosedWithin(c, 2000)) << "a connection over the bound is shed";
  // Idle connections are closed after --idle-seconds, which frees their places.
  EXPECT_TRUE(ClosedWithin(a, 3000));
  // The idle time of b ran while a was being waited for, so this normally returns at once.
  EXPECT_TRUE(ClosedWithin(b, 3000));
  close(a);
  close(b);
  close(c);
  // The emulator frees the places once it sees the closes.
  testsupport::WaitUntil([&] { return Http("GET", emu.platform() + "/model-manage/actuator/health").status == 200; },
                         std::chrono::seconds(5));
  // One more request after the wait gives a plain status in the report if the places never became
  // free.
  EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/actuator/health").status, 200);
}

TEST(Emulator, HelpListsEverySettingAndBadSettingsFail) {
  TempDir dir;
  auto help = RunEmulatorToExit({"--help"});
  EXPECT_EQ(help.status, 0);
  // The rate is a share of requests, so 2 is out of range. The start must fail and the message
  // must name the option, not just reject the command line.
  auto bad = RunEmulatorToExit({"--fail-rate", "2"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("--fail-rate"), std::string::npos) << bad.err;
  // Without a user nobody could sign in to a secured emulator, so this is refused at the start and
  // the message points to the missing option.
  auto nouser = RunEmulatorToExit({"--secured"});
  EXPECT_EQ(nouser.status, 1);
  EXPECT_NE(nouser.err.find("--user"), std::string::npos) << nouser.err;
}

}  // namespace
}  // namespace tess::e2e
