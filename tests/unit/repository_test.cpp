/*
 * Checks the JSON form of the repository records and of MetaData in both directions. Records are
 * encoded to text and compared as whole strings, which pins key order, omission rules and escaping
 * at once. On the way in, UnmarshalRepositoryInfo picks the concrete record from the
 * repositoryType value, and the result is encoded again to show that nothing was lost. The tests
 * share no state, so they can run in any order.
 */
#include "sdk/repository/repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "json/decode.h"
#include "sdk/repository/metadata.h"

namespace tess::repository {
namespace {

// A failed Marshal is recorded as a non-fatal failure and becomes "", so the caller's own
// comparison still runs instead of reading a missing value.
std::string Encode(const RepositoryInfo& r) {
  auto s = json::Marshal(r);
  EXPECT_TRUE(s.has_value());
  return s.value_or("");
}

// Omission differs by kind. An SQL record writes connectionUri even when it is empty, HDFS leaves
// out its unset fields, and for S3 it matters whether a setter was called, not which value it was
// given.
TEST(RepositoryInfo, EncodesByKindWithOmissionRules) {
  struct Case {
    std::string name;
    // A factory per case lets records of different concrete types sit in one table, each handed
    // over as an Owned<RepositoryInfo>.
    std::function<Owned<RepositoryInfo>()> make;
    std::string want;
  };
  const Case cases[] = {
      {"sql without uri keeps connectionUri", [] { return Owned<RepositoryInfo>(NewSQLRepositoryInfo()); },
       R"({"repositoryType":"SQL_REPOSITORY","connectionUri":""})"},
      {"hdfs empty", [] { return Owned<RepositoryInfo>(NewHDFSRepositoryInfo()); },
       R"({"repositoryType":"HDFS_REPOSITORY"})"},
      {"s3 without setters", [] { return Owned<RepositoryInfo>(NewS3ExternalRepositoryInfo()); },
       R"({"repositoryType":"S3_REPOSITORY"})"},
      {"s3 optionals set to zero are written",
       [] {
         auto r = NewS3ExternalRepositoryInfo();
         // Calling the setter is what marks an S3 field as present: false and 0 are written here,
         // while the case above, with no setter called, writes neither.
         r->SetSecure(false).SetPort(0);
         return Owned<RepositoryInfo>(std::move(r));
       },
       R"({"repositoryType":"S3_REPOSITORY","secure":false,"port":0})"},
      {"s3 all in field order",
       [] {
         auto r = NewS3ExternalRepositoryInfo();
         // The setters run in a different order from the expected keys (secure, host, port,
         // region), so the order must come from the record. The empty region is written as well,
         // because it was set.
         r->SetRegion("").SetPort(9000).SetHost("https://minio.local").SetSecure(true);
         return Owned<RepositoryInfo>(std::move(r));
       },
       R"({"repositoryType":"S3_REPOSITORY","secure":true,"host":"https://minio.local","port":9000,"region":""})"},
      {"azure",
       [] {
         auto r = NewAzureExternalRepositoryInfo();
         r->SetStorageAccountName("acct");
         return Owned<RepositoryInfo>(std::move(r));
       },
       R"({"repositoryType":"AZURE_REPOSITORY","storageAccountName":"acct"})"},
      {"git without classic flag",
       [] {
         auto r = NewGitRepositoryInfo();
         r->RepositoryBranch = "main";
         return Owned<RepositoryInfo>(std::move(r));
       },
       R"({"repositoryType":"GIT_REPO","repositoryBranch":"main"})"},
      {"plain base record", [] { return Owned<RepositoryInfo>(BaseRepositoryInfo{}); }, R"({"repositoryType":""})"},
      {"html characters escaped",
       [] {
         auto r = NewSQLRepositoryInfo();
         r->ConnectionURI = "postgres://h/db?a=<1>&b=2";
         return Owned<RepositoryInfo>(std::move(r));
       },
       R"({"repositoryType":"SQL_REPOSITORY","connectionUri":"postgres://h/db?a=\u003c1\u003e\u0026b=2"})"},
  };
  // The temporary returned by make() lives until the end of the full expression, so the reference
  // passed to Encode stays valid during the call.
  for (const auto& c : cases) EXPECT_EQ(Encode(*c.make()), c.want) << c.name;
}

// The inputs serve as expected outputs too, so they must be written in the encoder's key order and
// without spaces. They also show that secure false and port 0 survive as set values, that a time
// keeps its fraction and its +02:00 offset, and that rawRecipe keeps nested values and null.
TEST(RepositoryInfo, DecodesEveryKindAndWritesItBack) {
  struct Case {
    std::string json;
    // A reference, because std::type_info cannot be copied; the objects that typeid yields live
    // until the program ends.
    const std::type_info& kind;
  };
  const Case cases[] = {
      {R"({"repositoryType":"S3_REPOSITORY","secure":false,"host":"http://s3.local","port":0,"region":"eu-west-1"})",
       typeid(S3ExternalRepositoryInfo)},
      {R"({"repositoryType":"AZURE_REPOSITORY","storageAccountName":"models"})", typeid(AzureExternalRepositoryInfo)},
      {R"({"repositoryType":"BUILT_IN_REPOSITORY","importDirectory":"/import"})", typeid(BuiltInRepository)},
      {R"({"repositoryType":"SQL_REPOSITORY","connectionUri":"mysql://u:p@db:3306/sales"})", typeid(SQLRepositoryInfo)},
      {R"({"repositoryType":"HDFS_REPOSITORY","host":"namenode","port":8020})", typeid(HDFSRepositoryInfo)},
      {R"({"repositoryType":"SAGEMAKER_REPO","region":"us-east-1","accessKeyId":"AK","secretAccessKey":"SK"})",
       typeid(SagemakerRepositoryInfo)},
      {R"({"repositoryType":"GIT_REPO","classicRepository":true,"repositoryDirectory":"/r","repositoryRemote":"git@h:r.git","repositoryBranch":"dev","lastCommitId":"abc123","lastSyncStatus":"OK","lastSyncMessages":"synced","lastSyncDate":"2023-04-01T10:00:00Z","lastCommitDate":"2023-03-31T09:30:15.25+02:00"})",
       typeid(GitRepositoryInfo)},
      {R"({"repositoryType":"DATAIKU_REPO","projectName":"Churn","projectKey":"CHURN","projectType":"p","projectStatus":"active","projectDescription":"d","projectShortDesc":"s","recipeName":"r1","recipeType":"python","lastImportTime":"2022-12-01T00:00:00Z","location":"/dss","rawRecipe":{"inputs":{"main":[{"ref":"ds"}]},"params":[1,2.5,null,"x"]}})",
       typeid(DataikuRepositoryInfo)},
  };
  for (const auto& c : cases) {
    auto r = UnmarshalRepositoryInfo(c.json);
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().message;
    // Applied to a reference to a polymorphic class, typeid gives the dynamic type, which is what
    // the decoder had to choose.
    const RepositoryInfo& info = **r;
    EXPECT_EQ(typeid(info), c.kind) << c.json;
    EXPECT_EQ(Encode(info), c.json);
  }
}

TEST(RepositoryInfo, DecodingFailures) {
  // The comparison is exact, so the differing quote marks around repositoryType and the trailing
  // space belong to the expected text. A missing, null or empty type adds nothing after the dash.
  const std::string unknown = "Cannot unmarshal to RepositoryInfo: Unknown 'repositoryType` - ";
  struct Case {
    std::string json;
    std::string want;  // exact text, or a prefix when ending in "*"
  };
  const Case cases[] = {
      {R"({"repositoryType":"s3_repository","host":"h"})", unknown + "s3_repository"},
      {R"({"host":"h"})", unknown},
      {R"({"repositoryType":null})", unknown},
      {R"({"repositoryType":""})", unknown},
      {R"({"repositoryType":"HDFS_REPOSITORY","host":"h","port":"80"})", "json: cannot unmarshal string*"},
      {R"({"repositoryType":5})", "json: cannot unmarshal number*"},
      {R"({"repositoryType":"GIT_REPO","lastSyncDate":"yesterday"})", "*"},
      {R"(["S3_REPOSITORY"])", "json: cannot unmarshal array*"},
      {R"({"repositoryType":"S3_REPOSITORY")", "*"},
      {"", "*"},
  };
  for (const auto& c : cases) {
    auto r = UnmarshalRepositoryInfo(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    // A trailing "*" is cut off and the rest must begin the message. For "*" alone the rest is
    // empty, which fits whatever message comes, so such a case checks just that decoding fails.
    if (c.want.ends_with('*'))
      EXPECT_TRUE(r.error().message.starts_with(c.want.substr(0, c.want.size() - 1))) << r.error().message;
    else
      EXPECT_EQ(r.error().message, c.want);
  }
}

// Keys given as RepositoryType, HOST and Port are found and written back in the record's own
// spelling. The unknown key extra is dropped without an error.
TEST(RepositoryInfo, KeysMatchIgnoringCaseButTypeValueIsExact) {
  auto r = UnmarshalRepositoryInfo(R"({"RepositoryType":"HDFS_REPOSITORY","HOST":"nn","Port":9000,"extra":[1]})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(Encode(**r), R"({"repositoryType":"HDFS_REPOSITORY","host":"nn","port":9000})");
}

TEST(RepositoryInfo, CopiesThroughOwnedAreDeep) {
  auto s3 = NewS3ExternalRepositoryInfo();
  s3->SetHost("a");
  Owned<RepositoryInfo> original(std::move(s3));
  Owned<RepositoryInfo> copy = original;
  // Changes the copy alone: if both handles shared one record, the original's host would read "b"
  // as well.
  copy.As<S3ExternalRepositoryInfo>()->SetHost("b");
  EXPECT_EQ(original.As<S3ExternalRepositoryInfo>()->Host, "a");
  EXPECT_EQ(copy.As<S3ExternalRepositoryInfo>()->Host, "b");
}

TEST(MetaData, OmitsEmptyMembersAndRoundTrips) {
  EXPECT_EQ(json::Marshal(MetaData{}).value(), "{}");
  const std::string full =
      R"({"custom":{"a":{"x":[true,null]},"b":1.5},"tags":["prod","v2"],"name":"churn","description":"Churn model","expirationDate":"2030-01-01T00:00:00Z"})";
  // One record takes both decodes, so a tag or description left over from the first would show up
  // in the second's output.
  MetaData m;
  ASSERT_TRUE(json::Unmarshal(full, m).has_value());
  EXPECT_EQ(json::Marshal(m).value(), full);
  // Decoding replaces: members absent from the JSON end up empty.
  ASSERT_TRUE(json::Unmarshal(R"({"name":"other"})", m).has_value());
  EXPECT_EQ(json::Marshal(m).value(), R"({"name":"other"})");
}

}  // namespace
}  // namespace tess::repository
