#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/utils/lists.h"
#include "cli/utils/paged_table.h"
#include "cli/utils/print_json.h"
#include "cli/utils/prompts.h"
#include "common/io.h"

namespace tess::cliutils {
namespace {

// The value reported is the first one met for the second time: in x, y, z, y, x that is y, not x.
// The flag is needed because an empty string can itself be the duplicate. Case and blanks matter,
// so "a", "A" and "a " are different.
TEST(Lists, ContainsDuplicateStrings) {
  struct Case {
    std::vector<std::string> list;
    bool found;
    std::string value;
  } cases[] = {
      {{"a", "b", "a", "b"}, true, "a"},      {{}, false, ""},      {{"a", "A", "a "}, false, ""},
      {{"x", "y", "z", "y", "x"}, true, "y"}, {{"", ""}, true, ""},
  };
  for (const auto& c : cases) {
    auto [found, value] = ContainsDuplicateStrings(c.list);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(value, c.value);
  }
}

TEST(Lists, ToUpperChangesTheListInPlace) {
  std::vector<std::string> list = {"python3", "éclair", "straße", "ǆ", "ÀB"};
  std::vector<std::string>& same = ToUpper(list);
  EXPECT_EQ(&same, &list);
  // ß stays as it is because each character maps to a single one; its full uppercase, SS, would
  // need two.
  EXPECT_EQ(list, (std::vector<std::string>{"PYTHON3", "ÉCLAIR", "STRAßE", "Ǆ", "ÀB"}));
}

// Runs fn with standard input reading from in and returns what it printed.
template <class Fn>
std::string WithInput(std::istream& in, Fn fn) {
  std::ostringstream out, err;
  // The replacement ends when the function returns, so fn must do all its reading and printing
  // before then.
  ScopedIO io({&out, &err, &in, -1});
  fn();
  return out.str();
}

TEST(Prompts, ReadInputTrimsTheLine) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"  alice \r\n", "alice"},
      {"bob\nrest\n", "bob"},
      {"\n", ""},
      {"carol", "carol"},  // last line without a line feed
      {"\t multi word \t\n", "multi word"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    Result<std::string> got;
    std::string printed = WithInput(in, [&] { got = ReadInput("Username"); });
    ASSERT_TRUE(got.has_value()) << c.input;
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(printed, "Username: ");
  }
}

TEST(Prompts, SuccessivePromptsReadSuccessiveLines) {
  std::istringstream in("bob\n s3cret \n");
  Result<std::string> user, password;
  // Both prompts share one stream, so the first must consume its own line and no more. ReadSecret
  // prints a line feed of its own, as the Enter key is not echoed on a terminal with echo off.
  std::string printed = WithInput(in, [&] {
    user = ReadInput("Username");
    password = ReadSecret("Password");
  });
  EXPECT_EQ(user.value_or("?"), "bob");
  EXPECT_EQ(password.value_or("?"), "s3cret");
  EXPECT_EQ(printed, "Username: Password: \n");
}

TEST(Prompts, EndOfInputIsAnError) {
  for (bool secret : {false, true}) {
    std::istringstream in("");
    Result<std::string> got;
    std::string printed = WithInput(in, [&] { got = secret ? ReadSecret("Password") : ReadInput("Username"); });
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "unable to read input: end of input");
    EXPECT_EQ(printed, secret ? "Password: \n" : "Username: ");
  }
}

// A stream buffer whose first `failures` reads fail, then serves text.
class FlakyBuf : public std::streambuf {
 public:
  // A negative count makes every read fail, since underflow lowers positive counts only.
  FlakyBuf(int failures, std::string text) : failures_(failures), text_(std::move(text)) {}

 protected:
  int_type underflow() override {
    if (failures_ != 0) {
      if (failures_ > 0) --failures_;
      // The stream catches this and sets its bad bit, so the reader sees a failed stream, not an
      // exception, and has to clear that state before it can try again.
      throw std::runtime_error("I/O error");
    }
    if (pos_ >= text_.size()) return traits_type::eof();
    setg(text_.data(), text_.data() + pos_, text_.data() + text_.size());
    pos_ = text_.size();
    return traits_type::to_int_type(*gptr());
  }

 private:
  int failures_;
  std::string text_;
  size_t pos_ = 0;
};

TEST(Prompts, ReadFailureAsksAgain) {
  FlakyBuf buf(1, "dave\n");
  std::istream in(&buf);
  Result<std::string> got;
  std::string printed = WithInput(in, [&] { got = ReadSecret("Password"); });
  EXPECT_EQ(got.value_or("?"), "dave");
  EXPECT_EQ(printed, "Password: \nError reading the input. Please enter again.\nPassword: \n");
}

TEST(Prompts, PersistentReadFailureEndsWithAnError) {
  FlakyBuf buf(-1, "");
  // Each retry fails too, so the test would not return if the number of attempts were unlimited.
  std::istream in(&buf);
  Result<std::string> got;
  WithInput(in, [&] { got = ReadInput("Username"); });
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("unable to read input")) << got.error().message;
}

// Reads from a pseudo-terminal; the "user" types the line only when the first read comes,
// and the buffer notes whether echo was off at that moment.
class TerminalBuf : public std::streambuf {
 public:
  TerminalBuf(int master, int slave, std::string typed) : master_(master), slave_(slave), typed_(std::move(typed)) {}
  // Starts as true so that the test fails if no read ever takes place.
  bool echo_seen_while_reading = true;

 protected:
  int_type underflow() override {
    if (!typed_.empty()) {
      termios t{};
      tcgetattr(slave_, &t);
      // Sampled on the first read, before anything is typed, which is when echo has to be off
      // already.
      echo_seen_while_reading = t.c_lflag & ECHO;
      EXPECT_EQ(write(master_, typed_.data(), typed_.size()), static_cast<ssize_t>(typed_.size()));
      typed_.clear();
    }
    ssize_t n = read(slave_, buf_, sizeof buf_);
    if (n <= 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  int master_, slave_;
  std::string typed_;
  char buf_[256];
};

TEST(Prompts, ReadSecretSwitchesEchoOffOnATerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  // Echo is forced on, so that finding it off during the read and on afterwards can be put down to
  // ReadSecret. ICANON makes the read deliver a whole line.
  t.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);

  TerminalBuf buf(master, slave, "hunter2\n");
  std::istream in(&buf);
  std::ostringstream out, err;
  Result<std::string> got;
  {
    ScopedIO io({&out, &err, &in, slave});
    got = ReadSecret("Password");
  }
  EXPECT_EQ(got.value_or("?"), "hunter2");
  EXPECT_FALSE(buf.echo_seen_while_reading);
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_TRUE(t.c_lflag & ECHO) << "echo not restored";
  EXPECT_EQ(out.str(), "Password: \n");
  close(slave);
  close(master);
}

// A listing's JSON, encoded record by record, is PrintJSON's text of the whole list; nothing is
// printed before Print unless the text passes the spill size, and then only a beginning of it.
TEST(JsonListPrinter, PrintsWhatPrintJSONPrintsOfTheWholeList) {
  std::vector<std::string> records;
  // The records carry <, & and U+2028, characters for which an encoder may choose escapes, so the
  // two printing paths must agree on these too.
  for (int i = 0; i < 500; ++i) records.push_back("<r" + std::to_string(i) + "&\u2028>");
  auto printed = [](const std::vector<std::string>& list, size_t spill_bytes, std::string* before) {
    std::ostringstream out, err;
    std::istringstream in;
    ScopedIO io({&out, &err, &in, -1});
    JsonListPrinter printer(spill_bytes);
    for (const auto& r : list) EXPECT_TRUE(printer.Add(r));
    *before = out.str();
    EXPECT_TRUE(printer.Print());
    return out.str();
  };
  std::string whole;
  {
    std::ostringstream out, err;
    std::istringstream in;
    ScopedIO io({&out, &err, &in, -1});
    ASSERT_TRUE(PrintJSON(records));
    whole = out.str();
  }
  std::string before;
  EXPECT_EQ(printed(records, JsonListPrinter::kSpillBytes, &before), whole);
  EXPECT_EQ(before, "");
  EXPECT_EQ(printed(records, 100, &before), whole);
  EXPECT_GT(before.size(), whole.size() / 2);
  EXPECT_TRUE(whole.starts_with(before));
  for (size_t spill : {JsonListPrinter::kSpillBytes, size_t{1}}) {
    // An empty list prints null, not [], under both limits.
    EXPECT_EQ(printed({}, spill, &before), "null\n");
    EXPECT_EQ(before, "");
  }
}

// A page past the row budget is handed over twice and prints the same blocks as a table that
// keeps every row: the heading above the first block only, widths and row heights carried
// from block to block. Printed in the background, also when pages outgrow what is gathered
// for the thread (those are printed on the spot), the output is the same; a page dropped
// after a failure prints nothing, the pages before it everything.
TEST(PagedTable, PagesPastTheBudgetPrintTheSame) {
  std::vector<std::vector<std::array<std::string, 3>>> pages(4);
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 30 - p * 7; ++i)
      pages[p].push_back(
          {std::to_string(p * 100 + i), i % 4 ? "one" : "two\nlines", std::string(static_cast<size_t>(i), 'w')});
  // The WIDE column also given as a count of w that a writer turns into the text, where the
  // row is laid out.
  auto print = [&](size_t budget, bool background, size_t batch, bool fail_last, bool written) {
    std::ostringstream out, err;
    std::istringstream in;
    ScopedIO io({&out, &err, &in, -1});
    PagedTable table(" ", {"ID", "KIND", "WIDE"}, budget, batch);
    if (written)
      table.WriteColumn(2, [](std::string_view count, std::string& text) {
        text.append(std::stoul(std::string(count)), 'w');
      });
    if (background) table.PrintInBackground();
    auto add = [&](const std::array<std::string, 3>& row) {
      table.Add(written ? std::array<std::string, 3>{row[0], row[1], std::to_string(row[2].size())} : row);
    };
    for (size_t p = 0; p < pages.size(); ++p) {
      for (const auto& row : pages[p]) add(row);
      if (fail_last && p + 1 == pages.size()) {
        table.Discard();
        break;
      }
      if (table.Again())
        for (const auto& row : pages[p]) add(row);
      EXPECT_FALSE(table.Again());
      table.Print();
    }
    table.Flush();
    return out.str();
  };
  for (bool fail_last : {false, true}) {
    const std::string all = print(0, false, PagedTable::kBatchBytes, fail_last, false);
    EXPECT_EQ(all.find("KIND"), all.rfind("KIND"));
    EXPECT_EQ(all.find("301") == std::string::npos, fail_last);
    for (size_t budget : {size_t{0}, size_t{1}, size_t{300}, size_t{1500}}) {
      for (bool background : {false, true}) {
        for (size_t batch : {PagedTable::kBatchBytes, size_t{100}, size_t{0}}) {
          for (bool written : {false, true}) {
            SCOPED_TRACE(std::to_string(budget) + (background ? " in the background, batches of " : " here, ") +
                         std::to_string(batch) + (fail_last ? ", the last page failing" : "") +
                         (written ? ", a written column" : ""));
            EXPECT_EQ(print(budget, background, batch, fail_last, written), all);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tess::cliutils
