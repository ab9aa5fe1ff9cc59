/*
 * Builds asset lists by hand, renders them with AssetTables and compares the complete text, so
 * column widths, padding and blank lines are part of what is checked. Ownership of an asset moves
 * into the AssetArray, which is why fields are filled in before push_back. The lists go from
 * empty, through entries that yield no row, to a mix with one table per kind.
 */
#include <gtest/gtest.h>

#include "cli/utils/record_tables.h"
#include "sdk/asset/asset.h"

namespace tess::asset {
namespace {

// Fills the first and last UUID groups with one character, so Id('a') is
// aaaaaaaa-0000-4000-8000-aaaaaaaaaaaa and a row can be traced to its asset. Pass a hex digit,
// because value() needs a successful parse.
Uuid Id(char c) { return ParseUuid(std::string(8, c) + "-0000-4000-8000-" + std::string(12, c)).value(); }

// The source code heading is printed even with nothing under it, while one sentence about
// attachments stands in for all the other tables.
TEST(AssetArrayString, EmptyList) {
  EXPECT_EQ(cliutils::AssetTables(AssetArray{}),
            "\nSource code files:\n"
            "\nModel has no source code files\n"
            "\nModel has no attachments\n");
}

TEST(AssetArrayString, RestAssetsAndUnknownTypesGiveNoRow) {
  AssetArray list;
  list.push_back(NewRESTAsset());
  auto odd = std::make_unique<BaseAsset>();
  odd->SetAssetType("SOMETHING_NEW");
  list.push_back(std::move(odd));
  // An owner holding no asset: rendering has to step over a null entry without dereferencing it.
  list.push_back(Owned<Asset>());
  EXPECT_EQ(cliutils::AssetTables(list),
            "\nSource code files:\n"
            "\nModel has no source code files\n"
            "\nModel has no attachments\n");
}

TEST(AssetArrayString, MixedListRendersOneTablePerKind) {
  AssetArray list;

  auto rest = NewRESTAsset();
  rest->TargetURL = "http://svc";
  list.push_back(std::move(rest));

  auto main = NewSourceAsset();
  main->SetAssetId(Id('a'));
  main->SetName("main.py");
  main->SetPrimaryModelSource(true);
  list.push_back(std::move(main));

  auto file = NewFileAsset();
  file->SetAssetId(Id('b'));
  // Loses to the file name set next: the FILENAME column shows train.csv and this text appears
  // nowhere.
  file->SetName("ignored");
  file->SetFileName("train.csv").SetFileSize(1234567);
  list.push_back(std::move(file));

  auto ext = NewExternalFileAsset();
  ext->SetAssetId(Id('c'));
  ext->SetName("by-name");
  // No file name is given, so FILENAME falls back to by-name. A size of 0 is still printed as 0,
  // not left blank.
  ext->SetFileURL("s3://bucket/k.parquet").SetFileSize(0);
  list.push_back(std::move(ext));

  auto sql = NewSQLAsset();
  sql->SetAssetId(Id('d'));
  auto repo = repository::NewSQLRepositoryInfo();
  repo->ConnectionURI = "postgres://admin:hunter2@db:5432/sales";
  sql->SetRepoInfo(std::move(repo));
  sql->SQLStatement = "select 1";
  list.push_back(std::move(sql));

  auto sql_without_repo = NewSQLAsset();
  sql_without_repo->SetAssetId(Id('e'));
  // An HDFS repository has no connection URI to show, so that cell is blank, yet the row itself
  // must remain.
  sql_without_repo->SetRepoInfo(repository::NewHDFSRepositoryInfo());
  sql_without_repo->SQLStatement = "q";
  list.push_back(std::move(sql_without_repo));

  auto aws = NewAWSContainerAsset();
  aws->SetAssetId(Id('f'));
  aws->ContainerHostname = "c1";
  aws->Image = "img:1";
  aws->Mode = "Single";
  aws->ModelDataURL = "s3://b/m.tgz";
  aws->ModelPackageName = "pkg";
  list.push_back(std::move(aws));

  const std::string out = cliutils::AssetTables(list);
  // Rows start with two spaces, columns are three apart and the last is followed by two. Sizes are
  // right-aligned, text is left-aligned, and a column is as wide as its longest cell or heading.
  EXPECT_EQ(out,
            "\nSource code files:\n"
            "  ASSETID                                FILENAME   PRIMARY SOURCE CODE  \n"
            "  aaaaaaaa-0000-4000-8000-aaaaaaaaaaaa   main.py    true                 \n"
            "\n\n Local Attachments:\n"
            "  ASSETID                                FILENAME    SIZE     \n"
            "  bbbbbbbb-0000-4000-8000-bbbbbbbbbbbb   train.csv   1234567  \n"
            "\n\n External Attachments:\n"
            "  ASSETID                                FILENAME   SIZE   URL                    \n"
            "  cccccccc-0000-4000-8000-cccccccccccc   by-name       0   s3://bucket/k.parquet  \n"
            "\n\n AWSContainer Assets:\n"
            "  ASSETID                                CONTAINERHOSTNAME   IMAGE   MODE     MODELDATAURL   "
            "MODELPACKAGENAME  \n"
            "  ffffffff-0000-4000-8000-ffffffffffff   c1                  img:1   Single   s3://b/m.tgz   pkg          "
            "     \n"
            "\n\n SQL Assets:\n"
            "  ASSETID                                CONNECTIONURI                          SQLSTATEMENT  \n"
            "  dddddddd-0000-4000-8000-dddddddddddd   postgres://admin:xxxxx@db:5432/sales   select 1      \n"
            "  eeeeeeee-0000-4000-8000-eeeeeeeeeeee                                          q             \n");
  // Keeps guarding the password even if the expected table above is later replaced by new output.
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
}

// One attachment removes the "no attachments" sentence, but the one about source code stays. The
// size 7 is padded to the four characters of its heading.
TEST(AssetArrayString, AttachmentsWithoutSourceCode) {
  AssetArray list;
  auto file = NewFileAsset();
  file->SetAssetId(Id('1'));
  file->SetFileName("w.pkl").SetFileSize(7);
  list.push_back(std::move(file));
  EXPECT_EQ(cliutils::AssetTables(list),
            "\nSource code files:\n"
            "\nModel has no source code files\n"
            "\n\n Local Attachments:\n"
            "  ASSETID                                FILENAME   SIZE  \n"
            "  11111111-0000-4000-8000-111111111111   w.pkl         7  \n");
}

}  // namespace
}  // namespace tess::asset
