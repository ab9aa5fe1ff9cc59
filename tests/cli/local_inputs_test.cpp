// Local inputs that are not regular files, and upload file names that could inject part
// headers, through the real binary against a strict platform (an unexpected request fails
// the test): every command ends at once with a clear error naming the path, and changes
// nothing.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/catalogue_fixture.h"
#include "support/sanitizer.h"

namespace tess::catalogue_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using testsupport::kSanitized;

const std::string kByName =
    "/model-manage/api/storedModels/search/findAllByModelMetaDataName?modelName=m&size=1000&sort=lastModifiedDate,desc";
const std::string kSnapshot = Id(100);
const std::string kSnapshotPath = "/model-manage/api/deployableModels/" + kSnapshot;

enum class Kind { Fifo, DevZero, Directory };

struct KindCase {
  const char* name;
  Kind kind;
  const char* message;
};

const KindCase kKinds[] = {
    {"fifo without a writer", Kind::Fifo, "not a regular file"},
    {"symbolic link to /dev/zero", Kind::DevZero, "not a regular file"},
    {"directory", Kind::Directory, "is a directory"},
};

class LocalInputs : public CatalogueCli {
 protected:
  void SetUp() override {
    CatalogueCli::SetUp();
    ASSERT_TRUE(testsupport::WriteFile(home_.File("src.py"), "# tessaro.score\ndef score(x):\n  return x\n"));
    ASSERT_TRUE(
        testsupport::WriteFile(home_.File(".tess_dev"), R"({"IsGatewayURL":false,"EngineName":"","EngineURL":")" +
                                                            server_.Url() + R"(","IsSecured":false,"AuthToken":""})"));
  }
  void ModelM() {
    Healthy();
    server_.On("GET", kByName, Reply::Json(TestServer::HalList("storedModels", {ModelJson(Id(1), "m")})));
  }
  void Snapshot() {
    server_.On("GET", kSnapshotPath,
               Reply::Json(R"({"id":")" + kSnapshot + R"(","storedModel":)" + ModelJson(Id(1), "m") + "}"));
  }

  // Makes `relative` (under HOME) a thing of the kind. Inside a directory that a command
  // walks, a directory is met through a symbolic link (a real one would be walked into).
  void Make(const std::string& relative, Kind kind, bool walked) {
    const std::string path = home_.File(relative);
    fs::create_directories(fs::path(path).parent_path());
    switch (kind) {
      case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case Kind::DevZero: fs::create_symlink("/dev/zero", path); break;
      case Kind::Directory:
        if (walked) {
          fs::create_directories(home_.File("elsewhere"));
          fs::create_directory_symlink(home_.File("elsewhere"), path);
        } else {
          fs::create_directories(path);
        }
        break;
    }
  }

  RunResult RunQuick(const std::vector<std::string>& args) {
    RunOptions o;
    o.home = home_.path();
    o.cwd = home_.path();
    o.timeout_seconds = 10;
    if (!kSanitized) o.memory_limit_bytes = uint64_t{1} << 30;
    return testsupport::RunTess(args, o);
  }
};

TEST_F(LocalInputs, EveryReaderRefusesWhatIsNotARegularFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string bad;      // the path (under HOME) that is made a FIFO, device or directory
    bool walked = false;  // met in a directory walk
    // A directory named here is walked as the command documents, so it is no fault.
    bool takes_directories = false;
  };
  const Case cases[] = {
      {"embedded asset", {"asset", "add", "m", "bad.csv"}, "bad.csv"},
      {"uploaded asset", {"asset", "add", "m", "bad.csv", "--upload"}, "bad.csv"},
      {"source code asset", {"asset", "add", "m", "bad.py"}, "bad.py"},
      {"primary source", {"model", "add", "m2", "bad.py"}, "bad.py"},
      {"input schema", {"model", "add", "m2", "src.py", "--schema-in", "bad.json"}, "bad.json"},
      {"asset directory", {"model", "add", "m2", "src.py", "--asset-dir", "assets"}, "assets/bad.csv", true},
      {"schema infer", {"schema", "infer", "bad.json"}, "bad.json"},
      {"schema validate", {"schema", "validate", "bad.json"}, "bad.json"},
      {"mlc trigger", {"mlc", "trigger", "-f", "bad.json"}, "bad.json"},
      {"embedded job input", {"job", "create", "batchjob", kSnapshot, "bad.csv", "out.json"}, "bad.csv"},
      {"uploaded job input",
       {"job", "create", "batchjob", kSnapshot, "bad.csv", "out.json", "--upload-input"},
       "bad.csv"},
      {"iterative model file", {"iterative", "model", "deploy", "src.py", "bad.csv"}, "bad.csv", false, true},
      {"iterative model source", {"iterative", "model", "deploy", "src.py", "lib/bad.py"}, "lib/bad.py", false, true},
      {"iterative model directory", {"iterative", "model", "deploy", "src.py", "assets"}, "assets/bad.csv", true},
      {"iterative job input",
       {"iterative", "job", "create", "batchjob", "src.py", "--input", "bad.csv", "--output", "out.json"},
       "bad.csv"},
  };
  ModelM();
  Snapshot();
  // The runtime (the same server) is asked for its state before a model is assembled.
  server_.On("GET", "/1/job/status", Reply::Json(R"({"state":"init"})"));
  for (const auto& k : kKinds) {
    for (const auto& c : cases) {
      if (k.kind == Kind::Directory && c.takes_directories) continue;
      SCOPED_TRACE(std::string(k.name) + ": " + c.name);
      Make(c.bad, k.kind, c.walked);
      RunResult r = RunQuick(c.args);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_THAT(r.err, HasSubstr(c.bad + ": " + k.message));
      EXPECT_THAT(r.out, Not(HasSubstr("success")));
      fs::remove_all(home_.File(c.bad));
      fs::remove_all(home_.File("elsewhere"));
    }
  }
  // Only reads reached the platform (and the runtime, which is the same server here).
  for (const auto& req : server_.Requests()) EXPECT_EQ(req.method, "GET") << req.target;
  EXPECT_FALSE(fs::exists(home_.File("out.json")));
}

TEST_F(LocalInputs, RegularFilesThroughSymbolicLinksAndAtTheLimitStillLoad) {
  ASSERT_TRUE(testsupport::WriteFile(home_.File("exact.bin"), std::string(10000000, 'x')));
  fs::create_symlink(home_.File("exact.bin"), home_.File("link.bin"));
  ModelM();
  server_.On("PUT", "/model-manage/api/storedModels/" + Id(1),
             [](const RecordedRequest& r) { return Reply::Json(r.body); });
  RunResult r = RunQuick({"asset", "add", "m", "link.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Last("PUT").body, HasSubstr(R"("name":"link.bin","assetType":"FILE")"));
  EXPECT_THAT(Last("PUT").body, HasSubstr(R"("fileSize":10000000)"));
}

TEST_F(LocalInputs, AnUploadWhoseFileNameHoldsALineBreakIsRefusedBeforeItIsSent) {
  ModelM();
  for (const char* name : {"a.csv\r\nX-Injected: 1", "a.csv\nX-Injected: 1"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(testsupport::WriteFile(home_.File(name), "a,b\n"));
    RunResult r = RunQuick({"asset", "add", "m", name, "--upload"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("X-Injected: 1\" holds a line break or NUL, which cannot stand in a part header"));
    EXPECT_THAT(r.err, Not(HasSubstr("\nX-Injected")));
    fs::remove(home_.File(name));
  }
  for (const auto& req : server_.Requests()) EXPECT_EQ(req.method, "GET") << req.target;
}

}  // namespace
}  // namespace tess::catalogue_test
