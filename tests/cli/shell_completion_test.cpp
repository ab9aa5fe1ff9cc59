// The generated bash completion, driven the way bash drives it: COMP_WORDS and COMP_CWORD set
// for a partial command line, the completion function called, its candidates compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"

namespace tess {
namespace {

using testsupport::BuildTreeFile;
using testsupport::RunOptions;
using testsupport::RunTess;

std::string ShellWord(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The candidates for the line `words` (the last word is the one under the cursor), sorted,
// computed in `cwd`.
std::vector<std::string> Complete(const std::vector<std::string>& words, const std::string& cwd) {
  std::string script = "source " + ShellWord(BuildTreeFile("docs/tess.bash")) + " || exit 3\nCOMP_WORDS=(";
  for (const auto& w : words) script += ShellWord(w) + " ";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
            "\n_tess || exit 4\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  RunOptions o;
  o.binary = "/bin/bash";
  o.cwd = cwd;
  auto r = RunTess({"--norc", "--noprofile", "-c", script}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    if (end > start) out.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ShellCompletion, BashCompletesCommandsFlagsPathsAndValueSets) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir.path() + "/data.json", "{}"));
  ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/docs"));

  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"tess", "mo"}, {"model"}},
      {{"tess", "job", "create", ""}, {"batchjob", "deployedbatch", "testjob", "trainingjob"}},
      // An alias leads to the same command; candidates are names only.
      {{"tess", "job", "add", "t"}, {"testjob", "trainingjob"}},
      {{"tess", "model", "ls", "--"}, {"--help", "--id", "--ojson", "--recent"}},
      {{"tess", "model", "add", "-"},
       {"--asset-dir", "--group", "--help", "--init", "--input-check-off", "--metrics", "--ojson", "--output-check-off",
        "--schema-check-off", "--schema-in", "--schema-out", "--score", "--training", "--verbose", "-V", "-h", "-i",
        "-o"}},
      // Positional arguments: the model ID is free text, the file a path.
      {{"tess", "model", "add", "d"}, {}},
      {{"tess", "model", "add", "sample_model", "d"}, {"data.json", "docs"}},
      // Flag values: files, directories, a fixed set; the value of a flag is no argument.
      {{"tess", "model", "add", "-i", "d"}, {"data.json", "docs"}},
      {{"tess", "model", "add", "--schema-out", "data.json", "x", "d"}, {"data.json", "docs"}},
      {{"tess", "model", "add", "--asset-dir", "d"}, {"docs"}},
      {{"tess", "deployment", "ls", "--state", ""}, {"CREATED", "DEPLOYED", "FAILURE", "INIT", "REMOVED", "UNKNOWN"}},
      {{"tess", "deployment", "ls", "--state", "=", "D"}, {"DEPLOYED"}},
      // A bool flag takes no value: the word after it is still a subcommand.
      {{"tess", "iterative", "logs", "-f", "--t"}, {"--tail"}},
      // Every further file of a deployment is a path too.
      {{"tess", "iterative", "model", "deploy", "m.py", "data.json", "d"}, {"data.json", "docs"}},
      // After "--" nothing is a flag or a subcommand.
      {{"tess", "schema", "--", "i"}, {}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    EXPECT_EQ(Complete(c.words, dir.path()), c.expected);
  }
}

}  // namespace
}  // namespace tess
