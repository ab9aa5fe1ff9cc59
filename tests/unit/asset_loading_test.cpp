// Asset loaders and URL checks: kinds, names, formats, roles and the size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/writer.h"
#include "sdk/services/service.h"
#include "sdk/utils/netutils/netutils.h"
#include "support/process.h"
#include "support/scoped_env.h"

namespace tess::services {
namespace {

// Gives the encoded text so that a test can look for one fragment without fixing the rest of the
// members.
std::string JsonOf(const asset::Asset& a) {
  json::Writer w;
  a.WriteJson(w);
  return w.Take();
}

TEST(AssetLoading, LocalFileLimitNamesFormatAndRole) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/reports/2020");
  // The upper-case extension shows that the format is derived from the path while Name keeps the
  // spelling found on disk.
  const std::string csv = dir.path() + "/reports/2020/q1.CSV";
  ASSERT_TRUE(testsupport::WriteFile(csv, "a,b\n"));
  // The second argument replaces FileName only. Name and format still come from the path: the
  // result is CSV although summary.json ends differently.
  auto a = Service::LoadLocalFileAsset(csv, "summary.json");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ((*a)->Name, "q1.CSV");
  EXPECT_EQ((*a)->FileName, "summary.json");
  EXPECT_EQ((*a)->FileFormat, "CSV");
  EXPECT_EQ((*a)->AssetRole, "TEST_DATA");
  // Four bytes: a, comma, b and the newline, which counts too.
  EXPECT_EQ((*a)->FileSize, 4);
  EXPECT_EQ((*a)->FileContentString, "a,b\n");

  const std::string big = dir.path() + "/big.bin";
  // The limit is inclusive and decimal: 10,000,000 bytes load and 10,000,001 do not, although 10
  // MiB would be 10,485,760. Both sides of the edge are needed to catch a changed comparison.
  ASSERT_TRUE(testsupport::WriteFile(big, std::string(10000000, 'x')));
  auto exact = Service::LoadLocalFileAsset(big, "");
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ((*exact)->FileSize, 10000000);
  ASSERT_TRUE(testsupport::WriteFile(big, std::string(10000001, 'x')));
  // With an empty file name argument, the message still identifies the file by its full path.
  auto over = Service::LoadLocalFileAsset(big, "");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message,
            "Local file " + big + " can't be loaded as LocalFileAsset because size is larger than 10 MB.");

  auto missing = Service::LoadLocalFileAsset(dir.path() + "/none.csv", "");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no such file or directory"), std::string::npos) << missing.error().message;
}

TEST(AssetLoading, ExternalFileAssets) {
  struct Case {
    std::string path, region;
    std::string json_part;  // expected inside the asset's JSON
    std::string error;
  };
  // Expected results by row: the host keeps its scheme and bucket, a leading slash before the
  // scheme is dropped, and a port becomes a number. A user name in the URL is refused with or
  // without a password.
  const Case cases[] = {
      {"s3://bucket/dir/file.pkl", "eu-west-1",
       R"("repositoryInfo":{"repositoryType":"S3_REPOSITORY","secure":false,"host":"s3://bucket","region":"eu-west-1"})",
       ""},
      {"/s3://bucket/f.csv", "", R"("fileUrl":"s3://bucket/f.csv")", ""},
      {"http://minio:9000/b/x.csv", "", R"("port":9000)", ""},
      {"s3://user:secret@bucket/file.pkl", "", "",
       "Unable to create external file asset:\ncannot store credentials with the url for ExternalFileAsset"},
      {"s3://user@bucket/file.pkl", "", "",
       "Unable to create external file asset:\ncannot store credentials with the url for ExternalFileAsset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = Service::LoadExternalFileAssetEx(c.path, "", c.region, false);
    // Error rows must end here, since a failed result holds no asset to dereference below.
    if (!c.error.empty()) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_NE(JsonOf(**a).find(c.json_part), std::string::npos) << JsonOf(**a);
  }
  // An empty file name argument makes both FileName and Name the last path segment. The extension
  // then decides format and role, and the size remains 0.
  auto pkl = Service::LoadExternalFileAssetEx("s3://bucket/dir/file.pkl", "", "eu-west-1", false);
  ASSERT_TRUE(pkl);
  EXPECT_EQ((*pkl)->FileURL, "s3://bucket/dir/file.pkl");
  EXPECT_EQ((*pkl)->FileName, "file.pkl");
  EXPECT_EQ((*pkl)->Name, "file.pkl");
  EXPECT_EQ((*pkl)->FileFormat, "PKL");
  EXPECT_EQ((*pkl)->AssetRole, "WEIGHTS_FILE");
  EXPECT_EQ((*pkl)->FileSize, 0);
}

// Inputs are positional: values a, b, c are stored under param0, param1, param2. Outputs are keyed
// by the given names instead and carry a null value.
TEST(AssetLoading, SqlParametersForInputAndOutput) {
  auto in = Service::LoadSQLAsset("MySQL://db:3306/sales", "select ?", {"a", "b", "c"}, "q", true);
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ((*in)->Parameters.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& p = (*in)->Parameters.at("param" + std::to_string(i));
    EXPECT_EQ(p.Index, i);
    EXPECT_EQ(p.Value, json::Value(std::string(1, static_cast<char>('a' + i))));
  }
  // Only the scheme was in mixed case, and it is written in lower case.
  EXPECT_NE(JsonOf(**in).find(R"("connectionUri":"mysql://db:3306/sales")"), std::string::npos) << JsonOf(**in);
  // A repeated output name collapses into one entry with the last position: a, b, a leaves two
  // entries, and a has index 2, not 0.
  auto out = Service::LoadSQLAsset("mysql://db/sales", "insert", {"a", "b", "a"}, "q", false);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)->Parameters.size(), 2u);
  EXPECT_EQ((*out)->Parameters.at("a").Index, 2);
  EXPECT_TRUE((*out)->Parameters.at("a").Value.IsNull());
  // Both arguments are bad here. The message shows that the statement is checked before the URL.
  auto empty = Service::LoadSQLAsset("%%%", "", {}, "q", true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "SQL asset requires a non empty SQL statement");
}

// The full URL is kept as FileURL, and its host and port are also split out into the repository
// information, the port as a number.
TEST(AssetLoading, HdfsAsset) {
  auto a = Service::LoadHDFSAsset("hdfs://namenode:8020/data/in.csv", "");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ((*a)->Name, "in.csv");
  EXPECT_EQ((*a)->FileURL, "hdfs://namenode:8020/data/in.csv");
  EXPECT_NE(JsonOf(**a).find(R"("host":"namenode","port":8020)"), std::string::npos) << JsonOf(**a);
}

TEST(AssetLoading, UrlRecognisers) {
  struct Case {
    const char* url;
    bool external, sql, hdfs, valid;
  };
  // Schemes match whatever their case, as S3A shows. ftp and a bare path are valid URLs that
  // belong to none of the three kinds. A non-numeric port, a broken percent escape or a raw tab
  // makes a URL invalid, and then even an s3 scheme does not count as external.
  const Case cases[] = {
      {"S3A://bucket/x", true, false, false, true},    {"https://host/x", true, false, false, true},
      {"ftp://host/x", false, false, false, true},     {"bucket/x", false, false, false, true},
      {"sqlserver://db/x", false, true, false, true},  {"snowflakedsiidriver://acct/x", false, true, false, true},
      {"hdfs://nn/x", false, false, true, true},       {"s3://bucket:port/x", false, false, false, false},
      {"s3://bucket/%zz", false, false, false, false}, {"s3://bucket/a\tb", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(netutils::ValidateExternalFileAssetURL(c.url), c.external);
    EXPECT_EQ(netutils::ValidSQLConnectionString(c.url), c.sql);
    EXPECT_EQ(netutils::ValidHDFSAssetURL(c.url), c.hdfs);
    EXPECT_EQ(netutils::IsValidURL(c.url), c.valid);
  }
}

TEST(AssetLoading, UploadAnswerBecomesAssetOfItsKind) {
  // RawJson holds encoded text, so a string value needs its own quotes inside the literal.
  clients::JsonObject answer{{"assetType", json::RawJson::FromCompact(R"("EXTERNAL_FILE")")},
                             {"fileUrl", json::RawJson::FromCompact(R"("s3://b/f.csv")")}};
  auto a = toAsset(answer);
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_NE(a->As<asset::ExternalFileAsset>(), nullptr);
  EXPECT_EQ(a->As<asset::ExternalFileAsset>()->FileURL, "s3://b/f.csv");
  // SQL is an asset kind elsewhere, but an upload answer naming it is refused.
  answer["assetType"] = json::RawJson::FromCompact(R"("SQL")");
  EXPECT_EQ(toAsset(answer).error().message, "AssetType not found:SQL");
  // A missing type takes the same error path and leaves the end of the message empty.
  answer.erase("assetType");
  EXPECT_EQ(toAsset(answer).error().message, "AssetType not found:");
}

}  // namespace
}  // namespace tess::services
