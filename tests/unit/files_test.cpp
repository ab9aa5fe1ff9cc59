/*
 * Checks path expansion and the opening, sizing, describing and reading of local files, comparing
 * results and error messages as exact strings. Expansion depends on the environment, so tests pin
 * variables through a scope guard that puts the earlier state back. The file tests share a fixture
 * that makes a temporary directory with a five-byte file holding a NUL and a newline, then removes
 * the directory. Content cut at the NUL would therefore show as a wrong size or wrong bytes.
 */
#include "sdk/utils/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tess::sdkutils {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before setenv or unsetenv runs, because either call
    // may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty optional means the variable was not set at all, which the destructor restores with
  // unsetenv; a variable set to "" is kept apart and comes back as "".
  std::optional<std::string> saved_;
};

std::string Cwd() { return std::filesystem::current_path().string(); }

TEST(ExpandPath, ExpandsEnvironmentHomeAndCleans) {
  ScopedEnv home("HOME", "/home/bob");
  ScopedEnv user("USER", "bob");
  ScopedEnv unset("TESS_TEST_UNSET", nullptr);
  const std::string cwd = Cwd();
  // An unset variable expands to nothing, so "$TESS_TEST_UNSET/x" becomes the absolute "/x" and
  // gets no working directory in front. A dollar that starts no complete name stays as typed, as
  // in "a$-b/$" and "${USER". The long chain of ".." gives "/" only while the working directory is
  // no deeper than the chain.
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"~/models/$USER/x.py", "/home/bob/models/bob/x.py"},
      {"a/../b", cwd + "/b"},
      {"~", "/home/bob"},
      {"~/", "/home/bob"},
      {"${USER}_dir", cwd + "/bob_dir"},
      {"$TESS_TEST_UNSET/x", "/x"},
      {"price$", cwd + "/price$"},
      {"a$-b/$", cwd + "/a$-b/$"},
      {"${USER", cwd + "/${USER"},
      {"${}x", cwd + "/${}x"},
      {"/a//b/./c/../d/", "/a/b/d"},
      {"/../x", "/x"},
      {"../../../../../../../../..", "/"},
      {"", cwd},
      {".", cwd},
      {"x/~", cwd + "/x/~"},
  };
  for (const auto& c : cases) {
    auto got = ExpandPath(c.path);
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.path;
  }
}

TEST(ExpandPath, UserSpecificHomeIsAnError) {
  for (const char* path : {"~bob/x", "~root"}) {
    auto got = ExpandPath(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().message, "cannot expand user-specific home dir");
  }
}

TEST(ExpandPath, FallsBackToTheAccountsHomeDirectory) {
  struct passwd* pw = getpwuid(getuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "no account entry";
  // HOME is set but empty here, and that must count as having no home, so the directory comes from
  // the password database.
  ScopedEnv home("HOME", "");
  auto got = ExpandPath("~/f");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, CleanPath(std::string(pw->pw_dir) + "/f"));
}

class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tess-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The explicit length 5 keeps the bytes after the NUL. The temporary stream closes at the end
    // of this statement, so the content is written before the mode is changed.
    std::ofstream(dir_ + "/data.bin", std::ios::binary) << std::string("a\0b\nc", 5);
    // The mode is set explicitly because the mode at creation depends on the process's umask.
    ASSERT_EQ(chmod((dir_ + "/data.bin").c_str(), 0640), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FileHelpers, ReadContentSizeAndInfo) {
  ScopedEnv home("HOME", dir_.c_str());
  auto bytes = LoadLocalFileAsBytes("~/data.bin");
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(*bytes, std::string("a\0b\nc", 5));

  auto size = GetLocalFileSize("$HOME/./data.bin");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 5);

  auto info = GetLocalFileInfo(dir_ + "/data.bin");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name, "data.bin");
  EXPECT_EQ(info->size, 5);
  // Permission bits alone are expected: 0640, without the file-type bits that st_mode also
  // carries.
  EXPECT_EQ(info->mode, 0640u);
  EXPECT_FALSE(info->is_dir);
  EXPECT_LE(std::abs(info->mod_time.unix_seconds - std::time(nullptr)), 60);

  // A trailing slash must not leave the name empty; it is still the last component of the path.
  auto dir = GetLocalFileInfo(dir_ + "/");
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->is_dir);
  EXPECT_EQ(dir->name, dir_.substr(dir_.rfind('/') + 1));
}

TEST_F(FileHelpers, FailuresNameTheOperationAndPath) {
  const std::string missing = dir_ + "/missing.txt";
  const std::string open_error = "open " + missing + ": no such file or directory";
  auto bytes = LoadLocalFileAsBytes(missing);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message, open_error);
  auto size = GetLocalFileSize(missing);
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().message, open_error);
  auto info = GetLocalFileInfo(missing);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message, open_error);

  // An expansion failure surfaces as the open error of the empty path.
  auto user_home = LoadLocalFileAsBytes("~someone/x");
  ASSERT_FALSE(user_home.has_value());
  EXPECT_EQ(user_home.error().message, "open : no such file or directory");

  // A directory can be opened for reading, so this failure is reported as "read" and not as
  // "open".
  auto directory = LoadLocalFileAsBytes(dir_);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message, "read " + dir_ + ": is a directory");
}

// A blocking open of the FIFO would wait for a writer, and /dev/zero has no end, so a helper that
// treated either as a plain file would hang the test. The symlink also shows that the check
// applies to the target of the link.
TEST_F(FileHelpers, OnlyRegularFilesAreReadAndNothingBlocks) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir_ + "/zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string sub = dir_ + "/sub";
  std::filesystem::create_directory(sub);
  const std::pair<std::string, std::string> refused[] = {
      {fifo, "read " + fifo + ": not a regular file"},
      {zero, "read " + zero + ": not a regular file"},
      {sub, "read " + sub + ": is a directory"},
  };
  for (const auto& [path, message] : refused) {
    SCOPED_TRACE(path);
    auto bytes = LoadLocalFileAsBytes(path);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message, message);
    auto size = GetLocalFileSize(path);
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error().message, message);
    auto input = LocalInput::OpenExact(path);
    ASSERT_FALSE(input.has_value());
    EXPECT_EQ(input.error().message, message);
  }
  // Information about a FIFO comes without waiting for a writer.
  auto info = GetLocalFileInfo(fifo);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->name, "fifo");
  EXPECT_FALSE(info->is_dir);
}

TEST_F(FileHelpers, LocalInputReadsUpToItsLimit) {
  const std::string path = dir_ + "/data.bin";
  auto input = LocalInput::Open(path);
  ASSERT_TRUE(input.has_value()) << input.error().message;
  EXPECT_EQ(input->size(), 5);
  EXPECT_EQ(input->path(), path);
  // Blocking again once opened: reads of the file wait as usual.
  EXPECT_EQ(fcntl(input->fd(), F_GETFL) & O_NONBLOCK, 0);
  // The limit is inclusive: five bytes pass with a limit of 5, while the cases below fail with 4.
  auto exact = input->ReadAll(5);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, std::string("a\0b\nc", 5));

  struct Case {
    uint64_t limit;
    // An empty message selects the default text with path and limit; any other text replaces it
    // entirely.
    std::string message;
    std::string want;
  } cases[] = {
      {4, "", "read " + path + ": file is larger than 4 bytes"},
      {4, "too big for an asset", "too big for an asset"},
  };
  for (const auto& c : cases) {
    auto again = LocalInput::Open(path);
    ASSERT_TRUE(again.has_value());
    auto got = again->ReadAll(c.limit, c.message);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.want);
  }

  // As a stream: the same bytes.
  auto streamed = LocalInput::Open(path);
  ASSERT_TRUE(streamed.has_value());
  LocalInputBuf buf(*streamed);
  std::istream in(&buf);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::string("a\0b\nc", 5));
  // An istream shows a failed read and the end of the data alike, so the buffer's own error text
  // is what tells them apart.
  EXPECT_TRUE(buf.error().empty());
}

}  // namespace
}  // namespace tess::sdkutils
