// `tess snapshot`, `tess deployment ls`, `tess schema` and `tess mlc trigger` against a
// strict test server.
#include <ctime>

#include "cli/catalogue_fixture.h"

namespace tess::catalogue_test {
namespace {

// Scripts the exact URLs a command should ask for, runs it, then compares its exit status, its
// output and the requests the server recorded. The free functions build JSON records that the
// server hands out, and the fixture's helpers script the model lookup, the engine lookup and the
// creation reply. A route must be in place before the run that needs it, and some tests add or
// change routes between runs. Much of the expected text is compared exactly, so spacing, field
// order and number format count.
const std::string kApi = "/model-manage/api";
// Built from kApi at start-up, so it must stay below it: such objects in one file are initialised
// in the order of their definitions.
const std::string kByName = kApi + "/storedModels/search/findAllByModelMetaDataName?modelName=";
const std::string kByNameTail = "&size=1000&sort=lastModifiedDate,desc";

// `extra` is raw JSON placed before the closing brace, so it has to start with a comma. Every
// snapshot built here belongs to the model Id(1), named m.
std::string Snapshot(int id, const std::string& extra = "") {
  return R"({"id":")" + Id(id) +
         R"(","createdDate":"2021-03-07T14:05:00Z","createdBy":"alice",)"
         R"("storedModel":{"id":")" +
         Id(1) + R"(","modelMetaData":{"name":"m","type":"PYTHON3"}})" + extra + "}";
}

// A command given a model name first searches for it and then reads the model by ID, so
// StoredModel scripts both steps. A command given an ID needs just the second, which ById scripts
// alone.
class SnapshotCommands : public CatalogueCli {
 protected:
  void ByName() {
    server_.On("GET", kByName + "m" + kByNameTail,
               Reply::Json(TestServer::HalList("storedModels", {ModelJson(Id(1), "m")})));
  }
  void StoredModel(const std::string& extra = "") {
    ByName();
    ById(extra);
  }
  // The field "unknown" is there to be carried along: the creation test expects it unchanged
  // inside the posted snapshot.
  void ById(const std::string& extra = "") {
    server_.On("GET", kApi + "/storedModels/" + Id(1),
               Reply::Json(R"({"id":")" + Id(1) +
                           R"(","group":"risk","modelMetaData":{"name":"m"},"unknown":{"kept":true})" + extra + "}"));
  }
  // Echoes the posted object with an ID put in after its opening brace: {"a":1} becomes
  // {"id":"...","a":1}. The body must be an object with at least one field, or the added comma
  // would make the reply invalid JSON.
  void Created() {
    server_.On("POST", kApi + "/deployableModels", [](const RecordedRequest& r) {
      std::string body = r.body;
      body.insert(1, R"("id":")" + Id(77) + R"(",)");
      return Reply::Json(body, 201);
    });
  }
  // The name is put into the URL as it stands, so the caller passes it percent-encoded: "e%201"
  // answers for the engine "e 1".
  void Engine(const std::string& name, int id) {
    server_.On("GET", kApi + "/engines/search/findDistinctByName?engineName=" + name,
               Reply::Json(R"({"id":")" + Id(id) + R"(","name":")" + name + R"(","engineType":"TESSARO_ENGINE"})"));
  }
};

// The engine record's own JSON form writes absent endpoint lists as null.
constexpr const char* kNoEndpoints = R"("inputEndpoints":null,"outputEndpoints":null)";

TEST_F(SnapshotCommands, CreateWithNameTagsEnginesAndGroup) {
  Healthy();
  StoredModel();
  Created();
  Engine("e%201", 31);
  Engine("e2", 32);
  // "a,b" must stay one tag, as --tags does not split at commas. Each --engine becomes a runtime
  // with an ID, while the two --engine-tags together form one more runtime without an ID, their
  // tags in upper case.
  RunResult r = Run({"snapshot", "create", "m", "--tags", "a,b", "--tags", "c", "--engine", "e 1", "--engine", "e2",
                     "--engine-tags", "gpu", "--engine-tags", "fast", "--name", "snap"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Snapshot created. ID:  " + Id(77) + "  Name:  snap\n");
  const std::string body = Last("POST").body;
  // The parts are looked up separately, so the order of the top-level fields in the body is left
  // open.
  for (const std::string& part :
       {R"("storedModel":{"id":")" + Id(1) +
            R"(","group":"risk","modelMetaData":{"name":"m"},"unknown":{"kept":true}})",
        std::string(R"("group":"risk")"), std::string(R"("metaData":{"tags":["a,b","c"],"name":"snap"})"),
        R"("targetRuntimes":[{"id":")" + Id(31) + R"(","engineType":"TESSARO_ENGINE",)" + kNoEndpoints +
            R"(},{"id":")" + Id(32) + R"(","engineType":"TESSARO_ENGINE",)" + kNoEndpoints +
            R"(},{"engineType":"TESSARO_ENGINE",)" + kNoEndpoints + R"(,"tags":["GPU","FAST"]}])"})
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
  // The POST comes last, after the model and both engines have been found, and the engines are
  // looked up in the order given.
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"GET " + kByName + "m" + kByNameTail, "GET " + kApi + "/storedModels/" + Id(1),
                                      "GET " + kApi + "/engines/search/findDistinctByName?engineName=e%201",
                                      "GET " + kApi + "/engines/search/findDistinctByName?engineName=e2",
                                      "POST " + kApi + "/deployableModels"}));
}

TEST_F(SnapshotCommands, DefaultNameGroupFlagAndJson) {
  Healthy();
  // The model is given by ID, so no search by name is scripted.
  ById();
  Created();
  std::time_t before = std::time(nullptr);
  RunResult r = Run({"snapshot", "create", Id(1), "--group-name", "ops", "--ojson"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::tm tm{};
  gmtime_r(&before, &tm);  // the test runs tess with TZ=UTC
  char stamp[32];
  // The default name is the model ID, a hyphen and the UTC time to the minute: 14:05 on 7 March
  // 2021 would give 20210307_1405.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M", &tm);
  const std::string body = Last("POST").body;
  EXPECT_NE(body.find(R"("name":")" + Id(1) + "-" + stamp + "\""), std::string::npos) << body;
  // The flag wins over the model's own group, which is "risk".
  EXPECT_NE(body.find(R"("group":"ops")"), std::string::npos);
  // The server's reply starts with "id", but the output starts with "storedModel": tess prints the
  // record in its own field order instead of passing the reply through.
  EXPECT_TRUE(r.out.starts_with("{\"storedModel\":")) << r.out;
  EXPECT_NE(r.out.find(R"("id":")" + Id(77)), std::string::npos) << r.out;
}

TEST_F(SnapshotCommands, CopyAssociations) {
  Healthy();
  const std::string inlineModel = R"({"id":")" + Id(50) + R"(","name":"champion"})";
  // The first association has a role and a "_links" field that must be dropped; the second has no
  // role, which must come out as an empty string.
  const std::string assoc =
      R"(,"associatedModels":[{"associationType":"DEPLOYABLE_MODEL_ASSOCIATION","associationRole":"CHAMPION",)"
      R"("inlineAssociatedModel":)" +
      inlineModel +
      R"(,"_links":{}},)"
      R"({"associationType":"STORED_MODEL_ASSOCIATION","inlineAssociatedModel":{"id":")" +
      Id(51) + R"(","n":1}}])";
  StoredModel();
  Created();
  // Serves the bare -c, which copies from the model's newest snapshot: sorted by creation date,
  // newest first, one record.
  server_.On("GET",
             kApi + "/deployableModels/search/findAllByStoredModelId?storedModelId=" + Id(1) +
                 "&page=undefined&size=1&sort=createdDate,desc",
             Reply::Json(TestServer::HalList("deployableModels", {Snapshot(40, assoc)})));
  server_.On("GET", kApi + "/deployableModels/" + Id(41), Reply::Json(Snapshot(41, assoc)));
  // Each inline model turns into a link to it, and the association type picks the path:
  // deployableModels for Id(50), storedModels for Id(51). Assets and schedules, absent in the
  // source, are written as null.
  const std::string links =
      std::string(R"("associatedModels":[{"associationType":"DEPLOYABLE_MODEL_ASSOCIATION",)") +
      R"("associationRole":"CHAMPION","associationAssets":null,"schedules":null,"associatedModel":")" + server_.Url() +
      "/model-manage/api/deployableModels/" + Id(50) + R"("},)" +
      R"({"associationType":"STORED_MODEL_ASSOCIATION","associationRole":"","associationAssets":null,)" +
      R"("schedules":null,"associatedModel":")" + server_.Url() + "/model-manage/api/storedModels/" + Id(51) + "\"}]";
  // The flag is valid without a value, so a snapshot ID is attached to it with "=". All three
  // spellings must post the same links.
  for (const std::string& flag : {std::string("-c"), "--copy-associations=" + Id(41), "-c=" + Id(41)}) {
    SCOPED_TRACE(flag);
    RunResult r = Run({"snapshot", "create", "m", flag});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Last("POST").body.find(links), std::string::npos) << Last("POST").body;
  }
}

TEST_F(SnapshotCommands, CreateErrorsInTheirOrder) {
  Healthy();
  StoredModel();
  server_.On("GET", kByName + "two" + kByNameTail,
             Reply::Json(TestServer::HalList("storedModels", {ModelJson(Id(1), "two"), ModelJson(Id(2), "two")})));
  // An answer without "_embedded" counts as no match, just like the empty list scripted for the
  // snapshots below.
  server_.On("GET", kByName + "none" + kByNameTail, Reply::Json("{}"));
  server_.On("GET", kApi + "/storedModels/" + Id(9), Reply::Status(404));
  server_.On("GET",
             kApi + "/deployableModels/search/findAllByStoredModelId?storedModelId=" + Id(1) +
                 "&page=undefined&size=1&sort=createdDate,desc",
             Reply::Json(R"({"_embedded":{"deployableModels":[]}})"));
  server_.On("GET", kApi + "/engines/search/findDistinctByName?engineName=gone", Reply::Status(404));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // No route exists for engines a and b, so the duplicate has to be found before the first engine
  // lookup; otherwise a failed lookup would be reported instead.
  const Case cases[] = {
      {{"two"}, "Multiple stored models found with the same name, found 2"},
      {{"none"}, "StoredModel not found with name none"},
      {{Id(9)}, "StoredModel with ID not found " + Id(9)},
      {{"m", "-c"}, "Latest snapshot not found with StoredModel ID " + Id(1)},
      {{"m", "--copy-associations=not-a-uuid"}, "Given ID was not a valid UUID: not-a-uuid"},
      {{"m", "--engine", "a", "--engine", "b", "--engine", "a"}, "Duplicate engine specified: a"},
      {{"m", "--engine", "gone"}, "Unable to find engine: gone"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"snapshot", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  // None of the failures above may create anything. This check has to come before the next run,
  // which does send a POST.
  EXPECT_TRUE(server_.RequestsTo("POST", kApi + "/deployableModels").empty());
  server_.On("POST", kApi + "/deployableModels", Reply::Status(500));
  RunResult failed = Run({"snapshot", "create", "m"});
  EXPECT_EQ(failed.err,
            "Error: Unable to create snapshot: Unable to complete request: Internal server error. Please check Tessaro "
            "Center logs for more information\n");
}

TEST_F(SnapshotCommands, List) {
  Healthy();
  // The server's order, here Id(2) before Id(1), is kept in the output, and "most recent" means
  // the first record.
  const std::string list = TestServer::HalList("deployableModels",
                                               {Snapshot(2, R"(,"metaData":{"tags":["a","b"]})"), Snapshot(1)});
  // Here the name goes straight into the snapshot search, without looking up the stored model
  // first; an ID uses the other search below.
  server_.On(
      "GET",
      kApi + "/deployableModels/search/findAllByStoredModelModelMetaDataName?name=m&sort=createdDate,desc&size=1000",
      Reply::Json(list));
  server_.On("GET",
             kApi + "/deployableModels/search/findAllByStoredModelId?storedModelId=" + Id(1) +
                 "&sort=createdDate,desc&size=1000",
             Reply::Json("{}"));
  RunResult table = Run({"snapshot", "ls", "m"});
  ASSERT_EQ(table.status, 0) << table.err;
  // 14:05 is shown as 02:05PM, absent dates and users leave blank columns, and a snapshot without
  // metadata shows [] as its tags.
  EXPECT_EQ(table.out,
            "  SNAPSHOT_ID                           TYPE     CREATE_DATE         CREATED_BY  LAST_MODIFIED_DATE  "
            "LAST_MODIFIED_BY  TAGS   \n"
            "  " +
                Id(2) +
                "  PYTHON3  03/07/2021 02:05PM  alice                                             [a,b]  \n"
                "  " +
                Id(1) + "  PYTHON3  03/07/2021 02:05PM  alice                                             []     \n");
  EXPECT_EQ(Run({"snapshot", "ls", "m", "--recent", "--id"}).out, "Most recent snapshot id:  " + Id(2) + "\n");
  EXPECT_EQ(Run({"snapshot", "ls", "m", "--id", "--ojson"}).out, R"({"ID":")" + Id(2) + "\"}\n");
  // With --recent the JSON is a single object; without it, an array even when the first record is
  // the same.
  EXPECT_TRUE(Run({"snapshot", "ls", "m", "--recent", "--ojson"}).out.starts_with(R"({"id":")" + Id(2)));
  EXPECT_TRUE(Run({"snapshot", "ls", "m", "--ojson"}).out.starts_with(R"([{"id":")" + Id(2)));
  RunResult none = Run({"snapshot", "ls", Id(1)});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Error: No snapshot found associated with model: " + Id(1) + "\n");
}

// `engine` is raw JSON with a leading comma, and `tags` is a list of quoted strings; an empty
// `tags` leaves out the metadata. The snapshot ID is the deployment's number plus 100, so
// deployment 1 refers to snapshot 101.
std::string Deployment(int id, const std::string& state, const std::string& engine, const std::string& tags) {
  return R"({"id":")" + Id(id) + R"(","state":")" + state +
         R"(","createdDate":"2021-03-07T14:05:00Z",)"
         R"("deployableModel":{"id":")" +
         Id(id + 100) + R"("})" + engine + (tags.empty() ? "" : R"(,"metaData":{"tags":[)" + tags + "]}") + "}";
}

TEST_F(SnapshotCommands, DeploymentListFilters) {
  Healthy();
  ByName();
  // An engine with an input endpoint makes a deployment persistent. A deployment with no engine,
  // or with empty endpoint lists, counts as batch.
  const std::string rest = R"(,"engine":{"engineType":"TESSARO_ENGINE","inputEndpoints":[{"endpointType":"REST"}]})";
  const std::string empty = R"(,"engine":{"engineType":"TESSARO_ENGINE","inputEndpoints":[],"outputEndpoints":[]})";
  const std::string all = TestServer::HalList("deployedModels", {Deployment(1, "DEPLOYED", rest, R"("prod")"),
                                                                 Deployment(2, "DEPLOYED", "", R"("dev")"),
                                                                 Deployment(3, "DEPLOYED", empty, "")});
  // The server returns all three records whatever the tag or kind asked for, so tess itself has to
  // apply --tag and the batch and persistent filters.
  server_.On("GET",
             kApi + "/deployedModels/search/findAllByDeployableModelStoredModelId?storedModelId=" + Id(1) +
                 "&sort=createdDate,desc&size=999999",
             Reply::Json(all));
  // The state, unlike the tag, is part of the query, and a lower-case "deployed" must arrive as
  // DEPLOYED.
  server_.On(
      "GET",
      kApi + "/deployedModels/search/findAllByStateInAndDeployableModelStoredModelId?states=DEPLOYED&storedModelId=" +
          Id(1) + "&sort=createdDate,desc&size=999999",
      Reply::Json(all));
  server_.On("GET",
             kApi +
                 "/deployedModels/search/"
                 "findAllByDeployableModelMetaDataTagsContainsOrderByCreatedDateDesc?tag=t%20x&size=999999",
             Reply::Json(all));
  server_.On("GET",
             kApi +
                 "/deployedModels/search/"
                 "findAllByStateInAndDeployableModelMetaDataTagsContainsOrderByCreatedDateDesc?state=FAILURE&tag=t&"
                 "size=999999",
             Reply::Json("{}"));
  struct Case {
    std::vector<std::string> args;
    std::vector<int> ids;  // listed, in order; empty: error
    std::string err;
  };
  // States match in any case, tags only in the exact one. Asking for both batch and persistent
  // lists everything. DEPLOYED, prod and batch together match nothing: record 1 has the tag but is
  // persistent, while records 2 and 3 are batch without it.
  const Case cases[] = {
      {{"m"}, {1, 2, 3}, ""},
      {{"m", "--state", "deployed"}, {1, 2, 3}, ""},
      {{"--snapshot-tag", "t x"}, {1, 2, 3}, ""},
      {{"m", "--batch-deployment"}, {2, 3}, ""},
      {{"m", "--persistent-deployment"}, {1}, ""},
      {{"m", "--batch-deployment", "--persistent-deployment"}, {1, 2, 3}, ""},
      {{"m", "--tag", "prod"}, {1}, ""},
      {{"m", "--tag", "PROD"}, {}, "No deployed model found associated with model: m with having tag PROD"},
      {{"m", "--state", "deployed", "--tag", "prod", "--batch-deployment"},
       {},
       "No deployed model found associated with model: m in state DEPLOYED with having tag prod"},
      {{"--snapshot-tag", "t", "--state", "failure"},
       {},
       "No deployed model found associated with model: t in state FAILURE"},
      {{"m", "--state", "live"}, {}, "Unknown deployedModel state: live"},
      {{}, {}, "tess deployment ls require either model name/id or --snapshot-tag for the input"},
      {{"m", "--snapshot-tag", "t"},
       {},
       "tess deployment ls accepts either model name/id or --snapshot-tag for the input, not both"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"deployment", "ls"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    RunResult r = Run(args);
    if (c.ids.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: " + c.err + "\n");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    // Each ID is searched for from where the last one was found, so the rows must also be in the
    // expected order.
    size_t at = 0;
    for (int id : c.ids) {
      size_t found = r.out.find(Id(id), at);
      EXPECT_NE(found, std::string::npos) << id << "\n" << r.out;
      at = found == std::string::npos ? at : found;
    }
    size_t rows = 0;
    // Counts lines to catch rows that should have been filtered out: for {2, 3} there must be
    // three, the header and two records.
    for (size_t p = 0; (p = r.out.find('\n', p)) != std::string::npos; ++p) ++rows;
    EXPECT_EQ(rows, c.ids.size() + 1) << r.out;
  }
  RunResult table = Run({"deployment", "ls", "m", "--recent"});
  EXPECT_EQ(table.out,
            "  DEPLOYED MODEL ID                     CREATE DATE         LAST MODIFIED  STATE     SNAPSHOT ID       "
            "                    BATCH MODEL  \n"
            "  " +
                Id(1) + "  03/07/2021 02:05PM                 DEPLOYED  " + Id(101) + "  false        \n");
  // The filter runs before the most recent record is picked: Id(2) is the first batch deployment,
  // though Id(1) heads the list.
  EXPECT_EQ(Run({"deployment", "ls", "m", "--batch-deployment", "--id"}).out,
            "Most recent deployed model:  " + Id(2) + "\n");
  EXPECT_EQ(Run({"deployment", "ls", "m", "--id", "--ojson"}).out, R"({"ID":")" + Id(1) + "\"}\n");
  EXPECT_TRUE(Run({"deployment", "ls", "m", "--ojson"}).out.starts_with(R"([{"id":")" + Id(1)));
  RunResult many = Run({"deployment", "ls", "a", "b"});
  EXPECT_EQ(many.status, 1);
  EXPECT_TRUE(many.err.starts_with("Error: Expected maximum 1 arguments, but received 2.")) << many.err;
}

TEST_F(SnapshotCommands, SchemaInferAndValidate) {
  // One JSON value per line, with null allowed as a row. The blank line and the malformed text
  // after it must add nothing to the posted array.
  ASSERT_TRUE(testsupport::WriteFile(home_.File("rows.json"),
                                     "{\"symbol\":\"A<B\",\"price\":2.50}\nnull\n{\"price\":1.0}\n\n{bad\n"));
  ASSERT_TRUE(testsupport::WriteFile(home_.File("bad.json"), "{\"a\":1}\n{\"b\":2}\n[1,2]\n"));
  ASSERT_TRUE(testsupport::WriteFile(home_.File("schema.json"), "{\"type\": \"record\"}"));
  server_.Once("POST", kApi + "/schema/data/?extended=true",
               Reply::Json(R"({"type":"record","fields":[{"name":"a&b","x":{}},[]],"n":1.50})"));
  RunResult infer = Run({"schema", "infer", "rows.json"});
  ASSERT_EQ(infer.status, 0) << infer.err;
  // The rows are parsed and written anew: keys are sorted, 2.50 becomes 2.5, 1.0 becomes 1, and
  // "<" is escaped.
  EXPECT_EQ(Last("POST").body, R"([{"price":2.5,"symbol":"A\u003cB"},null,{"price":1}])");
  EXPECT_EQ(Last("POST").Header("Content-Type"), "application/json");
  // The reply, in contrast, is only laid out again with three spaces: field order and the number
  // text 1.50 stay, while "&" is escaped.
  EXPECT_EQ(infer.out,
            "{\n   \"type\": \"record\",\n   \"fields\": [\n      {\n         \"name\": \"a\\u0026b\",\n"
            "         \"x\": {}\n      },\n      []\n   ],\n   \"n\": 1.50\n}\n");

  RunResult bad = Run({"schema", "infer", "bad.json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "Error: provided data is not in json format on line 3:\njson: cannot unmarshal array into value of "
            "type map[string]interface {}\n");
  RunResult missing = Run({"schema", "infer", "none.json"});
  // The argument is relative, but the message names the full path in the home directory.
  EXPECT_EQ(missing.err,
            "Error: unable to read file:\nopen " + home_.File("none.json") + ": no such file or directory\n");

  server_.Once("POST", kApi + "/schema/validate/?extended=true", Reply::Json(R"({"valid":true})"));
  RunResult ok = Run({"schema", "validate", "schema.json"});
  EXPECT_EQ(ok.out, "Provided schema is valid\n");
  // The schema file is sent byte for byte, the space after the colon included, unlike the rows of
  // infer.
  EXPECT_EQ(Last("POST").body, "{\"type\": \"record\"}");
  // Without "valid": true the schema counts as invalid, and the server's message is passed on.
  server_.Once("POST", kApi + "/schema/validate/?extended=true", Reply::Json(R"({"message":"no fields"})"));
  EXPECT_EQ(Run({"schema", "validate", "schema.json"}).err, "Error: Provided schema is not valid:\nno fields\n");
  server_.Once("POST", kApi + "/schema/validate/?extended=true", Reply::Json("[true]"));
  RunResult unreadable = Run({"schema", "validate", "schema.json"});
  EXPECT_TRUE(unreadable.err.starts_with(
      "Error: Unable to read response from model-manage to validate schema:\njson: cannot unmarshal array"))
      << unreadable.err;
  // The schema commands work without a health check, which is why Healthy() is not called in this
  // test.
  EXPECT_EQ(HealthChecks(), 0u);
}

TEST_F(SnapshotCommands, MlcTrigger) {
  const std::string signal = R"({"name":"s","variables":{"TAG":{"value":"model_a","type":"Object"}}})";
  ASSERT_TRUE(testsupport::WriteFile(home_.File("signal.json"), signal));
  server_.Once("POST", "/mlc-service/rest/signalResponsive", Reply::Json(R"({"processInstanceIds":["p1","p2"]})"));
  // signal.json lies in the test's home directory, so tess has to resolve "~" to find it.
  RunResult r = Run({"mlc", "trigger", "-f", "~/signal.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Signal triggered successfully. Process instance IDs:\np1\np2\n");
  // The signal is rebuilt from its parsed form, which adds an empty "valueInfo" to the variable.
  EXPECT_EQ(Last("POST").body,
            R"({"name":"s","variables":{"TAG":{"value":"model_a","type":"Object","valueInfo":{}}}})");
  server_.Once("POST", "/mlc-service/rest/signalResponsive", Reply::Json(R"({"processInstanceIds":[]})"));
  // An empty list of IDs still prints the heading and a blank line; the next case, with no list at
  // all, prints the short message.
  EXPECT_EQ(Run({"mlc", "trigger", "--body", signal}).out, "Signal triggered successfully. Process instance IDs:\n\n");
  server_.Once("POST", "/mlc-service/rest/signalResponsive", Reply::Json("{}"));
  EXPECT_EQ(Run({"mlc", "trigger", "--body", "{}"}).out, "Signal triggered successfully\n");
  server_.Once("POST", "/mlc-service/rest/signalResponsive", Reply::Status(500, "boom"));
  // The error is built up in layers: the signal's name, the failed step, the status text and last
  // the server's own reply, "boom".
  EXPECT_EQ(
      Run({"mlc", "trigger", "--body", signal}).err,
      "Error: Unable to trigger signal s:\nUnable to send the signal:\nUnable to complete request: Internal server "
      "error\nboom\n");
  server_.Once("POST", "/mlc-service/rest/signalResponsive", Reply::Json("[1]"));
  EXPECT_TRUE(Run({"mlc", "trigger", "--body", signal})
                  .err.starts_with("Error: Unable to trigger signal s:\nUnable to deserialize the response:\n"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // File x does not exist, so the clash between --file and --body has to be reported before any
  // attempt to read it.
  const Case cases[] = {
      {{}, "signal json is required. Use --file or --body flags to provide signal body"},
      {{"-f", "x", "--body", "{}"},
       "can't use --file and --body at the same time. Use either --file or --body flag to provide signal object"},
      {{"--body", "not json"}, "cannot deserialize json body:\ninvalid JSON"},
      {{"--body", R"({"name":1})"}, "cannot deserialize json body:\njson: cannot unmarshal number"},
      {{"-f", "none.json"}, "cannot read file none.json:\nopen " + home_.File("none.json")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"mlc", "trigger"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult bad = Run(args);
    EXPECT_EQ(bad.status, 1);
    // Only the start is compared, so the expected texts can leave out the end of the JSON and file
    // errors.
    EXPECT_TRUE(bad.err.starts_with("Error: " + c.err)) << bad.err;
  }
}

}  // namespace
}  // namespace tess::catalogue_test
