// Where a lower layer gives up on the spot (the sign-in probe cannot be sent, an upload's
// file cannot be read), the command ends as the standard logger's fatal call does: one dated
// line on standard error, nothing on standard output, no "Error: " or usage, status 1.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli/catalogue_fixture.h"

namespace tess::catalogue_test {
namespace {

using ::testing::MatchesRegex;

// "YYYY/MM/DD HH:MM:SS ", the logger's prefix.
constexpr size_t kDatedPrefix = 20;
const std::string kDated = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The whole of standard error: the prefix, then exactly `line`.
void ExpectDatedLine(const RunResult& r, const std::string& line) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_GE(r.err.size(), kDatedPrefix) << r.err;
  EXPECT_THAT(r.err.substr(0, kDatedPrefix), MatchesRegex(kDated));
  EXPECT_EQ(r.err.substr(kDatedPrefix), line + "\n");
}

using FatalPaths = CatalogueCli;

TEST_F(FatalPaths, ASignInProbeThatCannotBeSentEndsTheCommand) {
  TestServer gone;
  const std::string url = gone.Url();
  gone.Stop();
  const std::string settings = "{\n \"Host\": \"" + url + "\",\n \"Secured\": false\n}";
  ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess"), settings));
  const std::vector<std::string> commands[] = {{"init", url}, {"iterative", "engine", "use", "e1"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // libcurl's own words follow the request; they name the elapsed time.
    EXPECT_THAT(r.err, MatchesRegex(kDated + "Post \"" + url + "/gocli/token\": [^\n]+\n")) << r.err;
    // Nothing was saved on the way out.
    EXPECT_EQ(testsupport::ReadAll(home_.File(".tess")), settings);
    EXPECT_FALSE(std::filesystem::exists(home_.File(".tess_dev")));
  }
}

TEST_F(FatalPaths, AnUploadWhoseFileCannotBeReadEndsTheCommand) {
  Healthy();
  server_.On("GET",
             "/model-manage/api/storedModels/search/"
             "findAllByModelMetaDataName?modelName=m&size=1000&sort=lastModifiedDate,desc",
             Reply::Json(TestServer::HalList("storedModels", {ModelJson(Id(1), "m")})));
  ASSERT_TRUE(std::filesystem::create_directory(home_.File("dir")));
  ASSERT_EQ(::mkfifo(home_.File("fifo").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"missing.bin", "open missing.bin: no such file or directory"},
      {"dir", "read dir: is a directory"},
      {"fifo", "read fifo: not a regular file"},
  };
  for (const auto& [file, line] : cases) {
    SCOPED_TRACE(file);
    ExpectDatedLine(Run({"asset", "add", "m", file, "--upload"}), line);
  }
  for (const auto& sent : Sent()) EXPECT_TRUE(sent.starts_with("GET ")) << sent;
}

}  // namespace
}  // namespace tess::catalogue_test
