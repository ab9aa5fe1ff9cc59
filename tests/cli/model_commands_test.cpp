// `tess model add` and `tess model ls` against a strict test server.
#include <unistd.h>

#include <filesystem>

#include "cli/catalogue_fixture.h"

namespace tess::catalogue_test {
namespace {

constexpr const char* kStoredModels = "/model-manage/api/storedModels";

// Answers a model POST with the posted model.
Reply Echo(const RecordedRequest& r) { return Reply::Json(r.body, 201); }

// Puts a valid model source and a schema into home_ before each test, so that a case expecting an
// error fails because of the one argument it gets wrong.
class ModelAdd : public CatalogueCli {
 protected:
  void SetUp() override {
    CatalogueCli::SetUp();
    ASSERT_TRUE(testsupport::WriteFile(home_.File("score.py"), "# modelop.score\ndef action(x):\n    pass\n"));
    ASSERT_TRUE(testsupport::WriteFile(home_.File("in.avsc"), R"({"type":"record","name":"in","fields":[]})"));
  }
};

TEST_F(ModelAdd, SavesTheModelAndPrintsItsId) {
  Healthy();
  OpenPlatform();
  // The platform only echoes the model, so the ID printed at the end is one that tess put into the
  // request itself.
  server_.On("POST", kStoredModels, Echo);
  RunResult r = Run({"model", "add", "m1", "score.py", "--score", "main", "--schema-in", "in.avsc",
                     "--schema-check-off", "--training", "train"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The health check is not among these requests; it is counted separately on the next line.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"POST /gocli/token", "POST /model-manage/api/storedModels"}));
  EXPECT_EQ(HealthChecks(), 1u);
  const std::string body = Last("POST").body;
  // The single flag --schema-check-off must turn off the checking of both schemas, although only
  // an input schema is given here.
  for (const char* part :
       {R"("name":"m1")", R"("type":"PYTHON3")", R"("primaryModelSource":true)", R"("scoreFunction":"main")",
        R"("trainingFunction":"train")", R"("sourceCodeFilePath":"score.py")", R"("enableInputSchemaChecking":false)",
        R"("enableOutputSchemaChecking":false)", R"("name":"in.avsc")"})
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
  // The marker "id":" is 6 characters long and a UUID in text form is 36. The first match in the
  // body has to be the model's own ID.
  auto id = body.substr(body.find(R"("id":")") + 6, 36);
  EXPECT_EQ(r.out, "Model added, ID:  " + id + "\n");
}

TEST_F(ModelAdd, OutputForms) {
  Healthy();
  OpenPlatform();
  // Unlike Echo, this answers with a fixed ID, so the output shows that tess prints the model the
  // platform returned and not the one it sent.
  server_.On("POST", kStoredModels, [](const RecordedRequest&) { return Reply::Json(ModelJson(Id(1), "m1"), 201); });
  RunResult json = Run({"model", "add", "m1", "score.py", "--ojson"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with(R"({"id":")" + Id(1) + R"(","modelMetaData")")) << json.out;

  // Verbose wins over --ojson; the model is read again by ID.
  server_.On("GET", std::string(kStoredModels) + "/" + Id(1), Reply::Json(ModelJson(Id(1), "fetched")));
  // The POST answer names the model m1 and the GET answer names it fetched, so finding "fetched"
  // in the output proves the second read.
  RunResult verbose = Run({"model", "add", "m1", "score.py", "-V", "--ojson"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  // The 40 characters are 15 for the first line with its break, 17 for the label and 8 for the
  // start of the ID.
  EXPECT_EQ(verbose.out.substr(0, 40), "Model created:\nStored Model ID: " + Id(1).substr(0, 8));
  EXPECT_NE(verbose.out.find("fetched"), std::string::npos) << verbose.out;
}

TEST_F(ModelAdd, InputErrorsStopBeforeAnythingIsSent) {
  ASSERT_TRUE(testsupport::WriteFile(home_.File("model.txt"), "x"));
  const std::string types =
      "PYTHON,PYTHON3,R,PFA/JSON,C,CPP,CC,JUPYTER,PFA/YAML,PFA/PPFA,JAVA,OCTAVE,DMN,CMMN,SAGEMAKER,PYSPARK";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The file noext does not exist, yet its error is about the type: the type is judged from the
  // name before the file is opened. missing.py has a known extension and so gets as far as the
  // open. An empty error text means that only the file's name is looked for in the message.
  const Case cases[] = {
      {{"model", "add", "m", "model.txt"}, "Error: Model type unknown! Supported model Types:\n" + types + "\n"},
      {{"model", "add", "m", "noext"}, "Error: Model type unknown! Supported model Types:\n" + types + "\n"},
      {{"model", "add", "m", "missing.py"},
       "Error: open " + home_.File("missing.py") + ": no such file or directory\n"},
      {{"model", "add", "m", "score.py", "-i", "none.avsc"}, ""},
      {{"model", "add", "m", "score.py", "--asset-dir", "nodir"},
       "Error: Asset directory nodir is not a readable directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, c.error);
    } else {
      EXPECT_NE(r.err.find("none.avsc"), std::string::npos) << r.err;
    }
  }
  // This counts every request, health checks included, so bad local input is found before the
  // platform is contacted at all.
  EXPECT_EQ(server_.RequestCount(), 0u);

  // Permission bits do not stop root, so the locked directory would be readable and the expected
  // error would not appear.
  if (::geteuid() != 0) {  // root reads every directory
    std::filesystem::create_directories(home_.File("locked"));
    std::filesystem::permissions(home_.File("locked"), std::filesystem::perms::none);
    RunResult locked = Run({"model", "add", "m", "score.py", "--asset-dir", "locked"});
    // Access is given back right after the run, so that the directory can be opened again when
    // home_ is cleaned up.
    std::filesystem::permissions(home_.File("locked"), std::filesystem::perms::owner_all);
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, "Error: Asset directory locked is not a readable directory: open " + home_.File("locked") +
                              ": permission denied\n");
  }
}

// Covers the four ways a file in the asset directory can be treated: ignored as hidden, skipped
// because it is the primary source, added as an asset, or refused for its size.
TEST_F(ModelAdd, AssetDirectoryWalk) {
  namespace fs = std::filesystem;
  const std::string dir = home_.File("assets");
  fs::create_directories(dir + "/.git");
  fs::create_directories(dir + "/lib");
  fs::create_directories(dir + "/sub");
  ASSERT_TRUE(testsupport::WriteFile(dir + "/.git/config", "x"));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/.hidden", "x"));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/sub/.env", "A=1"));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/lib/util.py", "x = 1"));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/weights.pkl", "w"));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/score.py", "# modelop.score\ndef s(x): pass\n"));
  Healthy();
  OpenPlatform();
  server_.On("POST", kStoredModels, Echo);
  // The source is named by a path inside the asset directory. The walk must recognise it as the
  // same file, or the model would carry its source twice.
  RunResult r = Run({"model", "add", "m", "assets/score.py", "--asset-dir", "assets"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Skipped files are reported before any asset is added, and assets follow in path order, not in
  // the order they were written. Only the first hidden file gets a line, so .hidden is dropped
  // without one. The text is cut at "Model added" because the ID after it differs from run to run.
  EXPECT_EQ(r.out.substr(0, r.out.find("Model added")), "Ignoring (all subsequent) hidden files:  " + dir +
                                                            "/.git/config\n"
                                                            "Skipping duplicate file:  " +
                                                            dir +
                                                            "/score.py\n"
                                                            " - adding asset: lib/util.py\n"
                                                            " - adding asset: sub/.env\n"
                                                            " - adding asset: weights.pkl\n");
  const std::string body = Last("POST").body;
  EXPECT_NE(body.find(R"("filename":"lib/util.py")"), std::string::npos) << body;
  // A leading dot hides a file only at the top of the asset directory or below a hidden directory
  // there: sub/.env is sent, while .hidden and .git/config are not.
  EXPECT_NE(body.find(R"("filename":"sub/.env")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("filename":"weights.pkl")"), std::string::npos) << body;
  EXPECT_EQ(body.find(".hidden"), std::string::npos);
  EXPECT_EQ(body.find("config"), std::string::npos);

  // A file over the limit stops the command with an error and nothing is saved.
  ASSERT_TRUE(testsupport::WriteFile(dir + "/big.bin", std::string(10000001, 'x')));
  // Forgets the POST of the first run, which would otherwise be found by the check that nothing
  // was saved.
  server_.ClearRequests();
  RunResult big = Run({"model", "add", "m", "assets/score.py", "--asset-dir", "assets"});
  EXPECT_EQ(big.status, 1);
  // The file holds 10000001 bytes, one more than the 10000000 that the message calls 10 MB.
  EXPECT_EQ(big.err, "Error: Local file " + dir +
                         "/big.bin can't be loaded as LocalFileAsset because size is larger than 10 MB.\n");
  EXPECT_TRUE(server_.RequestsTo("POST", kStoredModels).empty());
}

// On a secured platform a model must belong to one of the user's groups. The group comes from the
// only one the user has, from --group, or from a menu read on standard input.
TEST_F(ModelAdd, GroupOnASecuredPlatform) {
  Connect(true);
  Healthy();
  server_.On("POST", "/gocli/token", Reply::Status(401));
  server_.On("POST", kStoredModels, Echo);
  // Sets the groups that the platform reports for the user; called again before each run.
  auto user = [&](const std::string& groups) {
    server_.On("GET", "/model-manage/api/userInfo",
               Reply::Json(R"({"name":"alice","userId":"u1","groups":[)" + groups + "]}"));
  };
  struct Case {
    std::string groups, flag, input;
    int status;
    std::string group;   // expected in the body
    std::string output;  // expected start of the output
  };
  const std::string menu = "Please select the group number for the model\n";
  // A single group is taken even when --group names another. With several, the flag matches
  // without regard to case and the platform's spelling is sent, so RISK becomes Risk. In the menu
  // 0, 4 and x are refused and 2 picks Risk, since the three groups are numbered from 1. An answer
  // of 9 followed by the end of the input fails, and so does a user without groups.
  const Case cases[] = {
      {R"("Data")", "other", "", 0, "Data", "Model added"},
      {R"("Data","Risk","Ops")", "RISK", "", 0, "Risk", "Model added"},
      {R"("Data","Risk","Ops")", "", "0\n4\nx\n2\n", 0, "Risk", menu},
      {R"("Data","Risk","Ops")", "", "9\n", 1, "", menu},
      {"", "", "", 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups + " / " + c.input);
    user(c.groups);
    server_.ClearRequests();
    std::vector<std::string> args{"model", "add", "m", "score.py"};
    if (!c.flag.empty()) args.insert(args.end(), {"--group", c.flag});
    RunResult r = Run(args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty expected output compares an empty prefix and so passes whatever was printed.
    EXPECT_EQ(r.out.substr(0, c.output.size()), c.output);
    // The very first request must already carry the token from the settings.
    EXPECT_EQ(server_.Requests().front().Header("Authorization"), "Bearer tok");
    if (c.status == 0) {
      EXPECT_NE(Last("POST").body.find(R"("group":")" + c.group + "\""), std::string::npos) << Last("POST").body;
    } else {
      // Without a group nothing may be saved.
      EXPECT_TRUE(server_.RequestsTo("POST", kStoredModels).empty());
    }
    // Only the case with several answers is longer than 2 characters; "9\n" is exactly 2. Its
    // three refused answers give three messages, the first on the same line as the prompt.
    if (c.input.size() > 2) {
      EXPECT_NE(r.out.find(" 2 -> Risk "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Group: Invalid input. Please provide correct group number\n"
                           "Invalid input. Please provide correct group number\n"
                           "Invalid input. Please provide correct group number\n\nModel added"),
                std::string::npos)
          << r.out;
    }
  }
}

// Makes models numbered from `from` up to but not including from + count, with ID and name sharing
// the number: PageOf(2000, 500) ends with model2499.
std::vector<std::string> PageOf(int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) out.push_back(ModelJson(Id(i), "model" + std::to_string(i)));
  return out;
}


class ModelLs : public CatalogueCli {};

TEST_F(ModelLs, PagesUntilAnEmptyPageOneBlockPerPage) {
  Healthy();
  server_.Once("GET", std::string(kStoredModels) + "/search/countByIdNotNull", Reply::Json("2500"));
  // The pages hold 1000, 1000 and 500 models. The short third page does not end the listing; only
  // an empty page does, so a fourth one, page=3, is asked for.
  server_.OncePaged(kStoredModels, "size=1000&sort=modelMetaData.name", "storedModels",
                    {PageOf(0, 1000), PageOf(1000, 1000), PageOf(2000, 500)});
  RunResult r = Run({"model", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 21), "Total Models :  2500\n");
  size_t lines = 0, headings = 0;
  for (size_t p = 0; (p = r.out.find('\n', p)) != std::string::npos; ++p) ++lines;
  for (size_t p = 0; (p = r.out.find(" ID ", p)) != std::string::npos; ++p) ++headings;
  // One line for the total, one for the headings and 2500 rows.
  EXPECT_EQ(lines, 1u + 1u + 2500u);
  // The headings are printed once, although three pages hold models.
  EXPECT_EQ(headings, 1u);
  EXPECT_NE(r.out.find(Id(2499) + "  model2499  PYTHON3  score.py"), std::string::npos);
  // One count and four pages make five requests, and each is preceded by a health check of its
  // own.
  EXPECT_EQ(Sent().size(), 5u);
  EXPECT_EQ(Sent().back(), "GET /model-manage/api/storedModels?page=3&size=1000&sort=modelMetaData.name");
  EXPECT_EQ(HealthChecks(), 5u);
}

TEST_F(ModelLs, AnswerThatIsNotAPageOfModels) {
  Healthy();
  server_.Once("GET", std::string(kStoredModels) + "/search/countByIdNotNull", Reply::Json("2"));
  server_.Once("GET", std::string(kStoredModels) + "?page=0&size=1000&sort=modelMetaData.name",
               Reply::Json(TestServer::HalList("storedModels", {ModelJson(Id(1), "ok"), R"({"id":5})"})));
  // The page's first model is sound and the second has a number for its ID. The page is rejected
  // as a whole: only the total, printed before the page was read, reaches standard output.
  RunResult r = Run({"model", "ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Total Models :  2\n");
  EXPECT_EQ(r.err,
            "Error: Unable to read storedModels from the answer:\njson: cannot unmarshal number 5 into field \"id\" "
            "of type UUID\n");
  // No page is set up for this run: a count that cannot be read ends the command before the first
  // page is requested.
  server_.Once("GET", std::string(kStoredModels) + "/search/countByIdNotNull", Reply::Json(R"({"count":2})"));
  RunResult count = Run({"model", "ls"});
  EXPECT_EQ(count.err,
            "Error: Unable to read the model count from the answer:\njson: cannot unmarshal object into value "
            "of type int64\n");
}

// The table reads each model's ID, name, type and source-code assets: a damaged member it
// does not show (a schema, another asset's size, a source asset's code) lists; one it shows, or an asset type that
// is not text, fails; the JSON form reads everything and fails on either.
TEST_F(ModelLs, TableReadsOnlyWhatItShows) {
  Healthy();
  const std::string page = "?page=0&size=1000&sort=modelMetaData.name";
  // Damaged here are the schema and the size of the FILE asset, neither of which the table shows.
  // Member names are matched without regard to case, so Name and AssetType count. Of the two
  // source assets, main.py is shown because a.py is not marked as primary.
  const std::string unshown = R"({"id":")" + Id(1) +
                              R"(","modelMetaData":{"Name":"one","type":"R","inputSchema":5},"modelAssets":[)"
                              R"({"assetType":"FILE","fileSize":"big"},{"AssetType":"SOURCE_CODE","name":"a.py",)"
                              R"("primaryModelSource":false},{"assetType":"SOURCE_CODE","name":"main.py",)"
                              R"("primaryModelSource":true}]})";
  struct Case {
    std::string model;
    bool table_ok;
    std::string table;  // a row, or the error's last line
  };
  // In the second case modelMetaData appears twice and the last one replaces the first completely:
  // the name becomes again and the type column is empty. The failing cases damage the name, an
  // asset's type and the primary mark, all of which are needed to build a row.
  const Case cases[] = {
      {unshown, true, "  " + Id(1) + "  one   R     main.py                   \n"},
      {ModelJson(Id(2), "two", "PYTHON3", R"(,"modelMetaData":{"name":"again"})"), true,
       "  " + Id(2) + "  again        score.py                  \n"},
      {R"({"id":")" + Id(6) +
           R"(","modelMetaData":{"name":"six"},"modelAssets":[{"assetType":"SOURCE_CODE",)"
           R"("name":"s.py","primaryModelSource":true,"sourceCode":5,"assetRole":[]}]})",
       true, "  " + Id(6) + "  six         s.py                      \n"},
      {R"({"id":")" + Id(3) + R"(","modelMetaData":{"name":3}})", false, "json: cannot unmarshal number"},
      {R"({"id":")" + Id(4) + R"(","modelAssets":[{"assetType":7}]})", false, "json: cannot unmarshal number"},
      {R"({"id":")" + Id(5) + R"(","modelAssets":[{"assetType":"SOURCE_CODE","primaryModelSource":"yes"}]})", false,
       "json: cannot unmarshal string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    server_.Once("GET", std::string(kStoredModels) + "/search/countByIdNotNull", Reply::Json("1"));
    server_.Once("GET", std::string(kStoredModels) + page, Reply::Json(TestServer::HalList("storedModels", {c.model})));
    // A page that cannot be read ends the listing, so the empty page after it is requested only
    // when the row was printed.
    if (c.table_ok)
      server_.Once("GET", std::string(kStoredModels) + "?page=1&size=1000&sort=modelMetaData.name",
                   Reply::Json(TestServer::HalList("storedModels", {})));
    RunResult r = Run({"model", "ls"});
    EXPECT_EQ(r.status, c.table_ok ? 0 : 1) << r.err;
    EXPECT_NE((c.table_ok ? r.out : r.err).find(c.table), std::string::npos) << r.out << r.err;
  }
  // The same model that the table listed in the first case must now fail, because --ojson also
  // reads the schema and the asset's size.
  server_.Once("GET", std::string(kStoredModels) + "/search/countByIdNotNull", Reply::Json("1"));
  server_.Once("GET", std::string(kStoredModels) + page, Reply::Json(TestServer::HalList("storedModels", {unshown})));
  RunResult json = Run({"model", "ls", "--ojson"});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.err.find("json: cannot unmarshal"), std::string::npos) << json.err;
}

TEST_F(ModelLs, JsonOfAnEmptyCatalogueIsNull) {
  Healthy();
  server_.Once("GET", std::string(kStoredModels) + "/search/countByIdNotNull", Reply::Json("0"));
  // The very first page is empty, so no model is ever collected and the JSON output is null
  // instead of an empty array.
  server_.OncePaged(kStoredModels, "size=1000&sort=modelMetaData.name", "storedModels", {});
  RunResult r = Run({"model", "ls", "--ojson"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
}

// An argument in the form of a UUID is fetched by ID; anything else is searched by name.
TEST_F(ModelLs, ByNameOrId) {
  Healthy();
  // The name a&b c/d has to be percent-encoded, or the & would end the parameter. The search sorts
  // by newest change first, so the first model in the answer, Id(2), is the most recent one.
  const std::string byName =
      "/model-manage/api/storedModels/search/"
      "findAllByModelMetaDataName?modelName=a%26b%20c%2Fd&size=1000&sort=lastModifiedDate,desc";
  server_.On(
      "GET", byName,
      Reply::Json(TestServer::HalList("storedModels", {ModelJson(Id(2), "a&b c/d"), ModelJson(Id(1), "a&b c/d")})));
  server_.On("GET", std::string(kStoredModels) + "/" + Id(7), Reply::Json(ModelJson(Id(7), "seven")));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--id"}, "Most recent model: " + Id(2) + "\n"},
      {{"--id", "--ojson"}, R"({"ID":")" + Id(2) + "\"}\n"},
      {{"--recent", "--id", "--ojson"}, R"({"ID":")" + Id(2) + "\"}\n"},
      {{"--recent"},
       "  ID                                    NAME     TYPE     PRIMARY_SOURCE_CODE_FILE  \n  " + Id(2) +
           "  a&b c/d  PYTHON3  score.py                  \n"},
      {{}, "Total Models :  2\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"model", "ls", "a&b c/d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    // Only this case compares the whole output, which shows that the older model Id(1) is not
    // listed.
    if (c.args.size() == 1 && c.args[0] == "--recent") {
      EXPECT_EQ(r.out, c.out);
    }
  }
  RunResult json = Run({"model", "ls", "a&b c/d", "--ojson"});
  EXPECT_TRUE(json.out.starts_with(R"([{"id":")" + Id(2))) << json.out;
  // With --recent the JSON is a single object, while the run above without it gives an array.
  RunResult byId = Run({"model", "ls", Id(7), "--recent", "--ojson"});
  EXPECT_TRUE(byId.out.starts_with(R"({"id":")" + Id(7) + R"(","modelMetaData")")) << byId.out;
  // A UUID in braces is accepted as an ID, and it is printed without them.
  RunResult upper = Run({"model", "ls", "{" + Id(7) + "}", "--id"});
  EXPECT_EQ(upper.out, "Most recent model: " + Id(7) + "\n");
}

TEST_F(ModelLs, Errors) {
  // A platform that reports itself as down stops the command after the health check, so not even
  // the count is requested.
  server_.On("GET", kHealth, [](const RecordedRequest&) { return Reply::Json(R"({"status":"DOWN"})"); });
  RunResult down = Run({"model", "ls"});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.err, "Error: Unable to get models count:\nModelmanage is down\n");
  EXPECT_TRUE(Sent().empty());
  server_.Verify();

  Healthy();
  const std::string q = "&size=1000&sort=lastModifiedDate,desc";
  // An empty list and an answer with no list at all are told apart: none and gone get different
  // messages.
  server_.On("GET", std::string(kStoredModels) + "/search/findAllByModelMetaDataName?modelName=none" + q,
             Reply::Json(R"({"_embedded":{"storedModels":[]}})"));
  server_.On("GET", std::string(kStoredModels) + "/search/findAllByModelMetaDataName?modelName=gone" + q,
             Reply::Json(R"({"_embedded":{}})"));
  server_.On("GET", std::string(kStoredModels) + "/search/findAllByModelMetaDataName?modelName=bad" + q,
             Reply::Text("<html>"));
  server_.On("GET", std::string(kStoredModels) + "/" + Id(3), Reply::Status(404));
  struct Case {
    std::string arg, err;
  };
  const Case cases[] = {
      {"none", "Error: No models found with name: none\n"},
      {"gone", "Error: No models found with the name gone\n"},
      {"bad", "Error: invalid JSON: "},
      {Id(3), "Error: Unable to complete request:\nRequested resource not found\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run({"model", "ls", c.arg});
    EXPECT_EQ(r.status, 1);
    // Only the start is compared, which leaves the details after "invalid JSON: " open.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
}

}  // namespace
}  // namespace tess::catalogue_test
