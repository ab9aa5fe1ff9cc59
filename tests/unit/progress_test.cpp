#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "common/terminal_text.h"
#include "console/progress.h"
#include "console/text.h"

namespace tess::console {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(Progress, Figures) {
  struct Bytes {
    uint64_t bytes;
    const char* text;
  } bytes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      // Rounds to 1024.0 KiB: shown in the next unit instead.
      {kMiB - 1, "1.0 MiB"},
      {3 * kMiB + kMiB / 2, "3.5 MiB"},
      {uint64_t{1} << 30, "1.0 GiB"},
      {std::numeric_limits<uint64_t>::max(), "16.0 EiB"},
  };
  for (const auto& c : bytes) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;

  struct Rate {
    double rate;
    const char* text;
  } rates[] = {
      {NAN, "--/s"}, {INFINITY, "--/s"}, {-1, "--/s"}, {0, "0 B/s"}, {12.5 * kMiB, "12.5 MiB/s"},
  };
  for (const auto& c : rates) EXPECT_EQ(FormatRate(c.rate), c.text) << c.rate;

  struct Left {
    double seconds;
    const char* text;
  } lefts[] = {
      {0, "0:00"},    {0.2, "0:01"},  // rounded up: "0:00" only at the end
      {59, "0:59"},   {60, "1:00"},        {3599.5, "1:00:00"}, {100 * 3600.0 - 1, "99:59:59"}, {100 * 3600.0, "--:--"},
      {NAN, "--:--"}, {INFINITY, "--:--"}, {-1, "--:--"},
  };
  for (const auto& c : lefts) EXPECT_EQ(FormatTimeLeft(c.seconds), c.text) << c.seconds;
}

TEST(Progress, NamesCannotDriveTheTerminal) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"data.csv", "data.csv"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"\r\n\t\x7f", "\\x0d\\x0a\\x09\\x7f"},
      {"caf\xc3\xa9 \xe6\x97\xa5.csv", "caf\xc3\xa9 \xe6\x97\xa5.csv"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},  // C1 CSI written as UTF-8
      {"\x9b"
       "31m\xff",
       "\\x9b31m\\xff"},  // bytes that are not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlsInLine(c.name), c.shown);
}

// A meter drawing into a pipe with a hand-moved clock.
class ProgressMeter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    line_ = std::make_unique<StatusLine>(fds_[1]);
  }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::unique_ptr<TransferMeter> Make(std::string_view name) {
    return std::make_unique<TransferMeter>(line_.get(), "Uploading", name, [this] { return now_; });
  }
  // What was drawn since the last call.
  std::string Drawn() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<StatusLine> line_;
  std::chrono::steady_clock::time_point now_{std::chrono::seconds(1000)};
};

TEST_F(ProgressMeter, DrawsAtMostTenTimesASecondAndErasesAtTheEnd) {
  auto m = Make("model.bin");
  m->Update(0, 4 * kMiB);
  EXPECT_EQ(Drawn(), "\rUploading model.bin  0 B / 4.0 MiB  0%  --/s  --:-- left\x1b[K");
  for (int i = 1; i <= 1000; ++i) m->Update(static_cast<uint64_t>(i) * 1024, 4 * kMiB);  // same instant
  EXPECT_EQ(Drawn(), "");
  now_ += std::chrono::milliseconds(99);
  m->Update(kMiB, 4 * kMiB);
  EXPECT_EQ(Drawn(), "");
  now_ += std::chrono::milliseconds(1);
  m->Update(2 * kMiB, 4 * kMiB);  // 2 MiB in 0.1 s since the first bytes
  EXPECT_EQ(Drawn(), "\rUploading model.bin  2.0 MiB / 4.0 MiB  50%  20.0 MiB/s  0:01 left\x1b[K");
  m->Update(4 * kMiB, 4 * kMiB);
  EXPECT_EQ(Drawn(), "\r\x1b[K");
  m.reset();
  EXPECT_EQ(Drawn(), "");  // erased once
}

TEST_F(ProgressMeter, SmallTransfersShowNothing) {
  // Known size of at most 1 MiB: never drawn, also when it runs long.
  auto small = Make("s");
  small->SetTotal(kMiB);
  for (int i = 0; i < 16; ++i, now_ += std::chrono::seconds(1)) small->Add(kMiB / 16);
  small.reset();
  EXPECT_EQ(Drawn(), "");

  // Unknown size: drawn once more than 1 MiB has come, without a total or time left.
  auto open = std::make_unique<TransferMeter>(line_.get(), "Downloading", "", [this] { return now_; });
  open->Update(kMiB, 0);
  EXPECT_EQ(Drawn(), "");
  now_ += std::chrono::seconds(1);
  open->Update(kMiB + 1, 0);
  EXPECT_EQ(Drawn(), "\rDownloading  1.0 MiB  1.0 MiB/s\x1b[K");
  open.reset();  // ended without reaching a known end: the destructor erases
  EXPECT_EQ(Drawn(), "\r\x1b[K");
}

TEST_F(ProgressMeter, PausedLineShowsNothingAndLongNamesAreShortened) {
  auto m = Make("weights.bin");
  m->Update(0, 2 * kMiB);
  EXPECT_NE(Drawn(), "");
  line_->Pause();
  EXPECT_EQ(Drawn(), "\r\x1b[K");
  now_ += std::chrono::seconds(1);
  m->Update(kMiB, 2 * kMiB);
  EXPECT_EQ(Drawn(), "");
  line_->Resume();
  now_ += std::chrono::seconds(1);
  m->Update(kMiB + 1, 2 * kMiB);
  EXPECT_NE(Drawn(), "");

  // A narrow terminal keeps the figures and shortens the name.
  auto longer = Make(std::string(100, 'n') + "\x1b.bin");
  longer->Update(kMiB, 3 * kMiB);
  std::string text = longer->Text(now_, 80);
  EXPECT_LE(DisplayWidth(text), 79u) << text;
  EXPECT_TRUE(text.starts_with("Uploading nnnn")) << text;
  EXPECT_NE(text.find("...  1.0 MiB / 3.0 MiB  33%  "), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

}  // namespace
}  // namespace tess::console
