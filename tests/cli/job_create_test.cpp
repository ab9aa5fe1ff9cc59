// `tess job create` against a strict test server: the job each path posts, and its errors.
#include <chrono>
#include <csignal>
#include <filesystem>

#include "cli/job_fixture.h"

namespace tess::job_test {
namespace {

// Runs the job commands as a user would and checks the exit status, the output streams and the
// exact requests that reach the test server. A test first registers replies on `server_`, then
// runs the command, then reads back what was recorded; replies have to be in place before the run
// that needs them. Fixed IDs and JSON texts serve both as the platform's answers and as the
// expected content of the posted job, so a change to one of them moves both sides. `JobCreate`
// holds the shared setup, `DeployedBatch` adds deployments to it, and the last tests follow a job
// until it ends, is interrupted or runs out of time.
const std::string kSnapshot = Id(100);
const std::string kModel = Id(101);
const std::string kJob = Id(500);
constexpr const char* kDeployable = "/model-manage/api/deployableModels/";
constexpr const char* kDeployed = "/model-manage/api/deployedModels/";
constexpr const char* kUpload = "/model-manage/api/uploadFile/";

// The list is built around the `ref:` lookups. "dup.json" is the name of one asset and the
// filename of another, so it matches twice and is ambiguous. "a" is found by name and "ext.csv" by
// filename. The REST and SOURCE_CODE entries are there to be refused: `ref:rest1` and
// `ref:score.py` are reported as not found although the names exist.
const std::string kAssets =
    R"([{"assetType":"FILE","name":"a","filename":"data.csv"},)"
    R"({"assetType":"FILE","name":"dup.json"},{"assetType":"FILE","name":"x","filename":"dup.json"},)"
    R"({"assetType":"EXTERNAL_FILE","name":"ext","filename":"ext.csv","fileUrl":"s3://b/ext.csv"},)"
    R"({"assetType":"SQL","name":"query1","sqlStatement":"SELECT 1"},)"
    R"({"assetType":"REST","name":"rest1"},)"
    R"({"assetType":"SOURCE_CODE","name":"score.py","sourceCode":"x"}])";
// Posted jobs are compared with this text byte for byte, under both "model" and "ModelRawJson", so
// the command has to pass the snapshot on without reordering or reformatting it. The stored
// model's ID differs from the snapshot's, which lets the upload check tell which of the two was
// sent.
const std::string kSnapshotJson = R"({"id":")" + kSnapshot + R"(","group":"data","storedModel":{"id":")" + kModel +
                                  R"(","group":"data","modelMetaData":{"name":"m","type":"PYTHON3"},"modelAssets":)" +
                                  kAssets + R"(},"metaData":{"name":"snap"}})";
// Without input and output endpoints this engine counts as a batch engine in the deployment tests;
// one REST endpoint is enough there to have a deployment refused.
const std::string kEngine = R"({"engineType":"TESSARO_ENGINE","name":"eng","inputEndpoints":[],"outputEndpoints":[]})";

// New assets get random IDs: each "assetId" value becomes "*".
std::string MaskAssetIds(std::string text) {
  // Relies on each value being a UUID in its usual text form, which is 36 characters long.
  const std::string key = R"("assetId":")";
  // The step of `key.size()` goes from the start of the key to the "*" just written, so the next
  // search cannot find the same key again and the loop ends.
  for (size_t p = 0; (p = text.find(key, p)) != std::string::npos; p += key.size())
    text.replace(p + key.size(), 36, "*");
  return text;
}

// The created job: the posted job with an ID.
Reply Created(const RecordedRequest& r) { return Reply::Json(R"({"id":")" + kJob + "\"," + r.body.substr(1), 201); }
// The platform's asset for an uploaded file, named as the upload path says.
Reply Uploaded(const RecordedRequest& r) {
  // For "/model-manage/api/uploadFile/out.csv/" this leaves "out.csv/", and dropping the last
  // character takes off the closing slash. An upload path without that slash would lose a letter
  // of the name.
  std::string name = r.path.substr(std::string(kUpload).size());
  name.pop_back();
  return Reply::Json(R"({"assetType":"EXTERNAL_FILE","name":")" + name + R"(","filename":")" + name +
                     R"(","fileUrl":"s3://tessaro/)" + name + R"("})");
}

// Fixture for runs that start from a snapshot. The accessors read the requests recorded by the
// server, so they describe the latest POST and not a particular run.
class JobCreate : public CatalogueCli {
 protected:
  void SetUp() override {
    CatalogueCli::SetUp();
    // These 8 bytes are what the embedded asset must show later: "fileSize" 8, "fileContent" as
    // their Base64 form and "fileContentString" as plain text.
    ASSERT_TRUE(testsupport::WriteFile(home_.File("in.csv"), "a,b\n1,2\n"));
  }
  // Registers the health check, the snapshot and, unless `creates` is false, the reply to a new
  // job. Tests that expect no job pass false, so that no reply is set up for one.
  void Platform(bool creates = true) {
    Healthy();
    server_.On("GET", kDeployable + kSnapshot, Reply::Json(kSnapshotJson));
    if (creates) server_.On("POST", kJobs, Created);
  }
  // Uploads are POST requests too. If the latest POST was an upload, the job was not created after
  // it, and the empty string makes the checks on the job fail instead of reading the upload's body
  // as a job.
  std::string Posted() const { return Last("POST").target == kJobs ? Last("POST").body : ""; }
  void CheckUploadFields() const;
  // Gives the raw JSON text of the whole array, brackets included, so callers search it for
  // fragments or compare it as a string.
  std::string InputAsset() const { return Member(Posted(), "inputData"); }
  std::string OutputAsset() const { return Member(Posted(), "outputData"); }
};

// Pins the complete posted text, including member order and the defaults of a job without flags.
// The other tests check only keys and fragments, so this is where an extra or changed member
// inside an asset shows up.
TEST_F(JobCreate, EmbeddedInputAndOutputMakeTheWholeJob) {
  Platform();
  RunResult r = Run({"job", "create", "batchjob", kSnapshot, "in.csv", "out.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Job created. ID:  " + kJob + "\n");
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"GET " + std::string(kDeployable) + kSnapshot, "POST /model-manage/api/jobs"}));
  // The list from `Sent()` holds two requests while two health checks were counted as well, so
  // health checks must be asserted apart from it.
  EXPECT_EQ(HealthChecks(), 2u);
  // Both assets get random IDs, hence the masking. The output file does not exist yet: its format
  // comes out as JSON for "out.json", its size is 0 and its content null.
  EXPECT_EQ(
      MaskAssetIds(Posted()),
      R"({"model":)" + kSnapshotJson +
          R"(,"group":"data","jobType":"MODEL_BATCH_JOB","jobStatus":"CREATED","jobResult":"UNKNOWN",)"
          R"("enableInputSchemaChecking":false,"enableOutputSchemaChecking":false,)"
          R"("inputData":[{"assetId":"*","name":"in.csv","assetType":"FILE",)"
          R"("assetRole":"TEST_DATA","filename":"in.csv","fileFormat":"CSV","fileSize":8,"fileContent":"YSxiCjEsMgo=",)"
          R"("fileContentString":"a,b\n1,2\n"}],)"
          R"("outputData":[{"assetId":"*","assetType":"FILE","filename":"out.json",)"
          R"("fileFormat":"JSON","fileSize":0,"fileContent":null,"fileContentString":""}],)"
          R"("ModelRawJson":)" +
          kSnapshotJson + "}");

  // `Created` puts the ID first and echoes the posted body, so the printed job begins with that
  // ID. The echo carries the snapshot in "ModelRawJson", yet the printed job must end with null
  // there.
  RunResult json = Run({"job", "create", "batchjob", kSnapshot, "in.csv", "out.json", "--ojson"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with(R"({"id":")" + kJob + R"(","group":"data","jobType":"MODEL_BATCH_JOB")"))
      << json.out;
  EXPECT_TRUE(json.out.ends_with(R"("ModelRawJson":null})"
                                 "\n"))
      << json.out;
}

// Covers the forms an input or output can take: a reference to a stored asset, an external URL, a
// database, a local file, an uploaded file and no output.
TEST_F(JobCreate, EachInputAndOutputRule) {
  Platform();
  server_.On("GET", "/model-manage/api/engines/search/findDistinctByName?engineName=eng", Reply::Json(kEngine));
  server_.On("POST", std::string(kUpload) + "*", Uploaded);
  // "outputData" is left out of the common keys because an empty output argument drops the member
  // altogether. "ModelRawJson" is missing too, as `keys` appends it after the members that vary.
  const std::vector<std::string> base{"model",
                                      "group",
                                      "jobType",
                                      "jobStatus",
                                      "jobResult",
                                      "enableInputSchemaChecking",
                                      "enableOutputSchemaChecking",
                                      "inputData"};
  // Places the varying members between "inputData" and "ModelRawJson". For example,
  // `keys({"outputData", "targetEngine"})` ends in inputData, outputData, targetEngine,
  // ModelRawJson. The result is compared in order.
  auto keys = [&](std::vector<std::string> tail) {
    std::vector<std::string> k = base;
    k.insert(k.end(), tail.begin(), tail.end());
    k.push_back("ModelRawJson");
    return k;
  };
  // An empty `keys` marks a row whose command must fail; its other expectations are then not
  // looked at.
  struct Case {
    std::vector<std::string> args;  // after "job create"
    std::vector<std::string> keys;
    std::vector<std::string> in, out, job;  // fragments of the input asset, the output asset, the job
    std::vector<std::string> sent;          // requests besides the snapshot read and the job creation
  };
  const Case cases[] = {
      {{"testjob", kSnapshot, "ref:a", "ref:ext.csv", "--engine", "eng", "--schema-check", "--group-name", "ops"},
       keys({"outputData", "targetEngine"}),
       {R"("name":"a","assetType":"FILE")", R"("filename":"data.csv")"},
       {R"("name":"ext","assetType":"EXTERNAL_FILE")"},
       {R"("group":"ops")", R"("jobType":"MODEL_BATCH_TEST_JOB")",
        R"("enableInputSchemaChecking":true,"enableOutputSchemaChecking":true)", R"("targetEngine":{)",
        R"("name":"eng")"},
       {"GET /model-manage/api/engines/search/findDistinctByName?engineName=eng"}},
      {{"trainingjob", kSnapshot, "s3://bucket/dir/in.pkl", "mysql://db.example/x", "--input-region", "eu-west-1",
        "--input-secured", "--output-query", "INSERT ?", "--output-param", "id", "--output-param", "score",
        "--input-schema-check"},
       keys({"outputData"}),
       {R"("assetType":"EXTERNAL_FILE")", R"("host":"s3://bucket")", R"("region":"eu-west-1")", R"("secure":true)",
        R"("fileUrl":"s3://bucket/dir/in.pkl","filename":"in.pkl","fileFormat":"PKL")"},
       {R"("name":"output-sql-asset","assetType":"SQL")", R"("sqlStatement":"INSERT ?")",
        R"("parameters":{"id":{"index":0},"score":{"index":1}})"},
       {R"("jobType":"MODEL_BATCH_TRAINING_JOB")",
        R"("enableInputSchemaChecking":true,"enableOutputSchemaChecking":false)"},
       {}},
      {{"batchjob", kSnapshot, "mysql://h/db", "hdfs://nn:8020/out/o.csv", "--input-query", "SELECT ?", "--input-param",
        "a,b", "--input-param", "c"},
       keys({"outputData"}),
       {R"("name":"input-sql-asset","assetType":"SQL")",
        R"("parameters":{"param0":{"value":"a,b","index":0},"param1":{"value":"c","index":1}})"},
       {R"("assetType":"EXTERNAL_FILE")", R"("fileUrl":"hdfs://nn:8020/out/o.csv")", R"("host":"nn","port":8020)"},
       {},
       {}},
      {{"batchjob", kSnapshot, "hdfs://nn/data/in.csv", "out.csv", "--upload-output"},
       keys({"outputData"}),
       {R"("fileUrl":"hdfs://nn/data/in.csv")"},
       {R"("name":"out.csv","assetType":"EXTERNAL_FILE")", R"("fileUrl":"s3://tessaro/out.csv")"},
       {},
       {"POST /model-manage/api/uploadFile/out.csv/"}},
      {{"batchjob", kSnapshot, "in.csv", "", "--upload-input"},
       keys({}),
       {R"("fileUrl":"s3://tessaro/in.csv")"},
       {},
       {},
       {"POST /model-manage/api/uploadFile/in.csv/"}},
      {{"batchjob", kSnapshot, "ref:query1", "ref:dup.jsonref:other", "--external-output"}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.args[3]);
    // Without this, `Sent()` would still hold the requests of earlier rows and the exact
    // comparison below would fail.
    server_.ClearRequests();
    std::vector<std::string> args{"job", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    if (c.keys.empty()) {
      // "ref:" takes the name up to a further "ref:", and its ambiguity is an output error.
      EXPECT_EQ(r.status, 1);
      // The input `ref:query1` has to resolve for the command to get as far as the output, so this
      // message also shows that a SQL asset can be referred to.
      EXPECT_EQ(r.err,
                "Error: Error while loading output asset ref:dup.jsonref:other:\nMore than 1 asset found with the "
                "name: dup.json\n");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string posted = Posted();
    EXPECT_EQ(Keys(posted), c.keys) << posted;
    for (const auto& f : c.in) EXPECT_NE(InputAsset().find(f), std::string::npos) << f << "\n" << InputAsset();
    for (const auto& f : c.out) EXPECT_NE(OutputAsset().find(f), std::string::npos) << f << "\n" << OutputAsset();
    for (const auto& f : c.job) EXPECT_NE(posted.find(f), std::string::npos) << f;
    // The order is part of the check: the snapshot is read first, then come the engine lookup or
    // upload, and the job is posted last, when everything it contains is known.
    std::vector<std::string> sent{"GET " + std::string(kDeployable) + kSnapshot};
    sent.insert(sent.end(), c.sent.begin(), c.sent.end());
    sent.push_back("POST /model-manage/api/jobs");
    EXPECT_EQ(Sent(), sent);
    // Looks only at the last argument, so a row that should have its upload fields checked must
    // end with this flag and use in.csv, the file named in the path that is searched.
    if (c.args.back() == "--upload-input") CheckUploadFields();
  }
}

// Uploads belong to the snapshot's stored model and its group.
void JobCreate::CheckUploadFields() const {
  auto uploads = server_.RequestsTo("POST", "/model-manage/api/uploadFile/in.csv/");
  ASSERT_EQ(uploads.size(), 1u);
  auto parts = testsupport::ParseMultipart(uploads[0].body,
                                           *testsupport::MultipartBoundary(*uploads[0].Header("Content-Type")));
  ASSERT_TRUE(parts.has_value());
  std::map<std::string, std::string> fields;
  // The prefix keeps file parts apart from plain ones, so a "group" or "path" sent as a file would
  // not pass as a form field. A field that was not sent reads as an empty string and fails its
  // comparison.
  for (const auto& p : *parts) fields[p.name] = p.filename ? "<file>" + p.content : p.content;
  EXPECT_EQ(fields["group"], "data");
  // Despite its name, the field carries the ID of the stored model, not that of the snapshot and
  // not a file path.
  EXPECT_EQ(fields["path"], kModel);
}

// The limit is inclusive and decimal: 10000000 bytes are still embedded and one more byte is
// refused, although 10 MiB would be 10485760.
TEST_F(JobCreate, EmbeddingLimitIsTenMillionBytes) {
  Platform();
  server_.On("POST", std::string(kUpload) + "*", Uploaded);
  ASSERT_TRUE(testsupport::WriteFile(home_.File("exact.csv"), std::string(10000000, 'x')));
  ASSERT_TRUE(testsupport::WriteFile(home_.File("over.csv"), std::string(10000001, 'x')));
  RunResult exact = Run({"job", "create", "batchjob", kSnapshot, "exact.csv", ""});
  ASSERT_EQ(exact.status, 0) << exact.err;
  EXPECT_NE(
      InputAsset().find(
          R"("assetType":"FILE","assetRole":"TEST_DATA","filename":"exact.csv","fileFormat":"CSV","fileSize":10000000)"),
      std::string::npos);
  RunResult over = Run({"job", "create", "batchjob", kSnapshot, "over.csv", ""});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err,
            "Error: Input file size exceeds LocalFileAsset limit of 10MB. Please use --force or --upload-input flag to "
            "upload file to S3 bucket configured with Tessaro Center\n");
  // The same oversized file goes through with `-f`, which uploads it in place of embedding it.
  RunResult forced = Run({"job", "create", "batchjob", kSnapshot, "over.csv", "", "-f"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // The asset comes from the upload reply, which states no size, so "fileSize" is 0 although the
  // file has 10000001 bytes. Its ID is not random here, so the text can be compared without
  // masking.
  EXPECT_EQ(
      Member(Posted(), "inputData"),
      R"([{"assetId":"00000000-0000-0000-0000-000000000000","name":"over.csv","assetType":"EXTERNAL_FILE","fileUrl":"s3://tessaro/over.csv","filename":"over.csv","fileSize":0}])");
  EXPECT_EQ(server_.RequestsTo("POST", "/model-manage/api/uploadFile/over.csv/").size(), 1u);
}

// Each failure must come before the job is posted, and its message must match in full.
TEST_F(JobCreate, Errors) {
  Platform(false);
  server_.On("GET", "/model-manage/api/engines/search/findDistinctByName?engineName=nope", Reply::Status(404));
  // Failures while building an asset carry this prefix and the argument as typed. A missing query,
  // a missing local file and an unknown engine are reported without it.
  const std::string in = "Error: Error while loading input asset ";
  struct Case {
    std::vector<std::string> args;  // input, output, flags
    std::string err;
  };
  // `ref:Data.csv` fails although "data.csv" exists, so the lookup distinguishes upper and lower
  // case. The two database rows differ in the flag they name, `--input-query` or `--output-query`,
  // which tells the user which side lacks its query.
  const Case cases[] = {
      {{"ref:dup.json", "o.csv"}, in + "ref:dup.json:\nMore than 1 asset found with the name: dup.json\n"},
      {{"ref:score.py", "o.csv"}, in + "ref:score.py:\nno assets found with name: score.py\n"},
      {{"ref:rest1", "o.csv"}, in + "ref:rest1:\nno assets found with name: rest1\n"},
      {{"ref:Data.csv", "o.csv"}, in + "ref:Data.csv:\nno assets found with name: Data.csv\n"},
      {{"in.csv", "ref:nothing"},
       "Error: Error while loading output asset ref:nothing:\nno assets found with name: nothing\n"},
      {{"mysql://h/db", "o.csv"},
       "Error: Cannot add input as SQL asset. SQL query is required. Use --input-query to provide query\n"},
      {{"in.csv", "sqlserver://h/db"},
       "Error: Cannot add output as SQL asset. SQL query is required. Use --output-query to provide query\n"},
      {{"missing.csv", "o.csv"}, "Error: open " + home_.File("missing.csv") + ": no such file or directory\n"},
      {{"s3://u:pw@bucket/x.csv", "o.csv"},
       in + "s3://u:pw@bucket/x.csv:\nUnable to create external file asset:\ncannot store credentials with the url for "
            "ExternalFileAsset\n"},
      {{"in.csv", "o.csv", "--engine", "nope"}, "Error: Unable to complete request:\nRequested resource not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    server_.ClearRequests();
    std::vector<std::string> args{"job", "create", "batchjob", kSnapshot};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(server_.RequestsTo("POST", kJobs).empty());
  }

  // "snap-1" has 6 characters, the number given in the message.
  RunResult notUuid = Run({"job", "create", "batchjob", "snap-1", "in.csv", "o.csv"});
  EXPECT_EQ(notUuid.err, "Error: invalid UUID length: 6\n");
  RunResult count = Run({"job", "create", "testjob", kSnapshot, "in.csv"});
  // The first 45 characters are exactly the first line with its line break; whatever follows it is
  // left unchecked.
  EXPECT_EQ(count.err.substr(0, 45), "Error: Expected 3 arguments, but received 2.\n");

  // A snapshot without its stored model has nothing to refer to or upload for.
  const std::string bare = Id(102);
  // The reply has an ID and nothing else, so reading the snapshot succeeds and the failure comes
  // from the step that needs the stored model.
  server_.On("GET", kDeployable + bare, Reply::Json(R"({"id":")" + bare + R"("})"));
  RunResult ref = Run({"job", "create", "batchjob", bare, "ref:a", "o.csv"});
  EXPECT_EQ(ref.err, in + "ref:a:\nThe snapshot carries no stored model, so there are no assets to refer to\n");
  RunResult upload = Run({"job", "create", "batchjob", bare, "in.csv", "o.csv", "--upload-output"});
  EXPECT_EQ(
      upload.err,
      "Error: Error while loading output asset o.csv:\nThe snapshot carries no stored model to upload the file for\n");
  // Recorded requests were last cleared at the start of the loop's final row, so this covers that
  // row and the four runs after the loop.
  EXPECT_TRUE(server_.RequestsTo("POST", kJobs).empty());
}

// Fixture for jobs that start from a deployment and take the snapshot from inside it.
class DeployedBatch : public JobCreate {
 protected:
  // `id` is the path segment as it arrives, already encoded, such as "dep%201" for "dep 1". The
  // deployment's own ID in the reply is a different value, so the two cannot be mixed up
  // unnoticed. An empty `engine` or a false `snapshot` leaves that member out of the reply.
  void Deployment(const std::string& id, const std::string& state, const std::string& engine, bool snapshot = true) {
    std::string json = R"({"id":")" + Id(200) + R"(","state":")" + state + "\"";
    // The spaces around the colon lie outside the value, so the job must still carry exactly
    // `kSnapshotJson`.
    if (snapshot) json += R"(,"deployableModel" : )" + kSnapshotJson;
    if (!engine.empty()) json += R"(,"engine":)" + engine;
    server_.On("GET", kDeployed + id, Reply::Json(json + "}"));
  }
};

// Rows that break more than one rule show which check comes first, and the successful rows show
// how the job differs from one made from a snapshot.
TEST_F(DeployedBatch, ChecksInOrderThenTheJob) {
  Healthy();
  server_.On("POST", kJobs, Created);
  const std::string persistent =
      R"({"engineType":"TESSARO_ENGINE","inputEndpoints":[{"endpointType":"REST","name":"in"}],"outputEndpoints":[]})";
  Deployment("dep%201", "CREATED", kEngine);
  Deployment("rest", "DEPLOYED", persistent);
  Deployment("bare", "DEPLOYED", "", false);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err, type;
  };
  // The first row has too few arguments as well as both job flags, and the flag conflict is what
  // gets reported. "dep 1" is in state CREATED: it is refused with `--enforce-deployed` but
  // accepted without it. "rest" is DEPLOYED and fails for its REST endpoint alone. "bare" has
  // neither engine nor snapshot and still yields a job.
  const Case cases[] = {
      {{"x", "y", "--test-job", "--training-job"},
       1,
       "Error: --test-job and --training-job cannot be used together for the command\n",
       ""},
      {{"dep 1", "in.csv"}, 1, "Error: Expected 3 args, found 2\n", ""},
      {{"rest", "in.csv", "o.csv"}, 1, "Error: The deployment (deployedModel) provided is not batch deployment\n", ""},
      {{"dep 1", "in.csv", "o.csv", "--enforce-deployed"},
       1,
       "Error: The provided model is not in DEPLOYED state\n",
       ""},
      {{"dep 1", "ref:a", "o.csv", "--training-job", "--group-name", "ops"}, 0, "", "MODEL_BATCH_TRAINING_JOB"},
      {{"dep 1", "in.csv", "o.csv", "--test-job"}, 0, "", "MODEL_BATCH_TEST_JOB"},
      {{"bare", "in.csv", "o.csv", "--enforce-deployed", "--schema-check"}, 0, "", "MODEL_BATCH_JOB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    server_.ClearRequests();
    std::vector<std::string> args{"job", "create", "deployedbatch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
      EXPECT_TRUE(server_.RequestsTo("POST", kJobs).empty());
      continue;
    }
    const std::string posted = Posted();
    const bool training = c.type == "MODEL_BATCH_TRAINING_JOB";
    // There is no "group" here, not even for the row that passes `--group-name`, and no
    // "targetEngine" although the deployment of "dep 1" names an engine.
    std::vector<std::string> keys{
        "model",     "jobType",   "jobStatus", "jobResult", "enableInputSchemaChecking", "enableOutputSchemaChecking",
        "inputData", "outputData"};
    // Only training jobs carry this member, and it stands between the output and the raw model.
    if (training) keys.push_back("modelWritesOutput");
    keys.push_back("ModelRawJson");
    EXPECT_EQ(Keys(posted), keys) << posted;
    EXPECT_EQ(Member(posted, "jobType"), "\"" + c.type + "\"");
    // A deployment without a snapshot gives a job whose model is null in both places instead of an
    // error.
    const std::string model = c.args[0] == "bare" ? "null" : kSnapshotJson;
    EXPECT_TRUE(posted.starts_with(R"({"model":)" + model + ",")) << posted;
    EXPECT_TRUE(posted.ends_with(R"("ModelRawJson":)" + model + "}")) << posted;
    if (training) {
      EXPECT_NE(posted.find(R"("modelWritesOutput":true)"), std::string::npos);
    }
    // The deployment ID is sent as given, encoded as one path segment.
    if (c.args[0] == "dep 1") {
      EXPECT_EQ(Sent().front(), "GET " + std::string(kDeployed) + "dep%201");
    }
  }
}

// TESS_WAIT=1: today's output first, then the wait; the exit status tells how the job ended,
// and redirected output holds nothing more.
TEST_F(JobCreate, WaitingEndsWithTheJobsOutcome) {
  Platform();
  const std::string job = std::string(kJobs) + "/" + kJob;
  struct Case {
    const char* final_status;
    int exit_status;
  };
  // A failed and a cancelled job get exit statuses of their own, different from 1, which the
  // command uses for its own errors.
  const Case cases[] = {{"COMPLETE", 0}, {"ERROR", 2}, {"CANCELLED", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_status);
    // The two replies are used up in this order, so the first read finds the job unfinished and
    // the command has to ask again to see how it ended.
    server_.Once("GET", job, Reply::Json(JobJson(kJob, "WAITING")));
    server_.Once("GET", job, Reply::Json(JobJson(kJob, c.final_status)));
    RunResult r = RunWithEnv({"job", "create", "batchjob", kSnapshot, "in.csv", "out.json"}, {{"TESS_WAIT", "1"}});
    EXPECT_EQ(r.status, c.exit_status) << r.err;
    EXPECT_EQ(r.out, "Job created. ID:  " + kJob + "\n");
    EXPECT_EQ(r.err, "");
  }
  // Only exactly "1" waits.
  RunResult plain = RunWithEnv({"job", "create", "batchjob", kSnapshot, "in.csv", "out.json"}, {{"TESS_WAIT", "yes"}});
  EXPECT_EQ(plain.status, 0) << plain.err;
  // Three waiting runs with two reads each make 6. The run with "yes" adds none, and requests are
  // deliberately not cleared in this test so that the total shows it.
  EXPECT_EQ(server_.RequestsTo("GET", job).size(), 6u);
}

TEST_F(JobCreate, AnInterruptEndsTheWaitAndLeavesTheJobAlone) {
  Platform();
  // The job stays RUNNING however often it is read, so it cannot end the wait by finishing.
  server_.On("GET", std::string(kJobs) + "/" + kJob, Reply::Json(JobJson(kJob, "RUNNING")));
  RunOptions o;
  o.home = home_.path();
  o.cwd = home_.path();
  o.env["TESS_WAIT"] = "1";
  // Ties the interrupt to the text "Job created", so that it falls in the wait and not before the
  // job exists.
  o.signals = {{"Job created", SIGINT}};
  auto start = std::chrono::steady_clock::now();
  RunResult r = testsupport::RunTess({"job", "create", "batchjob", kSnapshot, "in.csv", "out.json"}, o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by that signal.
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "Job created. ID:  " + kJob + "\n");
  EXPECT_EQ(server_.RequestsTo("PATCH", std::string(kJobs) + "/" + kJob).size(), 0u);  // not cancelled
  // The interrupt may come before the first read of the job or after it; nothing else is sent.
  const std::string problems = server_.Verify();
  // Only requests without a registered reply count as a problem. Requiring an empty report would
  // be too strict, as the read of the job may not have happened yet.
  EXPECT_EQ(problems.find("never expected"), std::string::npos) << problems;
}

TEST_F(JobCreate, WaitingGivesUpAfterItsTimeLimit) {
  Healthy();
  const std::string job = std::string(kJobs) + "/" + kJob;
  server_.On("GET", job, Reply::Json(JobJson(kJob, "RUNNING")));
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunWithEnv({"job", "status", kJob, "--ojson"}, {{"TESS_WAIT", "1"}, {"TESS_WAIT_TIMEOUT", "2"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Running out of time has its own status, so a script can tell it from a job that failed (2) or
  // was cancelled (3).
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.out, "{\"Status\":\"RUNNING\"}\n");  // the job as last read
  EXPECT_EQ(r.err, "");

  // A time limit that is not a number of seconds is refused before any request.
  server_.ClearRequests();
  RunResult bad = RunWithEnv({"job", "status", kJob}, {{"TESS_WAIT", "1"}, {"TESS_WAIT_TIMEOUT", "soon"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: TESS_WAIT_TIMEOUT must be a positive whole number of seconds, not \"soon\"\n");
  // The value is checked up front, so not even the first read of the status goes out.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// On a terminal one line on standard error shows the status while waiting; it is erased,
// so the screen ends with today's output.
TEST_F(JobCreate, WaitingShowsItsStatusLineOnlyOnATerminal) {
  Healthy();
  const std::string job = std::string(kJobs) + "/" + kJob;
  server_.Once("GET", job, Reply::Json(JobJson(kJob, "RUNNING")));
  server_.Once("GET", job, Reply::Json(JobJson(kJob, "COMPLETE")));
  // The last argument runs the command on a terminal, where both streams end up in `r.out`; that
  // is why the status line is looked for there.
  RunResult r = RunWithEnv({"job", "status", kJob, "--ojson"}, {{"TESS_WAIT", "1"}}, true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Waiting for job " + kJob + ": RUNNING (0s)"), std::string::npos) << r.out;
  // "\r" returns to the start of the line and "\x1b[K" erases to its end, so the result replaces
  // the status line. The terminal turns the final "\n" into "\r\n".
  EXPECT_TRUE(r.out.ends_with("\r\x1b[K{\"Status\":\"COMPLETE\"}\r\n")) << r.out;
}

}  // namespace
}  // namespace tess::job_test
