// `tess asset add` and `tess asset ls` against a strict test server.
#include "cli/catalogue_fixture.h"

namespace tess::catalogue_test {
namespace {

// The whole request target, query included, so a change of page size or sort order in the client
// shows up as an unexpected request.
const std::string kByName =
    "/model-manage/api/storedModels/search/findAllByModelMetaDataName?modelName=m&size=1000&sort=lastModifiedDate,desc";
const std::string kModelPath = "/model-manage/api/storedModels/" + Id(1);

// Scripts the lookup of a model named "m" and reads back what the command stored. An added asset
// travels inside the full model that is PUT, so the tests inspect that request body.
class AssetCommands : public CatalogueCli {
 protected:
  // The extra text is pasted in as raw JSON after the model's assets, so it must start with a
  // comma, as in ,"group":"risk".
  void OneModel(const std::string& extra = "") {
    server_.On("GET", kByName,
               Reply::Json(TestServer::HalList("storedModels", {ModelJson(Id(1), "m", "PYTHON3", extra)})));
  }
  // The asset appended last to the model that was PUT.
  std::string PutAsset() const {
    std::string body = Last("PUT").body;
    // Relies on assetId being the first member of an asset and on the new asset being last in the
    // body. The result runs on to the end of the body, past the asset's own closing brace, and is
    // empty when nothing matches.
    size_t last = body.rfind(R"({"assetId")");
    return last == std::string::npos ? "" : body.substr(last);
  }
};

// Adds one asset per case to the same model and checks the kind, role and name chosen from the
// file's extension, the URL's scheme and the flags. It also checks that the printed ID is the
// stored one.
TEST_F(AssetCommands, KindChosenByTheFirstRuleThatApplies) {
  ASSERT_TRUE(testsupport::WriteFile(home_.File("extra.py"), "def f(): pass\n"));
  ASSERT_TRUE(testsupport::WriteFile(home_.File("data.json"), "{}"));
  // Exactly 10,000,000 bytes is still embedded as a FILE; the next test uses one byte more and is
  // refused.
  ASSERT_TRUE(testsupport::WriteFile(home_.File("exact.bin"), std::string(10000000, 'x')));
  Healthy();
  OneModel(R"(,"group":"risk")");
  // Echoes the model back as the saved record, so the reply holds the asset just appended.
  server_.On("PUT", kModelPath, [](const RecordedRequest& r) { return Reply::Json(r.body); });
  server_.On("POST", "/model-manage/api/uploadFile/*", [](const RecordedRequest& r) {
    std::string name = r.path.substr(std::string("/model-manage/api/uploadFile/").size());
    // Drops the slash that ends the upload path: "data.json/" becomes "data.json".
    name.pop_back();
    // The ID is fixed so that the upload case can recognise it in the PUT, and the extra member
    // shows that unfamiliar fields in the reply are tolerated.
    return Reply::Json(R"({"assetId":")" + Id(500) + R"(","assetType":"EXTERNAL_FILE","name":")" + name +
                       R"(","fileUrl":"s3://platform/)" + name + R"(","unknownMember":1})");
  });
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> parts;  // in the appended asset's JSON
  };
  // The name flag counts for an external file but not for a local one, and MODEL_SOURCE wins when
  // two role flags are given. Query parameters become param0 and param1 with values, and "b,c" is
  // not split at its comma; with --output-sql the given text is the parameter's name and there is
  // no value.
  const Case cases[] = {
      {{"extra.py", "--name", "ignored"},
       {R"("assetType":"SOURCE_CODE")", R"("name":"extra.py")", R"("assetRole":"MODEL_SOURCE")"}},
      {{"s3://bucket/dir/data.csv", "--name", "custom", "--region", "eu"},
       {R"("assetType":"EXTERNAL_FILE")", R"("name":"custom")", R"("region":"eu")",
        R"("fileUrl":"s3://bucket/dir/data.csv")"}},
      {{"ftp://host/x.csv", "--external"}, {R"("assetType":"EXTERNAL_FILE")", R"("host":"ftp://host")"}},
      {{"mysql://db/sales", "--query", "select ?", "--param", "a", "--param", "b,c", "--test-data"},
       {R"("assetType":"SQL")", R"("assetRole":"TEST_DATA")",
        R"("parameters":{"param0":{"value":"a","index":0},"param1":{"value":"b,c","index":1}})"}},
      {{"mysql://db/sales", "--query", "insert", "--param", "a", "--output-sql"},
       {R"("parameters":{"a":{"index":0}})"}},
      {{"hdfs://nn:8020/d/in.csv"}, {R"("repositoryType":"HDFS_REPOSITORY")", R"("port":8020)"}},
      {{"data.json", "--name", "ignored", "--training-data", "--model-source"},
       {R"("assetType":"FILE")", R"("name":"data.json")", R"("assetRole":"MODEL_SOURCE")"}},
      {{"exact.bin"}, {R"("assetType":"FILE")", R"("fileSize":10000000)"}},
      {{"data.json", "--upload"}, {R"("assetId":")" + Id(500), R"("fileUrl":"s3://platform/data.json")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    // Forgets the previous case, so that the last PUT and the first and last requests below belong
    // to this one.
    server_.ClearRequests();
    std::vector<std::string> args{"asset", "add", "m"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string appended = PutAsset();
    for (const auto& p : c.parts) EXPECT_NE(appended.find(p), std::string::npos) << p << "\n" << appended;
    // The opening {"assetId":" takes 12 characters and the ID that follows takes 36.
    std::string id = appended.substr(12, 36);
    EXPECT_EQ(r.out, "Asset successfully added:  " + id + "\n");
    // The lookup by name must come first and the PUT last; the upload case sends its POST between
    // them.
    EXPECT_EQ(Sent().front(), "GET " + kByName);
    EXPECT_EQ(Sent().back(), "PUT " + kModelPath);
  }
  // The upload carried the model's group and ID.
  auto uploads = server_.RequestsTo("POST", "/model-manage/api/uploadFile/data.json/");
  // The requests still held are those of the last case, which is the one that uploads data.json.
  ASSERT_EQ(uploads.size(), 1u);
  auto parts = testsupport::ParseMultipart(uploads[0].body,
                                           *testsupport::MultipartBoundary(*uploads[0].Header("Content-Type")));
  ASSERT_TRUE(parts);
  // The size is asserted first because the parts are then read by position: file, group, path.
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].content, "{}");
  EXPECT_EQ((*parts)[1].name, "group");
  EXPECT_EQ((*parts)[1].content, "risk");
  EXPECT_EQ((*parts)[2].name, "path");
  EXPECT_EQ((*parts)[2].content, Id(1));
}

// Checks that an oversized file is refused unless forced into an upload, then the JSON and verbose
// forms of the output.
TEST_F(AssetCommands, SizeLimitForceAndOutputForms) {
  ASSERT_TRUE(testsupport::WriteFile(home_.File("big.bin"), std::string(10000001, 'x')));
  Healthy();
  OneModel();
  server_.On("PUT", kModelPath, [](const RecordedRequest& r) { return Reply::Json(r.body); });
  server_.On("POST", "/model-manage/api/uploadFile/big.bin/", [](const RecordedRequest& r) {
    // The body holds the file plus the multipart framing, so a complete upload has at least
    // 10,000,001 bytes. A shorter one gets an empty object, and the check of Id(600) then fails.
    return Reply::Json(r.body_size >= 10000001 ? R"({"assetType":"EXTERNAL_FILE","assetId":")" + Id(600) + R"("})"
                                               : "{}");
  });
  RunResult over = Run({"asset", "add", "m", "big.bin"});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err,
            "Error: Unable load the asset:\nLocal file big.bin is larger than 10 MB, the limit of embedded "
            "file assets. Use --force or --upload to store it in the S3 bucket of Tessaro Center instead\n");
  // The refusal must come before the model is changed.
  EXPECT_TRUE(server_.RequestsTo("PUT", kModelPath).empty());

  RunResult forced = Run({"asset", "add", "m", "big.bin", "-f", "--ojson", "-V"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // The reply above puts assetType first, so assetId in front shows that the JSON is written anew
  // and not passed through.
  EXPECT_TRUE(forced.out.starts_with(R"({"assetId":")" + Id(600) + R"(","assetType":"EXTERNAL_FILE")")) << forced.out;
  // The first line break is also the last character: with --ojson, the progress lines of -V stay
  // out of the output.
  EXPECT_EQ(forced.out.find('\n'), forced.out.size() - 1);

  RunResult verbose = Run({"asset", "add", "m", "s3://b/f.csv", "-V"});
  EXPECT_TRUE(
      verbose.out.starts_with("Loading Model by name: m\nAdding asset as external file asset\n"
                              "Asset successfully loaded\nAdding asset to the model\nAsset successfully added:  "))
      << verbose.out;
}

TEST_F(AssetCommands, Errors) {
  Healthy();
  // Two records share the name "d", which makes a lookup by that name ambiguous.
  const std::string two = TestServer::HalList("storedModels", {ModelJson(Id(1), "d"), ModelJson(Id(2), "d")});
  server_.On("GET",
             "/model-manage/api/storedModels/search/"
             "findAllByModelMetaDataName?modelName=d&size=1000&sort=lastModifiedDate,desc",
             Reply::Json(two));
  OneModel();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The files named here do not exist in the home directory. The ambiguous name is reported ahead
  // of the missing x.csv, so the model is looked up first. The last case ends in .py, and that
  // rule beats the s3 scheme: the URL is opened as a local path and fails.
  const Case cases[] = {
      {{"asset", "add", "d", "x.csv"},
       "Error: Multiple models found with the name: d. Please use model id to add the asset\n"},
      {{"asset", "ls", "d"},
       "Error: Multiple Models found with same name d , please specify model by ID (use tess model ls)\n"},
      {{"asset", "add", "m", "mysql://db/x"},
       "Error: Cannot add SQL asset. SQL query is required. Use --query to provide query\n"},
      {{"asset", "add", "m", "x.csv", "--sql"},
       "Error: Cannot add SQL asset. SQL query is required. Use --query to provide query\n"},
      {{"asset", "add", "m", "s3://u:p@b/f.csv"},
       "Error: Unable load the asset:\nUnable to create external file asset:\ncannot store credentials with the url "
       "for "
       "ExternalFileAsset\n"},
      {{"asset", "add", "m", "missing.csv"}, "Error: Unable load the asset:\n"},
      {{"asset", "add", "m", "s3://b/x.py"}, "Error: Unable load the asset:\nopen "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    // Compares the start alone, since some cases give just the fixed opening of a longer message.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  // Covers the whole loop: none of the failures may have saved a model.
  EXPECT_TRUE(server_.RequestsTo("PUT", kModelPath).empty());

  // An upload whose file cannot be opened ends the process with a dated log line.
  RunResult upload = RunAsProcess({"asset", "add", "m", "missing.bin", "--upload"});
  EXPECT_EQ(upload.status, 1);
  // Searches inside the text because the date before it changes from run to run.
  EXPECT_NE(upload.err.find(" open missing.bin: no such file or directory\n"), std::string::npos) << upload.err;
  EXPECT_EQ(upload.out, "");
}

// Lists assets as a table and as JSON for a model with two assets, one without the member and one
// with an empty list.
TEST_F(AssetCommands, List) {
  Healthy();
  const std::string assets = R"(,"modelAssets":[{"assetId":")" + Id(11) +
                             R"(","name":"in.csv","assetType":"EXTERNAL_FILE","fileUrl":"s3://b/in.csv"},)"
                             R"({"assetId":")" +
                             Id(12) + R"(","name":"q","assetType":"SQL","sqlStatement":"select 1"}])";
  std::string model = R"({"id":")" + Id(1) + R"(","modelMetaData":{"name":"m"})" + assets + "}";
  server_.On("GET", kModelPath, Reply::Json(model));
  // This model has no modelAssets member at all, unlike Id(3), whose list is present but empty;
  // the JSON output keeps them apart as null and [].
  server_.On("GET", "/model-manage/api/storedModels/" + Id(2), Reply::Json(R"({"id":")" + Id(2) + R"("})"));
  server_.On("GET", "/model-manage/api/storedModels/" + Id(3),
             Reply::Json(R"({"id":")" + Id(3) + R"(","modelAssets":[]})"));
  RunResult table = Run({"asset", "ls", Id(1)});
  ASSERT_EQ(table.status, 0) << table.err;
  // Cells are padded to the widest entry of their column, heading included, and the SQL asset,
  // which has no fileUrl, shows N/A.
  EXPECT_EQ(table.out,
            "Total assets:  2\n"
            "  ASSET_ID                             \t ASSET_TYPE    \t ASSET_NAME \t EXTERNAL_ASSET_URL  \n"
            "  " +
                Id(11) +
                " \t EXTERNAL_FILE \t in.csv     \t s3://b/in.csv       \n"
                "  " +
                Id(12) + " \t SQL           \t q          \t N/A                 \n");
  RunResult json = Run({"asset", "ls", Id(1), "--ojson"});
  EXPECT_TRUE(json.out.starts_with(R"([{"assetId":")" + Id(11))) << json.out;
  EXPECT_EQ(Run({"asset", "ls", Id(2), "--ojson"}).out, "null\n");
  EXPECT_EQ(Run({"asset", "ls", Id(3), "--ojson"}).out, "[]\n");
  // With no assets the table heading is left out as well.
  EXPECT_EQ(Run({"asset", "ls", Id(3)}).out, "Total assets:  0\n");
}

}  // namespace
}  // namespace tess::catalogue_test
