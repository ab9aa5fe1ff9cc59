// Local model assembly for the iterative commands, in-process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/iterativedev/utils.h"
#include "common/io.h"
#include "support/process.h"
#include "support/scoped_env.h"

namespace tess::commands::iterativedev {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

class AssemblyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected names and printed lines are compared as text with root_, so symbolic links in the
    // temporary path are resolved before anything is built on it.
    root_ = std::filesystem::canonical(dir_.path()).string();
    std::filesystem::create_directories(root_ + "/model/sub");
    std::filesystem::create_directories(root_ + "/common");
    ASSERT_TRUE(WriteFile(root_ + "/model/echo.py", "# tessaro.score\ndef score(x):\n"));
    ASSERT_TRUE(WriteFile(root_ + "/model/helper.py", "def h():\n"));
    // The upper-case extension is deliberate input: the first test passes no schema path, so a set
    // InputSchema can only come from this file and shows that the extension matches in any letter
    // case.
    ASSERT_TRUE(WriteFile(root_ + "/model/sub/s.AVSC", R"({"type":"string"})"));
    ASSERT_TRUE(WriteFile(root_ + "/model/sub/.hidden.txt", "x"));
    ASSERT_TRUE(WriteFile(root_ + "/common/other.py", "def o():\n"));
    ASSERT_TRUE(WriteFile(root_ + "/data.csv", "a,b\n1,2\n"));
  }
  std::string root_;
  TempDir dir_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  // io_ holds the addresses of the three streams, so it is declared after them and is destroyed
  // before them.
  ScopedIO io_{{&out_, &err_, &in_, -1}};
};

TEST_F(AssemblyTest, FilesDirectoriesAndSchemasBecomeAssetsOnce) {
  // echo.py and helper.py are reached twice, once by their own path and once through the walk of
  // model. The directory is second in the list, yet its new files come last in the result, after
  // the files named directly.
  auto model = createStoredModel(
      {root_ + "/model/echo.py", root_ + "/model", root_ + "/common/other.py", root_ + "/model/helper.py"}, {}, {});
  ASSERT_TRUE(model) << model.error().message;
  // The model is named by the whole path of the first source, while the asset for the same file is
  // just "echo.py".
  EXPECT_EQ(model->ModelMetaData.Name, root_ + "/model/echo.py");
  std::vector<std::string> seen;
  for (const auto& a : *model->ModelAssets) {
    // As gives null for another kind, so each asset gets the tag of its kind; "*" marks the
    // primary source. An asset of a third kind would leave no entry here.
    if (const auto* src = a.As<asset::SourceCodeAsset>()) {
      seen.push_back("src:" + src->SourceCodeFilePath + (src->PrimaryModelSource ? "*" : ""));
    } else if (const auto* f = a.As<asset::FileAsset>()) {
      seen.push_back("file:" + f->FileName);
    }
  }
  // The file of another directory keeps only its name; the schema found in the walk is an
  // asset as well; the hidden file under the source directory's walk is not left out
  // (its relative path starts with "sub/").
  EXPECT_EQ(seen, (std::vector<std::string>{"src:echo.py*", "src:other.py", "src:helper.py", "file:.hidden.txt",
                                            "file:s.AVSC"}));
  ASSERT_TRUE(model->ModelMetaData.InputSchema);
  EXPECT_EQ(model->ModelMetaData.InputSchema->size(), 1u);
  // Finding a schema fills InputSchema but does not switch checking on.
  EXPECT_FALSE(model->ModelMetaData.EnableInputSchemaChecking);
  EXPECT_EQ(out_.str(), "Skipping duplicate file:  " + root_ + "/model/echo.py\n" + "Skipping file:  " + root_ +
                            "/model/helper.py\n");
}

TEST_F(AssemblyTest, ErrorsComeBackUnchanged) {
  // A data file alone gives nothing to derive the model type from.
  auto unknown = createStoredModel({root_ + "/data.csv"}, {}, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "Model type unknown! Supported model Types:\n"
            "PYTHON,PYTHON3,R,PFA/JSON,C,CPP,CC,JUPYTER,PFA/YAML,PFA/PPFA,JAVA,OCTAVE,DMN,CMMN,SAGEMAKER,PYSPARK");
  // A good primary source does not excuse a missing path later in the list, nor a missing schema.
  EXPECT_FALSE(createStoredModel({root_ + "/model/echo.py", root_ + "/missing"}, {}, {}));
  EXPECT_FALSE(createStoredModel({root_ + "/model/echo.py"}, {root_ + "/missing.avsc"}, {}));
}

TEST_F(AssemblyTest, JobInputsByKindAndOutputFilesEmptied) {
  auto inputs = loadAssets({root_ + "/data.csv", "s3://bucket/in.csv", root_ + "/common/other.py"});
  ASSERT_TRUE(inputs) << inputs.error().message;
  ASSERT_EQ(inputs->size(), 3u);
  const auto* file = (*inputs)[0].As<asset::FileAsset>();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->FileName, "data.csv");
  EXPECT_EQ(file->FileContentString, "a,b\n1,2\n");
  // Two lines of four bytes each, line breaks included.
  EXPECT_EQ(file->FileSize, 8);
  EXPECT_NE((*inputs)[1].As<asset::ExternalFileAsset>(), nullptr);
  EXPECT_NE((*inputs)[2].As<asset::SourceCodeAsset>(), nullptr);

  // The file starts with three bytes, so a size of 0 below proves it was emptied and not merely
  // opened.
  ASSERT_TRUE(WriteFile(root_ + "/out.json", "old"));
  auto files = createOutputFiles({root_ + "/out.json", root_ + "/new.json"});
  ASSERT_TRUE(files) << files.error().message;
  // The descriptors come back open and belong to the caller.
  for (int fd : *files) ::close(fd);
  EXPECT_EQ(std::filesystem::file_size(root_ + "/out.json"), 0u);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/new.json"));
  // Missing parent directories are not created; the call fails.
  EXPECT_FALSE(createOutputFiles({root_ + "/no/such/dir/out.json"}));
}

}  // namespace
}  // namespace tess::commands::iterativedev
