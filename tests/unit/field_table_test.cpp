// Records decode through a table per record type, made once from a record's field list. The
// table must read exactly as the list does: the same values, the same kept fields, the same
// errors, for records whose members come in any case, order or number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/models/stored_model.h"

namespace tess::json {
namespace {

// What decoding `text` into a copy of `start` gives, through the tables or the lists: the
// record's encoding, or the error.
template <class T>
std::string Outcome(std::string_view text, bool tables, const T& start) {
  UseFieldTables(tables);
  T record = start;
  auto s = Unmarshal(text, record);
  UseFieldTables(true);
  if (!s) return "error: " + s.error().message;
  auto encoded = Marshal(record);
  return encoded ? *encoded : "unencodable: " + encoded.error().message;
}

template <class T>
void ExpectBothWaysAlike(const std::vector<std::string>& inputs, const T& start = T{}) {
  for (const std::string& text : inputs) {
    const std::string listed = Outcome(text, false, start);
    EXPECT_EQ(Outcome(text, true, start), listed) << text;
  }
}

// `count` members no field takes, to pass the number of members read once per object.
std::string Unknown(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "\"extra" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  return s;
}

const std::string kSource =
    R"({"assetId":"6ba7b810-9dad-41d1-80b4-00c04fd430c8","name":"score.py","assetType":"SOURCE_CODE",)"
    R"("assetRole":"MODEL_SOURCE","metaData":{"tags":["main"]},"primaryModelSource":true,"sourceCode":"x\n",)"
    R"("sourceCodeType":"PYTHON3","scoreFunction":"score"})";
const std::string kFile =
    R"({"assetId":"6ba7b811-9dad-41d1-80b4-00c04fd430c8","name":"w.pkl","assetType":"FILE","filename":"w.pkl",)"
    R"("fileSize":4,"fileContent":"AAECAw==","repositoryInfo":{"repositoryType":"S3_REPOSITORY","host":"h","port":1}})";
const std::string kMeta =
    R"({"custom":{"a":1},"tags":["t"],"name":"m","type":"PYTHON3","inputSchema":[{"schemaId":)"
    R"("0f0e0d0c-0b0a-4908-8706-050403020100","name":"in","schemaDefinition":{"type":"record"}}],)"
    R"("platform":{"python":"3.9"},"repositoryInfo":{"repositoryType":"GIT_REPO","repositoryBranch":"main"}})";

std::string Model(const std::string& members) {
  return R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427",)" + members + "}";
}

TEST(FieldTable, StoredModelsReadAsTheirFieldListsRead) {
  const std::string assets = R"("modelAssets":[)" + kSource + "," + kFile + "]";
  ExpectBothWaysAlike<models::StoredModel>({
      Model(R"("group":"g","version":3,"modelMetaData":)" + kMeta + "," + assets),
      // Letter case: plain fields match ignoring it, exact ones (modelAssets, repositoryInfo) only as written.
      Model(R"("GROUP":"g","Version":3,"MODELMETADATA":)" + kMeta + R"(,"ModelAssets":[)" + kFile + "]"),
      R"({"ID":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","modelmetadata":{"NAME":"n","RepositoryInfo":{}}})",
      Model(R"("modelAssets":[{"ASSETTYPE":"FILE","assetType":"FILE","FileSize":2,"REPOSITORYINFO":{}}])"),
      // Repeated members: the last wins, whatever the case of each.
      Model(R"("group":"a","Group":"b","GROUP":"c")"),
      Model(R"("GROUP":"c","group":"a")"),
      Model(assets + R"(,"modelAssets":[)" + kSource + "]"),
      Model(R"("modelMetaData":)" + kMeta + R"(,"modelMetaData":{"name":"second"})"),
      Model(R"("modelAssets":[{"assetType":"FILE","repositoryInfo":{"repositoryType":"SQL_REPOSITORY"},)"
            R"("repositoryInfo":{"repositoryType":"S3_REPOSITORY","host":"h"}}])"),
      // Null: plain fields keep their value, the others become absent.
      Model(R"("group":"g","group":null,"version":null,"modelMetaData":null,"modelAssets":null,"gitDifferences":null)"),
      Model(R"("modelAssets":[null])"),
      Model(R"("modelMetaData":{"repositoryInfo":null,"name":null}")"),
      // Members no field takes, fewer and more than are read once per object.
      Model(Unknown(3) + assets),
      Model(Unknown(28) + R"("group":"g",)" + assets),
      Model(Unknown(40) + R"("group":"g",)" + assets),
      Model(R"("modelAssets":[)" + kFile.substr(0, kFile.size() - 1) + "," + Unknown(20) + R"("FileFormat":"F"}])"),
      Model(R"("modelAssets":[)" + kFile.substr(0, kFile.size() - 1) + "," + Unknown(40) + R"("FileFormat":"F"}])"),
      Model(R"("modelMetaData":)" + kMeta.substr(0, kMeta.size() - 1) + "," + Unknown(35) + R"("NAME":"late"}})"),
      "{}",
      "null",
      // Wrong types: the error names the member where it is raised.
      Model(R"("version":"three")"),
      R"({"id":7})",
      Model(R"("modelAssets":{})"),
      Model(R"("modelAssets":[{"assetType":"FILE","fileSize":"big"}])"),
      Model(R"("modelAssets":[{"assetType":"FILE","NAME":1}])"),
      Model(R"("modelAssets":[{"assetType":"NOPE"}])"),
      Model(R"("modelAssets":[{"name":"untyped"}])"),
      Model(R"("modelAssets":[7])"),
      Model(R"("modelAssets":[{"assetType":"FILE","repositoryInfo":{"repositoryType":"NOPE"}}])"),
      Model(R"("modelAssets":[{"assetType":"FILE","repositoryInfo":7}])"),
      Model(R"("modelMetaData":{"repositoryInfo":{"repositoryType":"GIT_REPO","lastSyncDate":5}})"),
      Model(R"("modelMetaData":[])"),
      Model(R"("gitDifferences":[{"diff":1}])"),
      Model(R"("associatedModels":[{"associationType":"X","inlineAssociatedModel":{"name":"m"}}])"),
      Model(R"("associatedModels":[{"inlineAssociatedModel":5}])"),
      "[]",
  });
}

// Kept fields (the assets, the model's repository) keep what the record held when the object
// does not set them.
TEST(FieldTable, KeptFieldsKeepTheirValuesAlike) {
  models::StoredModel start;
  ASSERT_TRUE(
      Unmarshal(Model(R"("group":"old","modelMetaData":)" + kMeta + R"(,"modelAssets":[)" + kFile + "]"), start));
  ExpectBothWaysAlike<models::StoredModel>(
      {
          Model(R"("group":"new")"),
          Model(R"("modelAssets":null,"modelMetaData":{"name":"n"})"),
          Model(R"("modelAssets":[],"modelMetaData":{"repositoryInfo":null})"),
          Model(R"("MODELASSETS":[)" + kSource + "]"),
          Model(R"("modelAssets":{})"),
      },
      start);
}

// Keys that meet in letter case, an exact field whose key a plain one shares, a field never
// read and fields after a skipped common part.
struct Tricky {
  std::string lower, upper, mixed, shared, never;
  int64_t exact = 0;
  std::vector<int64_t> list;

  template <class Self>
  static void ListFields(Self& r, FieldList& f) {
    f.Omit("name", r.lower).Omit("NAME", r.upper).Omit("nAmE", r.mixed);
    f.Omit("both", r.exact, kExact | kKeep).Omit("both", r.shared).Omit("never", r.never, kNoRead);
    f.Omit("list", r.list);
  }
  void JsonFields(FieldList& f) const { ListFields(*this, f); }
  void JsonFields(FieldList& f) { ListFields(*this, f); }
  Status DecodeJson(const Node& n) { return DecodeRecord(n, *this, "Tricky"); }
  void WriteJson(Writer& w) const { WriteRecord(w, *this); }
};

TEST(FieldTable, MatchesExactKeysFirstThenTheFirstFieldIgnoringCase) {
  const std::vector<std::string> inputs = {
      R"({"name":"a","NAME":"b","nAmE":"c","Name":"d"})",
      R"({"Name":"d"})",
      R"({"NAMe":"e","name":"f"})",
      R"({"both":"x"})",
      R"({"both":5})",
      R"({"BOTH":5,"both":"y"})",
      R"({"both":1,"both":2})",
      R"({"both":null})",
      R"({"never":"n","NEVER":"m"})",
      R"({"list":[1,2],"LIST":null})",
      R"({"list":[1,"x"]})",
      R"({"name":1})",
      R"({"nAmE":true})",
  };
  Tricky start;
  start.exact = 9;
  start.lower = "kept";
  ExpectBothWaysAlike<Tricky>(inputs, start);

  Tricky t;
  t.exact = 9;
  ASSERT_TRUE(Unmarshal(R"({"Name":"d","NAME":"b","BOTH":"s"})", t));
  EXPECT_EQ(t.lower, "d");  // the first field whose key differs only in case
  EXPECT_EQ(t.upper, "b");
  EXPECT_EQ(t.mixed, "");
  EXPECT_EQ(t.shared, "s");
  EXPECT_EQ(t.exact, 9);  // kept: only "both" itself sets it
  // Both fields read "both": the exact one first, unnamed in its error, then the plain one.
  auto s = Unmarshal(R"({"both":"s"})", t);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "json: cannot unmarshal string into value of type int64");
  s = Unmarshal(R"({"both":7})", t);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "json: cannot unmarshal number 7 into field \"both\" of type string");
}

}  // namespace
}  // namespace tess::json
