// The catalogue, schema and signal operations of Service against a scripted server.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "json/decode.h"
#include "json/writer.h"
#include "sdk/clients/tess_client.h"
#include "sdk/services/service.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace tess::services {
namespace {

using testsupport::Reply;
using testsupport::TestServer;

constexpr const char* kHealth = "/model-manage/actuator/health";

class CatalogueService : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in declaration order, and the client needs
  // the server's URL.
  TestServer server_;
  std::shared_ptr<clients::TessClient> client_ = std::make_shared<clients::TessClient>(server_.Url(), false,
                                                                                       clients::HttpClient::NewPlain());
  // Shares ownership of the client, so the service and the fixture talk to the same scripted
  // server.
  Service svc_{client_};
};

// Every operation's own message when the health check fails, and nothing sent after it.
TEST_F(CatalogueService, HealthCheckFailsFirstWithTheOperationsMessage) {
  // The request itself succeeds and the body says DOWN, so the status text has to be read, not
  // just the HTTP code.
  server_.On("GET", kHealth, Reply::Json(R"({"status":"DOWN"})"));
  models::DeployableModel snapshot;
  // The operations return different result types, so each lambda reduces its own to the error
  // text. Reading error() relies on the call failing. The upload of /nonexistent still reports the
  // health failure, which places the check before the file is opened.
  const std::pair<const char*, std::function<std::string()>> cases[] = {
      {"Unable to get models by name:", [&] { return svc_.GetStoredModelByName("m").error().message; }},
      {"Unable to get model by ID:", [&] { return svc_.GetStoredModelByID("x").error().message; }},
      {"Unable to add model:", [&] { return svc_.SaveStoredModel(models::NewStoredModel()).error().message; }},
      {"Unable to update model:", [&] { return svc_.PutStoredModel(models::NewStoredModel()).error().message; }},
      {"Unable to get models:", [&] { return svc_.GetStoredModelsPage(0).error().message; }},
      {"Unable to get models count:", [&] { return svc_.GetStoredModelCount().error().message; }},
      {"Unable to get latest snapshot by model ID:",
       [&] { return svc_.GetMostRecentCreatedSnapshotByStoredModelID("x").error().message; }},
      {"Unable to create deployable model (snapshot):",
       [&] { return svc_.PostDeployableModel(snapshot).error().message; }},
      {"Unable to get deployable model (snapshot):",
       [&] { return svc_.GetDeployableModelByStoredModelID("x").error().message; }},
      {"Unable to get deployable model (snapshot):",
       [&] { return svc_.GetDeployableModelByStoredModelName("x").error().message; }},
      {"Unable to get deployable model (snapshot):", [&] { return svc_.GetDeployableModelByID("x").error().message; }},
      {"Unable to get deployable models (snapshots):", [&] { return svc_.GetDeployableModelsPage(0).error().message; }},
      {"Unable to get deployed models:", [&] { return svc_.GetDeployedModelsByStoredModelID("x").error().message; }},
      {"Unable to get deployed models:",
       [&] { return svc_.GetDeployedModelsByStateAndStoredModelID("s", "x").error().message; }},
      {"Unable to get deployed model:", [&] { return svc_.GetDeployedModelByID("x").error().message; }},
      {"Unable to get deployed model:",
       [&] { return svc_.GetDeployedModelsByStateAndDeployableModelTag("s", "t").error().message; }},
      {"Unable to get deployed model:",
       [&] { return svc_.GetDeployedModelsByDeployableModelTag("t").error().message; }},
      {"Unable to get deployed model:",
       [&] { return svc_.GetAllDeployedModelsByStateAndStoredModelID("s", "x").error().message; }},
      {"Unable to get engine:", [&] { return svc_.GetEngineByName("e").error().message; }},
      {"Unable to get engine:", [&] { return svc_.GetEnginesByTag("t").error().message; }},
      {"Unable to get user information:", [&] { return svc_.GetUserInfo().error().message; }},
      {"Unable to upload file:",
       [&] { return svc_.SaveAsExternalFileAsset("/nonexistent", "", nullptr).error().message; }},
      {"Unable to upload empty file:",
       [&] { return svc_.SaveEmptyExternalFileAsset("a.csv", nullptr).error().message; }},
  };
  for (const auto& [message, call] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(call(), std::string(message) + "\nModelmanage is down");
  }
  // One request per row means that each operation sent its health check and then stopped.
  EXPECT_EQ(server_.RequestCount(), std::size(cases));
}

TEST_F(CatalogueService, ListEnvelopes) {
  server_.On("GET", kHealth, Reply::Json(R"({"status":"UP"})"));
  // Four ways for a listing to bring nothing: no envelope, an empty one, a null one, and a null
  // list inside it. They all read as an empty list, not as an error.
  const char* empties[] = {"{}", R"({"_embedded":{}})", R"({"_embedded":null})",
                           R"({"_embedded":{"deployedModels":null}})"};
  for (const char* body : empties) {
    SCOPED_TRACE(body);
    // Scripted again on each pass, so the following calls are answered with the current body.
    server_.On("GET", "/model-manage/api/*", Reply::Json(body));
    EXPECT_TRUE(svc_.GetDeployedModelsByStoredModelID("x")->empty());
    EXPECT_TRUE(svc_.GetStoredModelByName("x")->empty());
    EXPECT_TRUE(svc_.GetStoredModelsPage(3)->empty());
    // The arrow reaches through the successful outer result to the optional inside: having no
    // snapshot is a normal answer.
    EXPECT_FALSE(svc_.GetMostRecentCreatedSnapshotByStoredModelID("x")->has_value());
  }
  // A list that is present but empty is different for lookups by name: this gives an error, while
  // the missing list above gave an empty result. The snapshot lookup treats both alike.
  server_.On("GET", "/model-manage/api/*", Reply::Json(R"({"_embedded":{"storedModels":[],"deployableModels":[]}})"));
  EXPECT_EQ(svc_.GetStoredModelByName("a b").error().message, "No models found with name: a b");
  EXPECT_FALSE(svc_.GetMostRecentCreatedSnapshotByStoredModelID("x")->has_value());
  // The bodies are valid JSON of the wrong shape: an array or a string at the top, an array as
  // envelope, an object as list, and a model with a bad id. None may pass for an empty page.
  for (const char* bad : {"[1]", R"({"_embedded":[]})", R"({"_embedded":{"storedModels":{}}})",
                          R"({"_embedded":{"storedModels":[{"id":"not-a-uuid"}]}})", "\"text\""}) {
    SCOPED_TRACE(bad);
    server_.On("GET", "/model-manage/api/*", Reply::Json(bad));
    EXPECT_FALSE(svc_.GetStoredModelsPage(0));
    EXPECT_FALSE(svc_.GetStoredModelCount());
    // A lookup by ID reads the body itself as the model, so only the bodies that are not objects
    // are asserted to fail.
    if (bad[0] != '{') {
      EXPECT_FALSE(svc_.GetStoredModelByID("x"));
    }
  }
  // No content reads as an empty page for a listing, but a lookup by ID has no model to return and
  // must fail.
  server_.On("GET", "/model-manage/api/*", Reply::Status(204));
  EXPECT_TRUE(svc_.GetStoredModelsPage(0)->empty());
  EXPECT_FALSE(svc_.GetStoredModelByID("x"));
}

TEST_F(CatalogueService, ByIdRawJsonAndAssociations) {
  server_.On("GET", kHealth, Reply::Json(R"({"status":"UP"})"));
  // The uneven spacing and unsorted keys are deliberate: the comparison below holds only if the
  // server's text is kept byte for byte and not encoded again.
  const std::string plain = "{ \"id\":\"00000000-0000-4000-8000-000000000001\", \"zeta\":1,\"alpha\":[ 2 ] }";
  server_.On("GET", "/model-manage/api/storedModels/a", Reply::Json(plain));
  auto got = svc_.GetStoredModelByID("a");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->raw.text(), plain);
  server_.On("GET", "/model-manage/api/storedModels/b",
             Reply::Json(R"({"id":"00000000-0000-4000-8000-000000000001","associatedModels":[{"associationType":"T",)"
                         R"("_links":{"x":1},"inlineAssociatedModel":{"id":"m2","_links":{}},"extra":true}]})"));
  auto rewritten = svc_.GetStoredModelByID("b");
  ASSERT_TRUE(rewritten) << rewritten.error().message;
  // Associations make the raw text differ from the answer. inlineAssociatedModel becomes
  // associatedModel, the association's own _links and extra are dropped, and missing members are
  // filled in. The inner model keeps its _links, and keys come out sorted there and at the top
  // level.
  EXPECT_EQ(
      rewritten->raw.text(),
      R"({"associatedModels":[{"associationType":"T","associationRole":"","associationAssets":null,"schedules":null,)"
      R"("associatedModel":{"_links":{},"id":"m2"}}],"id":"00000000-0000-4000-8000-000000000001"})");
}

TEST_F(CatalogueService, EnginesByTagPageLoopAndEscapedValues) {
  server_.On("GET", kHealth, Reply::Json(R"({"status":"UP"})"));
  auto page = [](const std::string& names) { return Reply::Json(R"({"_embedded":{"engines":[)" + names + "]}}"); };
  // The tag "g/p u" has to arrive as g%2Fp%20u; with a bare slash or space the request would not
  // match this script.
  server_.Once("GET", "/model-manage/api/engines/search/findAllByTagsContains?tag=g%2Fp%20u&page=0",
               page(R"({"name":"a","engineType":"TESSARO_ENGINE"},{"name":"b","engineType":"SPARK_RUNTIME"})"));
  server_.Once("GET", "/model-manage/api/engines/search/findAllByTagsContains?tag=g%2Fp%20u&page=1",
               page(R"({"name":"c","engineType":"TESSARO_ENGINE"})"));
  // The loop ends on an empty page, not on a short one: page 1 brings a single engine and page 2
  // is still requested.
  server_.Once("GET", "/model-manage/api/engines/search/findAllByTagsContains?tag=g%2Fp%20u&page=2", page(""));
  auto engines = svc_.GetEnginesByTag("g/p u");
  ASSERT_TRUE(engines) << engines.error().message;
  ASSERT_EQ(engines->size(), 3u);
  EXPECT_EQ((*engines)[0]->GetName(), "a");
  EXPECT_EQ((*engines)[2]->GetName(), "c");
  // Health is asked once for the whole listing, not once per page.
  EXPECT_EQ(server_.RequestsTo("GET", kHealth).size(), 1u);

  server_.On("GET", "/model-manage/api/storedModels/search/findAllByModelMetaDataName", Reply::Json("{}"));
  ASSERT_TRUE(svc_.GetStoredModelByName("a&b=c#d?e"));
  // Characters that would split or cut the query (&, =, # and ?) are escaped inside the name. The
  // comma in the sort parameter is sent as it is.
  EXPECT_EQ(server_.Requests().back().query, "modelName=a%26b%3Dc%23d%3Fe&size=1000&sort=lastModifiedDate,desc");
}

// Engines by tag page until a page brings none; a platform whose pages never run dry is
// stopped after TESS_MAX_PAGES pages.
TEST_F(CatalogueService, EnginesByTagStopAfterThePageCap) {
  // Has to be set before the call that reads the cap.
  testsupport::ScopedEnv cap("TESS_MAX_PAGES", "3");
  server_.On("GET", kHealth, Reply::Json(R"({"status":"UP"})"));
  // The wildcard gives the same non-empty page for any page number, so nothing but the cap can end
  // the loop.
  server_.On("GET", "/model-manage/api/engines/search/findAllByTagsContains?tag=t&page=*",
             Reply::Json(R"({"_embedded":{"engines":[{"name":"a","engineType":"TESSARO_ENGINE"}]}})"));
  auto engines = svc_.GetEnginesByTag("t");
  // Reaching the cap is an error, not a shortened list: the engines collected so far are not
  // handed out. Exactly three requests are made, with no fourth to look ahead.
  ASSERT_FALSE(engines);
  EXPECT_EQ(engines.error().message,
            "Unable to get engine:\nthe listing has not ended after 3 pages, the most it reads (TESS_MAX_PAGES)");
  EXPECT_EQ(server_.RequestsTo("GET", "/model-manage/api/engines/search/findAllByTagsContains").size(), 3u);
}

TEST_F(CatalogueService, EmptyFileUploadAlwaysRemovesItsTemporaryFile) {
  testsupport::TempDir tmp;
  // Points temporary files at a directory that starts out empty, so a leftover can be seen at the
  // end.
  testsupport::ScopedEnv tmpdir("TMPDIR", tmp.path());
  server_.On("GET", kHealth, Reply::Json(R"({"status":"UP"})"));
  // The file name is one path segment with its space escaped, followed by a closing slash.
  server_.Once("POST", "/model-manage/api/uploadFile/out%20put.csv/",
               Reply::Json(R"({"assetType":"EXTERNAL_FILE","fileUrl":"s3://b/out put.csv"})"));
  models::StoredModel model = models::NewStoredModel();
  auto a = svc_.SaveEmptyExternalFileAsset("out put.csv", &model);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->As<asset::ExternalFileAsset>()->FileURL, "s3://b/out put.csv");
  const auto upload = server_.Requests().back();
  EXPECT_NE(upload.body.find("filename=\""), std::string::npos);
  // The name sent in the form must keep the .csv extension.
  EXPECT_NE(upload.body.find(".csv\"\r\n"), std::string::npos) << upload.body;
  EXPECT_NE(upload.body.find(model.ID.String()), std::string::npos);
  // No group was given, so the field is absent rather than sent empty.
  EXPECT_EQ(upload.body.find("name=\"group\""), std::string::npos);

  // Covers the failing upload, where an early return could skip the removal. A null model is
  // accepted as well.
  server_.Once("POST", "/model-manage/api/uploadFile/*", Reply::Status(500));
  EXPECT_FALSE(svc_.SaveEmptyExternalFileAsset("x.json", nullptr));
  // Checked after both calls, so it covers the successful upload and the failed one.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(UserInfo, GroupLookupIgnoresCaseAndKeepsTheRecordsSpelling) {
  userinfo::UserInfo u;
  // NAME fills Name because keys match whatever their case, and the unknown member x is ignored.
  ASSERT_TRUE(json::Unmarshal(R"({"NAME":"alice","userId":"u1","groups":["Data-Science","Risk"],"x":1})", u));
  EXPECT_EQ(u.Name, "alice");
  EXPECT_EQ(u.UserID, "u1");
  // Returns the record's own spelling, Data-Science, and not the text asked for. When nothing
  // matches, the string is empty and the flag is false.
  EXPECT_EQ(u.GetGroupIfContains("DATA-SCIENCE"), std::make_pair(true, std::string("Data-Science")));
  EXPECT_EQ(u.GetGroupIfContains("ops"), std::make_pair(false, std::string()));
}

TEST(SchemaData, JsonLines) {
  struct Case {
    std::string input;
    size_t records;
    std::string error;
  };
  // Input is parsed line by line, so an object may not continue on the next line. The last newline
  // is optional, a carriage return is tolerated and null counts as a record. An empty line ends
  // the reading: the third row yields 1 record and never gets to the array that would be an error.
  // Line numbers in messages start at 1.
  const Case cases[] = {
      {"{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n", 3, ""},
      {"{\"a\":1}\n{\"b\":2}\n{\"c\":3}", 3, ""},
      {"{\"a\":1}\n\n{\"b\":2}\n[1,2]\n", 1, ""},
      {"{\"a\":1}\r\nnull\n", 2, ""},
      {"", 0, ""},
      {"{\"a\":1}\n[1,2]\n", 0,
       "provided data is not in json format on line 2:\njson: cannot unmarshal array into value of type "
       "map[string]interface {}"},
      {"{\"a\":\n", 0, "provided data is not in json format on line 1:\nunexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    auto got = generateSchemaData(in);
    if (!c.error.empty()) {
      // A bad line fails the whole input; the valid record before it is not returned.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size(), c.records);
  }
}

TEST(Signal, ReadAndWrittenBack) {
  mlcobjects::Signal s;
  ASSERT_TRUE(
      json::Unmarshal(R"({"NAME":"s","variables":{"B":{"value":2.50,"type":"Double","valueInfo":{"transient":false}},)"
                      R"("A":{"value":null,"type":""}},"tenantId":"","withoutTenantId":true,"other":1})",
                      s));
  // Variables come out sorted by name, and 2.50 is written as 2.5. A null value, an empty type, an
  // empty tenantId and the unknown member other are left out. valueInfo is written even when the
  // input had none, as the empty object in A shows.
  EXPECT_EQ(*json::Marshal(s), R"({"name":"s","variables":{"A":{"valueInfo":{}},"B":{"value":2.5,"type":"Double",)"
                               R"("valueInfo":{"transient":false}}},"withoutTenantId":true})");
}

}  // namespace
}  // namespace tess::services
