/*
 * Checks how asset records are written to JSON, read back, copied and named, and how passwords in
 * connection URIs are masked. Encoding goes through json::Marshal; decoding goes through
 * UnmarshalAsset, which picks the concrete record from assetType, or through DecodeJson on an
 * existing record or array. Many comparisons use the exact text, so member order and the
 * difference between null, empty and absent are part of the contract. Error texts are compared
 * exactly or by prefix.
 */
#include "sdk/asset/asset.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "json/decode.h"

namespace tess::asset {
namespace {

// A failed encoding is recorded as a test failure and returned as an empty string, so the caller's
// comparison still runs instead of reading a missing value.
std::string Encode(const Asset& a) {
  auto s = json::Marshal(a);
  EXPECT_TRUE(s.has_value());
  return s.value_or("");
}

// The keys of a JSON object in order, to check what is written and what is left out.
std::vector<std::string> Keys(const std::string& object) {
  auto doc = json::Document::Parse(object);
  EXPECT_TRUE(doc.has_value());
  std::vector<std::string> keys;
  // Copies each key into its own string, because the parsed document ends with this function.
  for (const auto& m : (*doc)->root().Members()) keys.emplace_back(m.key);
  return keys;
}

// A new record has a fresh id and its kind. What else is written depends on the kind: files and
// source code write empty or null members, whereas SQL, REST and container records leave theirs
// out.
TEST(Asset, NewRecordsEncodeWithTheirAlwaysWrittenMembers) {
  auto file = NewFileAsset();
  EXPECT_FALSE(file->AssetId.IsZero());
  EXPECT_EQ(Encode(*file), R"({"assetId":")" + file->AssetId.String() +
                               R"(","assetType":"FILE","filename":"","fileFormat":"","fileSize":0,)"
                               R"("fileContent":null,"fileContentString":""})");

  auto src = NewSourceAsset();
  EXPECT_EQ(Keys(Encode(*src)),
            (std::vector<std::string>{"assetId", "assetType", "primaryModelSource", "sourceCode", "sourceCodeType"}));
  EXPECT_NE(Encode(*src).find(R"("sourceCodeType":null)"), std::string::npos);
  // Optional functions distinguish empty from unset: the empty init function is written as "",
  // while the score function set to nullopt is left out altogether.
  src->SetInitFunction("").SetScoreFunction(std::nullopt).SetSourcecodeType("PYTHON");
  EXPECT_NE(Encode(*src).find(R"("sourceCodeType":"PYTHON","initFunction":""})"), std::string::npos);

  EXPECT_EQ(Keys(Encode(*NewExternalFileAsset())), (std::vector<std::string>{"assetId", "assetType", "fileSize"}));
  EXPECT_EQ(Keys(Encode(*NewSQLAsset())), (std::vector<std::string>{"assetId", "assetType"}));
  EXPECT_EQ(Keys(Encode(*NewRESTAsset())), (std::vector<std::string>{"assetId", "assetType"}));
  EXPECT_EQ(Keys(Encode(*NewAWSContainerAsset())), (std::vector<std::string>{"assetId", "assetType"}));
  // Two new records must not share an id.
  EXPECT_NE(NewFileAsset()->AssetId, NewFileAsset()->AssetId);
}

TEST(Asset, FileContentIsNullUntilSetThenBase64) {
  auto f = NewFileAsset();
  // Setting an empty byte list counts as content, so the member turns from null into an empty
  // string.
  f->SetFileContent({});
  EXPECT_NE(Encode(*f).find(R"("fileContent":"")"), std::string::npos);
  // Bytes 68 69 3f ff become aGk//w==, which fixes the standard alphabet with '/' and the padding.
  // The 0xff also catches bytes handled as signed characters.
  f->SetFileContent({'h', 'i', '?', 0xff});
  EXPECT_NE(Encode(*f).find(R"("fileContent":"aGk//w==")"), std::string::npos);
}

TEST(Asset, SQLParametersAreWrittenInByteOrder) {
  auto q = NewSQLAsset();
  // Runs up to 10 on purpose: param10 must come before param2, because '1' sorts below '2'. With
  // ten or fewer names, byte order and numeric order would look alike.
  for (int i = 0; i <= 10; ++i) {
    SQLParameter p = NewSQLParameter();
    p.Index = i;
    q->Parameters["param" + std::to_string(i)] = p;
  }
  // Only this parameter gets a value, so the others must omit the member rather than write null.
  q->Parameters["param2"].Value = json::Value("x");
  std::string out = Encode(*q);
  size_t at = out.find(R"("parameters":)");
  ASSERT_NE(at, std::string::npos);
  // Comparing to the end of the text also proves that parameters is the last member written.
  EXPECT_EQ(out.substr(at),
            R"("parameters":{"param0":{"index":0},"param1":{"index":1},"param10":{"index":10},)"
            R"("param2":{"value":"x","index":2},"param3":{"index":3},"param4":{"index":4},"param5":{"index":5},)"
            R"("param6":{"index":6},"param7":{"index":7},"param8":{"index":8},"param9":{"index":9}}})");
}

// Each text is already in the order and spelling the encoder uses, so decoding and encoding must
// return it unchanged.
TEST(Asset, DecodesPlatformObjectsAndWritesThemBack) {
  struct Case {
    std::string json;
    const std::type_info& kind;
  };
  const Case cases[] = {
      {R"({"assetId":"0b7c6a5e-2f14-4d8e-9a51-3c2d1e0f9a8b","name":"train.csv","assetType":"FILE","assetRole":"TRAINING_DATA","repositoryInfo":{"repositoryType":"BUILT_IN_REPOSITORY","importDirectory":"/data"},"metaData":{"tags":["a"],"name":"train"},"filename":"train.csv","fileFormat":"CSV","localFile":"/home/u/train.csv","fileSize":11,"fileContent":"YSxiCjEsMgozLDQK","fileContentString":""})",
       typeid(FileAsset)},
      {R"({"assetId":"1b7c6a5e-2f14-4d8e-9a51-3c2d1e0f9a8b","assetType":"EXTERNAL_FILE","assetRole":"UNKNOWN","repositoryInfo":{"repositoryType":"S3_REPOSITORY","secure":true,"host":"https://s3.amazonaws.com","region":"us-east-1"},"importedRepository":{"repositoryType":"HDFS_REPOSITORY","host":"nn"},"fileUrl":"s3://bucket/big.parquet","filename":"big.parquet","fileFormat":"UNKNOWN","fileSize":0})",
       typeid(ExternalFileAsset)},
      {R"({"assetId":"2b7c6a5e-2f14-4d8e-9a51-3c2d1e0f9a8b","name":"score.py","assetType":"SOURCE_CODE","assetRole":"MODEL_SOURCE","primaryModelSource":true,"sourceCode":"# tessaro.score\ndef score(d):\n  return \u003cd\u003e","sourceCodeFilePath":"src/score.py","sourceCodeType":null,"scoreFunction":"score","trainingFunction":""})",
       typeid(SourceCodeAsset)},
      {R"({"assetId":"3b7c6a5e-2f14-4d8e-9a51-3c2d1e0f9a8b","assetType":"SQL","repositoryInfo":{"repositoryType":"SQL_REPOSITORY","connectionUri":"postgres://u:pw@db/sales"},"sqlStatement":"select * from t where a = ?","parameters":{"p":{"value":{"k":[1,"two"]},"index":0},"q":{}}})",
       typeid(SQLAsset)},
      {R"({"assetId":"4b7c6a5e-2f14-4d8e-9a51-3c2d1e0f9a8b","assetType":"REST","targetUrl":"http://svc:8080/score"})",
       typeid(RESTAsset)},
      {R"({"assetId":"5b7c6a5e-2f14-4d8e-9a51-3c2d1e0f9a8b","assetType":"AWS_CONTAINER","containerHostname":"c1","image":"123.dkr.ecr/img:1","mode":"SingleModel","modelDataUrl":"s3://b/model.tar.gz","modelPackageName":"pkg","environment":{"A":"1","B":"2"}})",
       typeid(AWSContainerAsset)},
  };
  for (const auto& c : cases) {
    auto a = UnmarshalAsset(c.json);
    ASSERT_TRUE(a.has_value()) << c.json << ": " << a.error().message;
    // Binding the object itself lets typeid report its dynamic type; applied to the owner it would
    // name the wrapper.
    const Asset& asset = **a;
    EXPECT_EQ(typeid(asset), c.kind) << c.json;
    EXPECT_EQ(Encode(asset), c.json);
  }
}

TEST(Asset, DecodingFailures) {
  const std::string unknown = "Cannot unmarshal to Type Asset: Unknown asset type - ";
  struct Case {
    std::string json;
    std::string want;  // exact text, or a prefix when ending in "*"
  };
  // Kinds are case-sensitive, so "file" is unknown. A missing type and a null type both give the
  // message with nothing after the dash, and a repository without a type behaves the same way.
  // Numbers are strict too: neither "12" nor 1.5 passes for an integer.
  const Case cases[] = {
      {R"({"assetType":"file","filename":"x"})", unknown + "file"},
      {R"({"name":"x"})", unknown},
      {R"({"assetType":null})", unknown},
      {R"({"assetType":"FILE","assetId":"not-a-uuid"})", "*"},
      {R"({"assetType":"FILE","repositoryInfo":{"repositoryType":"FTP"}})",
       "Cannot unmarshal to RepositoryInfo: Unknown 'repositoryType` - FTP"},
      {R"({"assetType":"FILE","importedRepository":{}})",
       "Cannot unmarshal to RepositoryInfo: Unknown 'repositoryType` - "},
      // The common part fails before the kind is looked at.
      {R"({"assetType":"BOGUS","metaData":{"tags":"x"}})", "json: cannot unmarshal string*"},
      {R"({"assetType":"FILE","fileSize":"12"})", "json: cannot unmarshal string*"},
      {R"({"assetType":"FILE","fileContent":"not base64!"})", "*"},
      {R"({"assetType":"SQL","parameters":{"p":{"index":1.5}}})", "json: cannot unmarshal number 1.5*"},
      {R"({"assetType":"AWS_CONTAINER","environment":{"A":1}})", "json: cannot unmarshal number*"},
      {R"("FILE")", "json: cannot unmarshal string*"},
      {R"({"assetType":"FILE",)", "*"},
  };
  for (const auto& c : cases) {
    auto a = UnmarshalAsset(c.json);
    ASSERT_FALSE(a.has_value()) << c.json;
    // The star is cut off before comparing. A lone "*" therefore leaves an empty prefix, and the
    // row only demands that decoding fails.
    if (c.want.ends_with('*'))
      EXPECT_TRUE(a.error().message.starts_with(c.want.substr(0, c.want.size() - 1)))
          << c.json << " -> " << a.error().message;
    else
      EXPECT_EQ(a.error().message, c.want) << c.json;
  }
}

TEST(Asset, HostileInputGivesErrorsNotCrashes) {
  // A decoder that recursed without a depth limit could exhaust the stack on 100,000 nested
  // arrays. The three texts place them where free-form JSON is accepted: custom metadata, a raw
  // recipe and a parameter value.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& json :
       {R"({"assetType":"FILE","metaData":{"custom":{"x":)" + deep + "}}}",
        R"({"assetType":"FILE","repositoryInfo":{"repositoryType":"DATAIKU_REPO","rawRecipe":)" + deep + "}}",
        R"({"assetType":"SQL","parameters":{"p":{"value":)" + deep + "}}}"}) {
    auto a = UnmarshalAsset(json);
    EXPECT_FALSE(a.has_value());
    if (!a) {
      EXPECT_FALSE(a.error().message.empty());
    }
  }
  // Large but well-formed input must still be accepted. The 8,388,608 letters are a multiple of
  // four, so they are valid base64 without padding and decode to 6,291,456 bytes.
  const std::string big(8 << 20, 'A');
  auto a = UnmarshalAsset(R"({"assetType":"FILE","fileContent":")" + big + R"(","fileContentString":")" + big + "\"}");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->As<FileAsset>()->FileContent->size(), big.size() / 4 * 3);
  EXPECT_EQ(a->As<FileAsset>()->FileContentString.size(), big.size());
}

// Decoding into a filled record replaces it and does not merge: the old name, size, content and
// role disappear.
TEST(Asset, DecodingReplacesEveryFieldOfTheRecord) {
  auto f = NewFileAsset();
  f->SetFileName("old.csv").SetFileSize(5).SetFileContent({1});
  f->SetAssetRole("TEST_DATA");
  auto doc = json::Document::Parse(R"({"assetType":"FILE","fileFormat":"CSV"})");
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(f->DecodeJson((*doc)->root()).has_value());
  // Without an assetId in the input the id becomes zero; the one created with the record is not
  // kept and no new one is made.
  EXPECT_TRUE(f->AssetId.IsZero());
  EXPECT_EQ(Encode(*f), R"({"assetId":"00000000-0000-0000-0000-000000000000","assetType":"FILE","filename":"",)"
                        R"("fileFormat":"CSV","fileSize":0,"fileContent":null,"fileContentString":""})");
}

TEST(Asset, PolymorphicKeysMatchExactlyOthersIgnoringCase) {
  // AssetType, NAME and TargetURL are matched despite their case. RepositoryInfo is not, so it is
  // ignored as an unknown member and its nonsense type raises no error.
  auto a = UnmarshalAsset(
      R"({"AssetType":"REST","NAME":"svc","RepositoryInfo":{"repositoryType":"nonsense"},"TargetURL":"http://x"})");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_FALSE((*a)->GetRepoInfo());
  EXPECT_EQ(Encode(**a), R"({"assetId":"00000000-0000-0000-0000-000000000000","name":"svc","assetType":"REST",)"
                         R"("targetUrl":"http://x"})");
}

// A file name wins once it is set; until then the general name is returned. Source code has only
// the general name to give.
TEST(Asset, NameFallsBackFromFileNameForFileKinds) {
  auto ext = NewExternalFileAsset();
  ext->SetName("by-name");
  EXPECT_EQ(ext->GetName(), "by-name");
  ext->SetFileURL("s3://b/k").SetFileName("k");
  EXPECT_EQ(ext->GetName(), "k");
  auto file = NewFileAsset();
  file->SetName("n");
  EXPECT_EQ(file->GetName(), "n");
  auto src = NewSourceAsset();
  src->SetName("main.py");
  EXPECT_EQ(src->GetName(), "main.py");
}

TEST(AssetArray, DecodesInOrderAndStopsAtTheFirstBadElement) {
  AssetArray list;
  // The null in third place fails as an asset without a type, so the SQL element behind it is not
  // reached.
  auto doc = json::Document::Parse(
      R"([{"assetType":"REST","targetUrl":"u"},{"assetType":"FILE","filename":"f"},null,{"assetType":"SQL"}])");
  ASSERT_TRUE(doc.has_value());
  auto s = list.DecodeJson((*doc)->root());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "Cannot unmarshal to Type Asset: Unknown asset type - ");
  // The array is left partly filled after an error: the two elements before the bad one remain. A
  // caller that needs all or nothing has to check the result first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0].As<RESTAsset>(), nullptr);
  EXPECT_EQ(list[1]->GetName(), "f");

  auto null_doc = json::Document::Parse("[null]");
  // The value passed is the bare null inside the brackets. Null in place of an array succeeds and
  // leaves the existing two elements alone, whereas an object is refused.
  ASSERT_TRUE(list.DecodeJson((*null_doc)->root().Elements()[0]).has_value());
  EXPECT_EQ(list.size(), 2u);

  auto obj_doc = json::Document::Parse(R"({"assetType":"FILE"})");
  EXPECT_FALSE(AssetArray{}.DecodeJson((*obj_doc)->root()).has_value());
}

TEST(AssetArray, CopiesAreIndependent) {
  AssetArray a;
  auto f = NewFileAsset();
  f->SetFileName("one");
  a.push_back(std::move(f));
  a.push_back(NewSourceAsset());
  // The array holds owning pointers, so a copy must clone the assets. If it shared them, renaming
  // through b would change a as well.
  AssetArray b = a;
  b[0].As<FileAsset>()->SetFileName("two");
  EXPECT_EQ(a[0]->GetName(), "one");
  EXPECT_EQ(b[0]->GetName(), "two");
  // The sizes can only match because "one" and "two" are equally long.
  EXPECT_EQ(json::Marshal(a).value().size(), json::Marshal(b).value().size());
}

TEST(MaskConnectionURIPassword, HidesOnlyThePassword) {
  // The password runs from the first colon after the user to the '@', so p:q is hidden as a whole.
  // A user without a password, or an '@' that occurs in the query, changes nothing. Escapes, a
  // jdbc: prefix and the query pass through as they are, and text that is no URI comes back
  // untouched.
  const std::pair<std::string, std::string> cases[] = {
      {"postgres://admin:s3cr%40t@db:5432/sales?ssl=true", "postgres://admin:xxxxx@db:5432/sales?ssl=true"},
      {"jdbc:mysql://u:p@h/db", "jdbc:mysql://u:xxxxx@h/db"},
      {"mysql://user@h/db", "mysql://user@h/db"},
      {"mysql://h/db?x=a:b@c", "mysql://h/db?x=a:b@c"},
      {"mysql://u:p:q@h", "mysql://u:xxxxx@h"},
      {"", ""},
      {"not a uri", "not a uri"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MaskConnectionURIPassword(in), want) << in;
}

}  // namespace
}  // namespace tess::asset
