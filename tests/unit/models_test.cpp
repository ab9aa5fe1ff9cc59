/*
 * Checks the model, schema and deployment records by turning JSON text into records and back, and
 * by comparing texts in full. Successful cases go through Decode and Encode, while failure cases
 * call json::Unmarshal directly so they can inspect the error. The fixture strings are compact and
 * written in the encoder's member order, which lets one string serve as input and as expected
 * output, and lets larger bodies be spliced together from smaller ones. Later tests build on the
 * same fixtures to cover text tables, deep copies, state names and the rewriting of inline
 * associations.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli/utils/record_tables.h"
#include "json/decode.h"
#include "json/writer.h"
#include "sdk/models/deployed_model.h"
#include "sdk/utils/association.h"
#include "support/scoped_env.h"

namespace tess::models {
namespace {

// A failure is recorded without ending the test, and the empty string returned then also fails the
// caller's comparison. Code that expects marshalling to fail must call json::Marshal itself, as
// RawValuesAsText does.
template <class T>
std::string Encode(const T& v) {
  auto s = json::Marshal(v);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
  return s.value_or("");
}

// Decoding starts from a value-initialised T, so this helper cannot show what happens to fields
// that were already set. DecodingReplacesEveryField therefore calls json::Unmarshal on a filled
// record. On failure the caller still gets whatever the record holds by then.
template <class T>
T Decode(std::string_view text) {
  T out{};
  auto s = json::Unmarshal(text, out);
  EXPECT_TRUE(s.has_value()) << text << ": " << (s ? "" : s.error().message);
  return out;
}

// Platform answers written in the records' own member order, so that decoding and
// encoding again must give the same text.
const std::string kStoredModel =
    R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","group":"risk","version":3,)"
    R"("createdDate":"2021-03-07T14:05:00Z","createdBy":"alice","lastModifiedDate":"2021-03-08T09:30:00.5Z",)"
    R"("lastModifiedBy":"bob","modelMetaData":{"custom":{"owner":"team-a","score":0.5},"tags":["credit","v2"],)"
    R"("name":"scorer","description":"Credit \u003cscore\u003e \u0026 more","type":"PYTHON3",)"
    R"("inputSchema":[{"schemaId":"0f0e0d0c-0b0a-4908-8706-050403020100","name":"in.avsc",)"
    R"("schemaDefinition":{"type":"record","fields":[{"name":"x","type":"double"}]}}],"outputSchema":[],)"
    R"("enableInputSchemaChecking":true,"enableOutputSchemaChecking":false,"attachments":["a.csv"],)"
    R"("platform":{"python":"3.9"},"repositoryInfo":{"repositoryType":"GIT_REPO",)"
    R"("repositoryRemote":"https://git.example/m.git","repositoryBranch":"main","lastCommitId":"abc123"},)"
    R"("modelCategory":"CLASSIFICATION","frequentlyUsed":false},)"
    R"("modelAssets":[{"assetId":"6ba7b810-9dad-41d1-80b4-00c04fd430c8","name":"score.py","assetType":"SOURCE_CODE",)"
    R"("assetRole":"MODEL_SOURCE","primaryModelSource":true,"sourceCode":"# tessaro.score\ndef score(d):\n  return d\n",)"
    R"("sourceCodeType":"PYTHON3","scoreFunction":"score"},)"
    R"({"assetId":"6ba7b811-9dad-41d1-80b4-00c04fd430c8","name":"weights.pkl","assetType":"FILE",)"
    R"("assetRole":"WEIGHTS_FILE","filename":"weights.pkl","fileFormat":"PKL","fileSize":4,"fileContent":"AAECAw==",)"
    R"("fileContentString":""}],)"
    R"("gitDifferences":[{"oldPath":"score.py","newPath":"score.py","changeType":"MODIFY","diff":"@@ -1 +1 @@"}],)"
    R"("associatedModels":[{"associationType":"CHAMPION_CHALLENGER","associationRole":"CHALLENGER",)"
    R"("associationAssets":null,"schedules":[{"cron":"0 * * * *"}],"associatedModel":null}]})";

// Spliced into bodies and expected texts alike, so it has to stay compact and in written order.
// Its explicit nulls and the empty manifoldInfo are part of what must survive a round trip.
const std::string kEngine =
    R"({"id":"9d2c1b0a-8f7e-4d6c-b5a4-938271605f4e","engineType":"TESSARO_ENGINE","name":"py3",)"
    R"("inputEndpoints":[{"endpointType":"REST","name":"in","port":8001,"roundtrip":true,"secured":null}],)"
    R"("outputEndpoints":null,"tags":["prod"],"manifoldInfo":{}})";

TEST(StoredModel, NewModelEncodesOnlyItsAlwaysWrittenMembers) {
  StoredModel m = NewStoredModel();
  // The ID differs from call to call, so the expected text below has to be built from this
  // record's own ID.
  EXPECT_NE(NewStoredModel().ID, m.ID);
  // Unset lists such as modelAssets are written as null and unset flags as false, while an empty
  // group, name or tag list leaves no member behind.
  EXPECT_EQ(Encode(m), R"({"id":")" + m.ID.String() +
                           R"(","modelMetaData":{"type":"","inputSchema":null,"outputSchema":null,)"
                           R"("enableInputSchemaChecking":false,"enableOutputSchemaChecking":false},)"
                           R"("modelAssets":null,"gitDifferences":null})");
}

TEST(StoredModel, PlatformAnswerRoundTrips) {
  StoredModel m = Decode<StoredModel>(kStoredModel);
  EXPECT_EQ(Encode(m), kStoredModel);
  ASSERT_TRUE(m.ModelAssets.has_value());
  ASSERT_EQ(m.ModelAssets->size(), 2u);
  // The second asset says "FILE", and the typed lookup succeeds only if decoding built that
  // concrete asset type from assetType.
  EXPECT_NE((*m.ModelAssets)[1].As<asset::FileAsset>(), nullptr);
  ASSERT_TRUE(m.ModelMetaData.RepoInfo);
  EXPECT_EQ(m.ModelMetaData.RepoInfo->GetRepositoryType(), "GIT_REPO");
  EXPECT_EQ(m.GetMainSourceCodeName(), "score.py");

  // Polymorphic members are looked up by their exact key; other members match in any case.
  m = Decode<StoredModel>(
      R"({"ModelAssets":[{"assetType":"nope"}],"GROUP":"g","modelMetaData":{"RepositoryInfo":{"repositoryType":"x"},"NAME":"n"}})");
  // The asset type "nope" would make decoding fail if "ModelAssets" were taken for modelAssets.
  // Success with no list shows the key was passed over, while "GROUP" and "NAME" still reach their
  // fields.
  EXPECT_FALSE(m.ModelAssets.has_value());
  EXPECT_EQ(m.GroupName, "g");
  EXPECT_EQ(m.ModelMetaData.Name, "n");
  // The same trick one level down: repository type "x" is unknown, so reading "RepositoryInfo"
  // would have been an error.
  EXPECT_FALSE(m.ModelMetaData.RepoInfo);

  // Absent and empty lists stay apart.
  EXPECT_EQ(Encode(Decode<StoredModel>(R"({"modelAssets":[],"gitDifferences":[]})")),
            R"({"id":"00000000-0000-0000-0000-000000000000","modelMetaData":{"type":"","inputSchema":null,)"
            R"("outputSchema":null,"enableInputSchemaChecking":false,"enableOutputSchemaChecking":false},)"
            R"("modelAssets":[],"gitDifferences":[]})");
}

TEST(StoredModel, DecodingReplacesEveryField) {
  StoredModel m = NewStoredModel();
  m.SetGroupName("old").SetCreatedBy("old");
  m.ModelMetaData.Name = "old";
  // The text has one member, so everything checked below except createdBy must fall back to its
  // empty value. Even the ID that NewStoredModel generated becomes zero, which matters to callers
  // who decode into a record they already use.
  ASSERT_TRUE(json::Unmarshal(R"({"createdBy":"new"})", m).has_value());
  EXPECT_TRUE(m.ID.IsZero());
  EXPECT_EQ(m.GroupName, "");
  EXPECT_EQ(m.CreatedBy, "new");
  EXPECT_EQ(m.ModelMetaData.Name, "");
}

TEST(StoredModel, MainSourceCodeIsTheFirstPrimarySource) {
  // Hands back the base asset type, so the result fits both AddModelAsset and the AssetArray used
  // further down.
  auto source = [](std::string name, bool primary) {
    auto a = asset::NewSourceAsset();
    a->SetName(std::move(name));
    a->SetPrimaryModelSource(primary);
    return Owned<asset::Asset>(std::move(a));
  };
  StoredModel m;
  EXPECT_EQ(m.GetMainSourceCodeName(), "");
  // Carries the name expected at the end, but as a plain file, so a lookup by name alone would
  // wrongly answer here.
  auto file = asset::NewFileAsset();
  file->SetName("main.py");
  m.AddModelAsset(std::move(file));
  // A record that claims to be source code without being one is skipped, not trusted.
  auto fake = asset::NewRESTAsset();
  fake->SetAssetType("SOURCE_CODE");
  m.AddModelAsset(std::move(fake));
  m.AddModelAsset(source("helper.py", false));
  // The list now holds a file, a mislabelled REST asset and a source that is not primary. None
  // qualifies, so the answer stays empty instead of falling back to helper.py.
  EXPECT_EQ(m.GetMainSourceCodeName(), "");
  asset::AssetArray more;
  more.push_back(source("main.py", true));
  // A second primary source makes the order count: the earlier one in the list wins.
  more.push_back(source("other.py", true));
  m.AddModelAssets(std::move(more));
  EXPECT_EQ(m.GetMainSourceCodeName(), "main.py");
}

TEST(StoredModel, DecodingFailures) {
  // The offending type name is appended to this prefix. A null asset has no type, so its message
  // is the bare prefix, trailing space included.
  const std::string asset_error = "Cannot unmarshal to Type Asset: Unknown asset type - ";
  struct Case {
    std::string json;
    std::string want;  // exact text, or a prefix when ending in "*"
  };
  // The cases run from wrong discriminators through wrong JSON kinds at several depths to broken
  // text. Type names are matched by exact case, so "file" is refused where "FILE" is known. The
  // last case nests 5000 arrays inside platform, a raw value, to show that depth is limited there
  // too.
  const Case cases[] = {
      {R"({"modelAssets":[{"assetType":"file"}]})", asset_error + "file"},
      {R"({"modelAssets":[null]})", asset_error},
      {R"({"modelAssets":{"assetType":"FILE"}})", "json: cannot unmarshal object*"},
      {R"({"modelMetaData":{"repositoryInfo":{"repositoryType":"s3_repository"}}})",
       "Cannot unmarshal to RepositoryInfo: Unknown 'repositoryType` - s3_repository"},
      {R"({"modelMetaData":{"repositoryInfo":"GIT_REPO"}})", "*"},
      {R"({"version":"3"})", "json: cannot unmarshal string*"},
      {R"({"id":"not-a-uuid"})", "*"},
      {R"({"createdDate":"yesterday"})", "*"},
      {R"({"modelMetaData":{"inputSchema":[{"name":7}]}})", "json: cannot unmarshal number*"},
      {R"({"modelMetaData":{"enableInputSchemaChecking":"true"}})", "json: cannot unmarshal string*"},
      {R"({"modelMetaData":[]})", "json: cannot unmarshal array*"},
      {R"({"gitDifferences":[1]})", "json: cannot unmarshal number*"},
      {R"({"associatedModels":[{"inlineAssociatedModel":[1]}]})", "json: cannot unmarshal array*"},
      {R"({"associatedModels":[{"inlineAssociatedModel":{"associatedModels":[1]}}]})",
       "json: cannot unmarshal number*"},
      {R"({"associatedModels":[{"inlineAssociatedModel":{"associatedModels":{}}}]})", "json: cannot unmarshal object*"},
      {"[]", "json: cannot unmarshal array*"},
      {R"({"id":)", "*"},
      {"", "unexpected end of JSON input"},
      {R"({"modelMetaData":{"platform":)" + std::string(5000, '[') + std::string(5000, ']') + "}}", "*"},
  };
  for (const auto& c : cases) {
    StoredModel m;
    auto s = json::Unmarshal(c.json, m);
    ASSERT_FALSE(s.has_value()) << c.json.substr(0, 200);
    // A want of "*" alone leaves an empty prefix, which every message starts with, so such a case
    // only requires that decoding fails. Longer prefixes pin the JSON kind found without fixing
    // the rest of the wording.
    if (c.want.ends_with('*'))
      EXPECT_TRUE(s.error().message.starts_with(c.want.substr(0, c.want.size() - 1)))
          << c.json.substr(0, 200) << " -> " << s.error().message;
    else
      EXPECT_EQ(s.error().message, c.want) << c.json;
  }
}

// This is the opposite of modelAssets, where a null element is an error because no asset type can
// be chosen for it.
TEST(StoredModel, NullsInsideListsAndHugeStrings) {
  // Null elements of plain lists decode as empty records, as they would in any list.
  StoredModel m = Decode<StoredModel>(R"({"gitDifferences":[null],"associatedModels":[null],)"
                                      R"("modelMetaData":{"tags":[null,"t"],"inputSchema":[null]}})");
  ASSERT_EQ(m.GitDifferences->size(), 1u);
  EXPECT_EQ(m.AssociatedModels.size(), 1u);
  // A null string element becomes an empty string and keeps its place, so the list still has two
  // entries.
  EXPECT_EQ(m.ModelMetaData.Tags, (std::vector<std::string>{"", "t"}));
  ASSERT_EQ(m.ModelMetaData.InputSchema->size(), 1u);

  // 8 << 20 is 8,388,608 bytes in a single string value.
  std::string big(8 << 20, 'x');
  m = Decode<StoredModel>(R"({"modelMetaData":{"description":")" + big + R"("}})");
  EXPECT_EQ(m.ModelMetaData.Description.size(), big.size());
}

TEST(Model, RendersItsInformationTable) {
  Model m;
  m.Name = "churn";
  m.Type = "PYTHON3";
  m.Tags = {"a", "b"};
  // Two input schemas make the table use a second line with a blank label, and the single output
  // schema shows the ordinary form.
  m.InputSchema = std::vector<schema::Schema>(2);
  (*m.InputSchema)[0].Name = "A";
  (*m.InputSchema)[1].Name = "B";
  m.OutputSchema = std::vector<schema::Schema>(1);
  (*m.OutputSchema)[0].Name = "O";
  m.EnableInputSchemaChecking = true;
  // Column widths follow the content. The longest label, "Enable output schema check:", has 27
  // characters. With two spaces before it and three after it, values start at offset 32. Values
  // are padded to the 7 characters of "PYTHON3" and followed by two spaces.
  EXPECT_EQ(cliutils::ModelTable(m),
            "       MODEL INFORMATION                 \n"
            "  Model Name:                   churn    \n"
            "  Model Type:                   PYTHON3  \n"
            "  Model Tags:                   a,b      \n"
            "  Input Schema:                 A        \n"
            "                                B        \n"
            "  Output Schema:                O        \n"
            "  Enable input schema check:    true     \n"
            "  Enable output schema check:   false    \n");

  AssociatedModel a;
  a.AssociationType = "CHAMPION_CHALLENGER";
  a.AssociationRole = "CHAMPION";
  // Here the title, at 28 characters, is wider than both 16-character labels, so it sets the first
  // column and values start at offset 2 + 28 + 3 = 33.
  EXPECT_EQ(cliutils::AssociatedModelTable(a),
            "  ASSOCIATED MODEL INFORMATION                        \n"
            "  Associated Type:               CHAMPION_CHALLENGER  \n"
            "  Associated Role:               CHAMPION             \n");

  StoredModel s = Decode<StoredModel>(kStoredModel);
  std::string text = cliutils::StoredModelText(s);
  // The expected opening reuses ModelTable, so this checks how the parts are joined and leaves the
  // table layout to the comparison above.
  EXPECT_TRUE(text.starts_with("Stored Model ID: 1b4e28ba-2fa1-41d2-883f-0016d3cca427\n" +
                               cliutils::ModelTable(s.ModelMetaData) + "\nSource code files:\n"))
      << text;
  // The listing covers file assets as well as source code.
  EXPECT_NE(text.find("weights.pkl"), std::string::npos);
  // Without any asset list the listing still says so.
  EXPECT_NE(cliutils::StoredModelText(NewStoredModel()).find("Model has no source code files"), std::string::npos);
}

TEST(Model, RawValuesAsText) {
  Model m;
  // An unset raw value reads as the text null and is not an error.
  EXPECT_EQ(m.GetPlatformInformation().value(), "null");
  m.Platform = json::RawJson::FromUnchecked("{ \"os\" : \"linux<x>\" }");
  // FromUnchecked stores the text as given. The spaces go and the angle brackets are escaped only
  // when the value is written out.
  EXPECT_EQ(m.GetPlatformInformation().value(), R"({"os":"linux\u003cx\u003e"})");
  schema::Schema s;
  EXPECT_EQ(s.GetSchemaString().value(), "null");
  s.SchemaDefinition = json::RawJson::FromUnchecked("not json");
  // Because FromUnchecked accepts anything, bad text surfaces only here and in Marshal. A caller
  // cannot learn about it when assigning the field.
  EXPECT_FALSE(s.GetSchemaString().has_value());
  EXPECT_FALSE(json::Marshal(s).has_value());
}

TEST(Schema, NewSchemaFromFile) {
  testsupport::TempDir dir;
  // Points the home directory at the temporary one, so the absolute path and the "~" path below
  // lead to the same file.
  testsupport::ScopedEnv home("HOME", dir.path());
  // The extra spaces and line breaks make text kept as read distinguishable from compacted text.
  const std::string bytes = "{ \"type\": \"record\",\n  \"fields\": [] }\n";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before it is read.
  std::ofstream(dir.File("in.avsc")) << bytes;

  for (std::string path : {dir.File("in.avsc"), std::string("~/in.avsc")}) {
    auto s = schema::NewSchemaFromFile(path);
    ASSERT_TRUE(s.has_value()) << path << ": " << s.error().message;
    EXPECT_EQ(s->Name, "in.avsc");
    EXPECT_EQ(s->SchemaDefinition.text(), bytes);  // kept as read
    ASSERT_TRUE(s->ID.has_value());
    // Encoding compacts the definition, although the record itself still holds the original bytes.
    EXPECT_EQ(Encode(*s), R"({"schemaId":")" + s->ID->String() +
                              R"(","name":"in.avsc","schemaDefinition":{"type":"record","fields":[]}})");
  }

  auto missing = schema::NewSchemaFromFile("~/none.avsc");
  ASSERT_FALSE(missing.has_value());
  // The message shows the expanded path in both places, not the "~" form the caller passed.
  EXPECT_EQ(missing.error().message, "Error while reading file:\n" + dir.File("none.avsc") + "\nopen " +
                                         dir.File("none.avsc") + ": no such file or directory");
  EXPECT_FALSE(schema::NewSchemaFromFile(dir.path()).has_value());  // a directory
}

TEST(DeployableModel, EncodingWithAndWithoutRawStoredModel) {
  DeployableModel d = NewDeployableModel(Decode<StoredModel>(kStoredModel));
  d.GroupName = "risk";
  d.TargetRuntimes.push_back(engines::UnmarshalEngine(kEngine).value());
  // Shared by both expectations below. The empty metaData comes from NewDeployableModel: a decoded
  // record whose text had none writes none, as the DeployedModel round trip shows.
  const std::string tail = R"("metaData":{},"targetRuntimes":[)" + kEngine + "]";

  EXPECT_EQ(Encode(d), R"({"group":"risk","storedModel":)" + kStoredModel + "," + tail + R"(,"ModelRawJson":null})");

  // The stored model as the platform gave it, with a member this client does not know.
  const std::string raw = R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","futureMember":{"k":[1,2]}})";
  // The raw text deliberately lacks nearly everything in kStoredModel, so the next comparison can
  // tell which of the two was written.
  d.ModelRawJson = json::RawJson::FromCompact(raw);
  // Once a raw model is set it takes the place of the decoded one under storedModel, moves ahead
  // of group, and is written again at the end. With it unset, group comes first and the last
  // member is null.
  EXPECT_EQ(Encode(d), R"({"storedModel":)" + raw + R"(,"group":"risk",)" + tail + R"(,"ModelRawJson":)" + raw + "}");
}

TEST(DeployableModel, PlatformAnswerPrintsAgainWithNullRawJsonLast) {
  // Left without its closing brace, so that input can end with "}" while the expected output adds
  // ModelRawJson before closing.
  const std::string body =
      R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","group":"risk","version":1,)"
      R"("createdDate":"2021-03-09T10:00:00Z","lastModifiedDate":"2021-03-09T10:00:00Z","createdBy":"alice",)"
      R"("lastModifiedBy":"alice","storedModel":)" +
      kStoredModel +
      R"(,"modelMLCS":[{"state":"READY"}],"metaData":{"tags":["prod"],"name":"snap"},)"
      R"("associatedModels":[{"associationType":"PIPELINE","associationRole":"STEP","associationAssets":[],)"
      R"("schedules":null,"associatedModel":null}],"modelDocuments":[{"doc":1}],"targetRuntimes":[)" +
      kEngine + "]";
  DeployableModel d = Decode<DeployableModel>(body + "}");
  EXPECT_FALSE(d.ModelRawJson.has_value());
  EXPECT_EQ(Encode(d), body + R"(,"ModelRawJson":null})");

  // Decoding leaves a raw stored model set by the caller alone.
  d.ModelRawJson = json::RawJson::FromCompact("{}");
  // The text carries its own ModelRawJson, which must be ignored. This field is the exception to
  // the rule that decoding resets the record.
  ASSERT_TRUE(json::Unmarshal(R"({"group":"x","ModelRawJson":{"a":1}})", d).has_value());
  EXPECT_EQ(d.ModelRawJson->text(), "{}");
  // The stored model decoded earlier is gone, because this text has no storedModel member.
  EXPECT_FALSE(d.Model.has_value());
}

TEST(DeployedModel, RoundTripsAndCopiesDeeply) {
  const std::string body =
      R"({"id":"3c6e0b8a-9c0a-4d1e-8f2b-5a6b7c8d9e0f","deployTime":"2021-03-10T08:00:00Z",)"
      R"("deployableModel":{"id":"0f0e0d0c-0b0a-4908-8706-050403020100","storedModel":)" +
      kStoredModel + R"(,"targetRuntimes":[)" + kEngine + R"(],"ModelRawJson":null},)" +
      R"("modelLifecycleProcessInstance":{"pid":"p1"},"modelLifecycleActivityInstances":[{"a":1}],"engine":)" +
      kEngine + R"(,"state":"DEPLOYED","metaData":{"name":"dep"}})";
  // The nested deployable model has to include "ModelRawJson":null in the fixture, since the
  // encoder writes that member even when nothing was set.
  DeployedModel d = Decode<DeployedModel>(body);
  EXPECT_EQ(Encode(d), body);

  // Engine, runtimes and assets are reached through owning handles, so a copy that shared them
  // would let the three renames below leak into the original. Encoding the original again detects
  // a leak at each of these depths.
  DeployedModel copy = d;
  copy.EnginInfo->SetName("changed");
  copy.DeployableModel.TargetRuntimes[0]->SetName("changed");
  (*copy.DeployableModel.Model->ModelAssets)[0]->SetName("changed");
  EXPECT_EQ(Encode(d), body);

  DeployableModel snapshot = NewDeployableModel(NewStoredModel());
  DeployedModel fresh = NewDeployedModel(snapshot);
  snapshot.GroupName = "later";
  // The new record took its own copy of the snapshot, so changing the snapshot afterwards does not
  // reach it.
  EXPECT_EQ(fresh.DeployableModel.GroupName, "");
  // A fresh record writes nothing but deployableModel: no id, state or engine. The expected part
  // goes through NewDeployedModel once more, so it matches only if building a record preserves the
  // snapshot, including the generated stored model ID.
  EXPECT_EQ(Encode(fresh),
            R"({"deployableModel":)" + Encode(NewDeployedModel(fresh.DeployableModel).DeployableModel) + "}");
}

TEST(DeployedModel, DecodingFailures) {
  const std::string engine_error = "Cannot unmarshal to Engine: Unknown 'engineType' value - ";
  // Errors from deep inside a deployment arrive with the innermost record's own message and no
  // outer path added. A null runtime has no type to name, so its message ends after the prefix.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"engine":{"engineType":"GPU"}})", engine_error + "GPU"},
      {R"({"engine":{"engineType":"tessaro_engine"},"state":"DEPLOYED"})", engine_error + "tessaro_engine"},
      {R"({"deployableModel":{"targetRuntimes":[null]}})", engine_error},
      {R"({"deployableModel":{"targetRuntimes":[{"engineType":"TESSARO_ENGINE","inputEndpoints":[{"endpointType":"SOCKET"}]}]}})",
       "Cannot unmarshal Runtime Endpoint: Unknown endpoint type - SOCKET"},
      {R"({"deployableModel":{"storedModel":{"modelAssets":[{"assetType":"SQL","parameters":[]}]}}})",
       "json: cannot unmarshal array*"},
      {R"({"deployableModel":{"targetRuntimes":{}}})", "json: cannot unmarshal object*"},
      {R"({"state":1})", "json: cannot unmarshal number*"},
      {R"("DEPLOYED")", "json: cannot unmarshal string*"},
  };
  // The binding called json does not hide the namespace of that name: before "::" only namespaces,
  // types and templates are looked up, so json::Unmarshal still resolves.
  for (const auto& [json, want] : cases) {
    DeployedModel d;
    auto s = json::Unmarshal(json, d);
    ASSERT_FALSE(s.has_value()) << json;
    if (want.ends_with('*'))
      EXPECT_TRUE(s.error().message.starts_with(want.substr(0, want.size() - 1)))
          << json << " -> " << s.error().message;
    else
      EXPECT_EQ(s.error().message, want) << json;
  }
}

TEST(DeployedModel, StateNames) {
  const std::pair<std::string, std::string> ok[] = {
      {"deployed", "DEPLOYED"}, {"Deployed", "DEPLOYED"}, {"init", "INIT"},       {"CREATED", "CREATED"},
      {"failure", "FAILURE"},   {"removed", "REMOVED"},   {"unknown", "UNKNOWN"},
  };
  // The fallback "?" is no state name, so an unexpected error shows up as an ordinary mismatch for
  // that input.
  for (const auto& [in, want] : ok) EXPECT_EQ(GetDeployedModelState(in).value_or("?"), want) << in;
  // Case is ignored but nothing is trimmed: a leading space or a trailing "!" is enough to be
  // refused, and the message repeats the input unchanged.
  for (std::string bad : {"running", "", " deployed", "DEPLOYED!"}) {
    auto s = GetDeployedModelState(bad);
    ASSERT_FALSE(s.has_value()) << bad;
    EXPECT_EQ(s.error().message, "Unknown deployedModel state: " + bad);
  }
}

// The platform's inline form of an association, as both decoders meet it.
const std::string kInlineAssociation =
    R"({"associationType":"PIPELINE","associationRole":"STEP","associationAssets":[ {"a" : 1} ],)"
    R"("associatedModel":{"stale":true},"_links":{"self":{"href":"/a/1"}},)"
    R"("inlineAssociatedModel":{"name":"outer","_links":{"self":"x"},"associatedModels":[)"
    R"({"z":1,"associationType":"X","_links":{"self":{"href":"h"}},"inlineAssociatedModel":{"id":"m2","b":[1, 2]}},)"
    R"({"b":2,"a":{"y":1,"x":[ 1 ]},"inlineAssociatedModel":null}]}})";
// Members of the inline model and of each listed association are sorted by byte value, so "_links"
// comes before "associatedModels". In the first association "_links" is dropped and
// inlineAssociatedModel is renamed to associatedModel, while its content is only compacted: "id"
// stays ahead of "b". The second has a null inline model, so that member keeps its name, and "a"
// keeps its "y" before "x". The outer "_links" stays.
const std::string kRewrittenInline =
    R"({"_links":{"self":"x"},"associatedModels":[{"associatedModel":{"id":"m2","b":[1,2]},"associationType":"X","z":1},)"
    R"({"a":{"y":1,"x":[1]},"b":2,"inlineAssociatedModel":null}],"name":"outer"})";
// Five members in record order. The missing schedules becomes null, while the association's own
// "_links" and the stale associatedModel disappear.
const std::string kPlainAssociation =
    R"({"associationType":"PIPELINE","associationRole":"STEP","associationAssets":[{"a":1}],"schedules":null,)"
    R"("associatedModel":)" +
    kRewrittenInline + "}";

TEST(AssociatedModel, InlineModelIsRewrittenIntoThePlainForm) {
  AssociatedModel a = Decode<AssociatedModel>(kInlineAssociation);
  // The inline model wins over the "stale" associatedModel that stands before it in the same text.
  EXPECT_EQ(a.AssociatedModelRaw.text(), kRewrittenInline);
  EXPECT_EQ(Encode(a), kPlainAssociation);

  // Without an inline model "associatedModel" is never read.
  EXPECT_EQ(Encode(Decode<AssociatedModel>(R"({"associationType":"T","associatedModel":{"id":"m"}})")),
            R"({"associationType":"T","associationRole":"","associationAssets":null,"schedules":null,)"
            R"("associatedModel":null})");
  // An inline model without a list is only put in order.
  EXPECT_EQ(Decode<AssociatedModel>(R"({"inlineAssociatedModel":{"b":1,"a":{"d":0,"c":0}}})").AssociatedModelRaw.text(),
            R"({"a":{"d":0,"c":0},"b":1})");
  // A null list is kept as null. It neither fails nor turns into an empty list.
  EXPECT_EQ(Decode<AssociatedModel>(R"({"inlineAssociatedModel":{"associatedModels":null}})").AssociatedModelRaw.text(),
            R"({"associatedModels":null})");
}

TEST(RemoveInlineAssociations, ReducesAssociationsToTheirFiveMembers) {
  // Odd spacing and a line break are there to prove the text is returned untouched when there is
  // no association to reduce. A null list counts as none, and so does a missing member in the next
  // check.
  const std::string without = "{ \"id\" : \"m\",\n \"b\":[1, 2], \"associatedModels\": null }";
  EXPECT_EQ(sdkutils::RemoveInlineAssociations(without).value(), without);  // byte for byte
  EXPECT_EQ(sdkutils::RemoveInlineAssociations("{\"a\":1 }").value(), "{\"a\":1 }");

  // Pairs a full inline association with a null one, between members that are out of order and
  // contain angle brackets.
  const std::string with = R"({"name":"m","associatedModels":[)" + kInlineAssociation +
                           R"(,null],"_links":{"self":"<s>"},"b":[1, 2]})";
  // As soon as there is a list to reduce, the whole text is rewritten: top-level members are
  // sorted, spaces removed and angle brackets escaped. The null entry becomes a full association
  // with empty names and three nulls.
  const std::string want = R"({"_links":{"self":"\u003cs\u003e"},"associatedModels":[)" + kPlainAssociation +
                           R"(,{"associationType":"","associationRole":"","associationAssets":null,"schedules":null,)"
                           R"("associatedModel":null}],"b":[1,2],"name":"m"})";
  EXPECT_EQ(sdkutils::RemoveInlineAssociations(with).value(), want);

  // The result is what the record itself writes for the same associations.
  StoredModel m = Decode<StoredModel>(with);
  // Encoding the records must agree with the text rewrite above, so a change to one path has to be
  // made in the other as well.
  EXPECT_EQ(Encode(m.AssociatedModels),
            Encode(Decode<std::vector<AssociatedModel>>("[" + kInlineAssociation + ",null]")));
  EXPECT_EQ(Encode(m.AssociatedModels[0]), kPlainAssociation);

  // The refusals cover a top level that is no object, text that is not JSON, empty text, and wrong
  // kinds at three depths: the list itself, a member of an association, and an entry in the inline
  // model's own list.
  for (std::string bad : {"[]", "nope", "", R"({"associatedModels":{}})", R"({"associatedModels":[{"schedules":{}}]})",
                          R"({"associatedModels":[{"inlineAssociatedModel":{"associatedModels":[[]]}}]})"})
    EXPECT_FALSE(sdkutils::RemoveInlineAssociations(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tess::models
