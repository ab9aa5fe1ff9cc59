/*
 * Checks console tables by comparing rendered text character for character, including trailing
 * spaces. Rows go in through Append, which settles column widths and row heights, and the text
 * comes out through RenderTo, or through Render and RenderMore on the streams a ScopedIO puts in
 * place. Widths and heights outlive ClearRows, so a table that is cleared and filled again still
 * prints in its earlier layout. Number detection and display width are also checked directly,
 * since alignment and padding rest on them.
 */
#include "console/table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/io.h"
#include "console/text.h"

namespace tess::console {
namespace {

// Rendering takes the table as const, so a test can render, append more rows and render the same
// table again.
std::string Render(const Table& t) {
  std::string out;
  t.RenderTo(out);
  return out;
}

// The padded cell lines of a one-column table holding text, without the line frame.
std::vector<std::string> CellLines(const std::string& text, bool wrap = true) {
  Table t;
  t.SetAutoWrapText(wrap);
  t.Append({text});
  std::vector<std::string> lines;
  std::istringstream in(Render(t));
  for (std::string line; std::getline(in, line);) {
    // The frame is two spaces on either side, so a line for an empty cell has exactly 4 characters
    // and the part kept below is "".
    EXPECT_GE(line.size(), 4u);
    EXPECT_EQ(line.substr(0, 2), "  ");
    EXPECT_EQ(line.substr(line.size() - 2), "  ");
    lines.push_back(line.substr(2, line.size() - 4));
  }
  return lines;
}

// Pads by bytes, which matches display cells for the ASCII texts passed in. No line may be longer
// than width, because the subtraction is unsigned.
std::vector<std::string> PadAll(std::vector<std::string> lines, size_t width) {
  for (auto& l : lines) l.append(width - l.size(), ' ');
  return lines;
}

// A cell is padded to its column's width and gets one space on either side, and both line ends get
// one more. With an empty separator, "a" in a column two wide is therefore followed by three
// spaces: one of padding, one after the cell and one before the next.
TEST(Table, LineLayoutWithEachSeparator) {
  struct Case {
    const char* separator;
    const char* want;
  } cases[] = {
      {"|", "  a  | bb  \n  cc | d   \n"},    {"", "  a   bb  \n  cc  d   \n"},
      {"\t", "  a  \t bb  \n  cc \t d   \n"}, {" ", "  a    bb  \n  cc   d   \n"},
      {"->", "  a  -> bb  \n  cc -> d   \n"},
  };
  for (const auto& c : cases) {
    Table t;
    t.SetColumnSeparator(c.separator);
    t.Append({"a", "bb"});
    t.Append({"cc", "d"});
    EXPECT_EQ(Render(t), c.want) << "separator '" << c.separator << "'";
  }
}

TEST(Table, DefaultSeparatorAndRenderToStream) {
  Table t;
  t.Append({"a", "b"});
  std::ostringstream out, err;
  std::istringstream in;
  // Declared after the streams it points to, so it is destroyed before them.
  ScopedIO io({&out, &err, &in, -1});
  t.Render();
  EXPECT_EQ(out.str(), "  a | b  \n");
}

// The accepted forms have at most one leading minus, and a decimal point needs digits on both
// sides. Commas are optional but must mark groups of three: "1234567" and "12,345.6" pass, "12,34"
// and "1234,567" do not. Digits outside ASCII, percent signs and exponents make a cell text.
TEST(Table, NumericCellsAreRightAligned) {
  struct Case {
    const char* text;
    bool right;
  } cases[] = {
      {"12,345.6", true},     {"12,34", false},    {"v1.2", false},   {"-1", true},      {"1234567", true},
      {"1,234,567.89", true}, {"1234,567", false}, {"1,2345", false}, {"-", false},      {"1.", false},
      {".5", false},          {"", false},         {" 42 ", true},    {"1,234.", false}, {"--1", false},
      {"1.2.3", false},       {"0.50", true},      {"١٢", false},     {"12%", false},    {"1e5", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNumericCell(TrimSpace(c.text)), c.right) << c.text;
    Table t;
    t.SetColumnSeparator("");
    // This row is 16 cells wide and fixes the column width, so the side on which the next row is
    // padded becomes visible.
    t.Append({"wide column text"});
    t.Append({c.text});
    std::string out = Render(t);
    // The cell is printed untrimmed: " 42 " counts as a number but keeps its own spaces, so it
    // gets 12 cells of padding in front. Width is measured in cells because some of the texts are
    // not ASCII.
    std::string pad(16 - DisplayWidth(c.text), ' ');
    std::string cell = c.right ? pad + c.text : c.text + pad;
    EXPECT_EQ(out.substr(out.find('\n') + 1), "  " + cell + "  \n") << c.text;
  }
}

// Titles are put in upper case, "_" becomes a space, and outer spaces are trimmed. In these cases
// a dot stays when each neighbour it has is a digit or a space, as in "1.5" and "1.", and
// otherwise turns into a space. A title made of underscores alone shrinks to one space, not to
// nothing.
TEST(Table, HeaderFormatting) {
  struct Case {
    const char* title;
    const char* shown;
  } cases[] = {
      {"first_name", "FIRST NAME"},
      {"a.b", "A B"},
      {"1.5", "1.5"},
      {"v.1", "V 1"},
      {"x .5", "X .5"},
      {"1.", "1."},
      {".hidden", "HIDDEN"},
      {"a_.1", "A .1"},  // the dot sees the space that "_" became
      {"  padded_ ", "PADDED"},
      {"__", " "},
      {"ünïcode", "ÜNÏCODE"},
      {"Messages", "MESSAGES"},
  };
  for (const auto& c : cases) {
    Table t;
    t.SetHeaderAlignment(Align::Left);
    t.SetHeader({c.title});
    // The column is as wide as the title before formatting.
    size_t width = DisplayWidth(c.title);
    std::string shown = c.shown;
    // For example, "  padded_ " is 10 cells wide and is shown as "PADDED", so 4 spaces fill up the
    // column.
    shown.append(width - DisplayWidth(shown), ' ');
    EXPECT_EQ(Render(t), "  " + shown + "  \n") << c.title;
  }
}

// Centring "ab" over "abcdef" leaves a gap of 4, two on each side; over "abcde" the gap is 3,
// split into 1 and 2. The frame adds two more spaces at both ends.
TEST(Table, HeaderAlignment) {
  struct Case {
    Align align;
    const char* data;
    const char* want_header;
  } cases[] = {
      {Align::Center, "abcdef", "    AB    \n"},
      {Align::Center, "abcde", "   AB    \n"},  // odd gap: the smaller half on the left
      {Align::Left, "abcdef", "  AB      \n"},
      {Align::Right, "abcdef", "      AB  \n"},
  };
  for (const auto& c : cases) {
    Table t;
    t.SetHeaderAlignment(c.align);
    t.SetHeader({"ab"});
    t.Append({c.data});
    std::string out = Render(t);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.want_header) << c.data;
  }
}

// The header has two titles and the row three cells. The header line still covers the third
// column, with blanks, so the separators line up.
TEST(Table, HeaderSpansAllColumnsAndEmptyTitles) {
  Table t;
  t.SetColumnSeparator("\t").SetHeaderAlignment(Align::Left);
  t.SetHeader({"", "Name"});
  t.Append({"1", "model.py", "extra"});
  EXPECT_EQ(Render(t),
            "    \t NAME     \t        \n"
            "  1 \t model.py \t extra  \n");
}

TEST(Table, HeaderAloneAndEmptyTable) {
  Table empty;
  EXPECT_EQ(Render(empty), "");
  Table cleared;
  cleared.Append({"x"});
  // The column keeps its width after this, but with neither header nor rows nothing is printed,
  // not even an empty line.
  cleared.ClearRows();
  EXPECT_EQ(Render(cleared), "");

  Table messages;
  messages.SetAutoWrapText(false).SetHeaderAlignment(Align::Left);
  messages.SetHeader({"Messages"});
  EXPECT_EQ(Render(messages), "  MESSAGES  \n");
  // Appending after a render widens the column from the 8 cells of the title to the 11 of "Job
  // started", so the header line grows too.
  messages.Append({"Job started\nline two"});
  EXPECT_EQ(Render(messages),
            "  MESSAGES     \n"
            "  Job started  \n"
            "  line two     \n");
}

TEST(Table, WrappingOffSplitsAtLineFeedsOnly) {
  // 45 characters with a space at position 10 would be broken if wrapping were on, so the unbroken
  // line shows that the switch works.
  std::string long_line(45, 'x');
  long_line.replace(10, 1, " ");
  EXPECT_EQ(CellLines("ab\n" + long_line, false), PadAll({"ab", long_line}, 45));
  EXPECT_EQ(CellLines("a\n\nb", false), PadAll({"a", "", "b"}, 1));
}

// The expected breaks fit a cost of (30 - length) squared per line, with the last line free. In
// the raggedness case, filling greedily gives lines of 22 and 18 before the last, costing 64 + 144
// = 208, while the expected 19 and 21 cost 121 + 81 = 202. In the tie, lines of 14 and 26 cost 256
// + 16, the same as 26 and 14.
TEST(Table, WrappingOn) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    size_t width;
  } cases[] = {
      // A single word never breaks, however long.
      {std::string(40, 'x'), {std::string(40, 'x')}, 40},
      // Up to 30 cells stays on one line.
      {"aaaaaaaaa bbbbbbbbb cccccccccc", {"aaaaaaaaa bbbbbbbbb cccccccccc"}, 30},
      // 40 characters of words: lines of at most 30.
      {"aaaaaaaaaa bbbbbbbbbb cccccccccc ddddddd", {"aaaaaaaaaa bbbbbbbbbb", "cccccccccc ddddddd"}, 21},
      // Minimal raggedness, where filling each line greedily would differ.
      {"aaaaaaa bbbbbbbbbbb cc dddddddddddd eeeee ffffffffffff gggggggggg",
       {"aaaaaaa bbbbbbbbbbb", "cc dddddddddddd eeeee", "ffffffffffff gggggggggg"},
       23},
      // Equal costs (272 either way): the earlier break wins.
      {"aaaaaaaa bbbbb ccccccccccc dddd eeeeeeeee ffffffffffffffff",
       {"aaaaaaaa bbbbb", "ccccccccccc dddd eeeeeeeee", "ffffffffffffffff"},
       26},
      // Two spaces make an empty word, which can end a line.
      {"aaaaaaaaaaaaaaaaaaaa  bbbbbbbbbbbbbbb", {"aaaaaaaaaaaaaaaaaaaa ", "bbbbbbbbbbbbbbb"}, 21},
      {"a  b", {"a  b"}, 4},
      // Lines are joined into one paragraph, wrapped at the widest original line.
      {"ab\ncd", {"ab", "cd"}, 2},
      {"hello\nworld foo", {"hello", "world foo"}, 9},
      {"one two\nthree", {"one two", "three"}, 7},
      // A word wider than 30 raises the width for the whole cell.
      {"x " + std::string(35, 'y') + " z", {"x", std::string(35, 'y'), "z"}, 35},
      {"", {""}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CellLines(c.text), PadAll(c.lines, c.width)) << c.text;
  }
}

// The words up to "that" take 29 cells, and adding "goes" would make 34, over the limit of 30. The
// column then takes the 29 cells of the longer line.
TEST(Table, HeaderTextsWrapLikeCells) {
  Table t;
  t.SetHeaderAlignment(Align::Left);
  t.SetHeader({"a_very_long_header title that goes on"});
  EXPECT_EQ(Render(t),
            "  A VERY LONG HEADER TITLE THAT  \n"
            "  GOES ON                        \n");
}

// The first row is three lines high because of its middle cell. Its other cells are blank on the
// extra lines, but the separators are still drawn.
TEST(Table, RowTakesTallestCellAndBlanksTheRest) {
  Table t;
  t.SetAutoWrapText(false);
  t.Append({"a", "x\ny\nz", "7"});
  t.Append({"bb", "w", "10"});
  EXPECT_EQ(Render(t),
            "  a  | x |  7  \n"
            "     | y |     \n"
            "     | z |     \n"
            "  bb | w | 10  \n");
}

// Padding counts terminal cells: wide characters take two, combining marks and colour sequences
// none, and an invalid byte one. The zero-width literal is split before "b" because the \x8B
// escape would otherwise take in that letter as another hex digit.
TEST(Table, DisplayWidths) {
  struct Case {
    const char* text;
    size_t width;
  } cases[] = {
      {"abc", 3},
      {"中文", 4},
      {"ＡＢ", 4},
      {"e\xCC\x81", 1},  // e + combining acute
      {"a\xE2\x80\x8B"
       "b",
       2},  // zero-width space
      {"\x1b[31mred\x1b[0m", 3},
      {"\x1b[1;32mok\x1b[K", 2},
      {"\x1b[", 1},  // not a colour sequence: ESC counts 0, "[" 1
      {"\xff", 1},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;

  Table t;
  t.Append({"中文", "\x1b[31mred\x1b[0m"});
  t.Append({"abcde", "e\xCC\x81"});
  EXPECT_EQ(Render(t),
            "  中文  | \x1b[31mred\x1b[0m  \n"
            "  abcde | e\xCC\x81    \n");
}

TEST(Table, ClearRowsKeepsWidthsAndRowHeights) {
  Table t;
  t.SetColumnSeparator(" ");
  t.Append({"ID", "NAME"});
  t.Append({"123456", "two\nlines"});
  EXPECT_EQ(Render(t),
            "  ID       NAME   \n"
            "  123456   two    \n"
            "           lines  \n");
  // Heights are kept by row position. The old second row had two lines, so the new second row,
  // "7", is followed by a blank line, while the third row, "8", has no earlier height and takes
  // one. The widths 6 and 5 also stay, though the new cells are shorter.
  t.ClearRows();
  t.Append({"ID", "NAME"});
  t.Append({"7", "x"});
  t.Append({"8", "y"});
  EXPECT_EQ(Render(t),
            "  ID       NAME   \n"
            "       7   x      \n"
            "                  \n"
            "       8   y      \n");
}

TEST(Table, LargeTablesAndHugeCellsSurviveClearing) {
  // Enough rows to spread over several storage blocks, one cell larger than a block, and
  // a second block of rows after clearing that reuses the storage.
  const std::string huge(100000, 'h');
  auto fill = [&](Table& t) {
    for (int i = 0; i < 5000; ++i) {
      // 2500 is not a multiple of 7, so putting the huge row here does not change how many rows
      // take two lines.
      if (i == 2500) {
        t.Append({"1", "odd", "x", huge});
        continue;
      }
      t.Append({std::to_string(i * 37), i % 2 ? "odd" : "even cell", i % 7 ? "x" : "two\nlines"});
    }
  };
  Table t;
  t.SetColumnSeparator("").SetAutoWrapText(false);
  fill(t);
  const std::string first = Render(t);
  t.ClearRows();
  fill(t);
  // Equality holds because the second filling has the same cells in the same positions, so the
  // widths and heights kept from the first already fit.
  EXPECT_EQ(Render(t), first);

  std::istringstream in(first);
  int count = 0, huge_lines = 0;
  for (std::string line; std::getline(in, line); ++count) {
    if (line.find(huge) != std::string::npos) {
      ++huge_lines;
      EXPECT_EQ(line, "       1  odd        x      " + huge + "  ");
    } else {
      // The other rows have three cells and are not padded out to the huge fourth column: 2 + 6 +
      // 2 + 9 + 2 + 5 + 2 = 28.
      ASSERT_EQ(line.size(), 28u) << count;
    }
  }
  EXPECT_EQ(count, 5000 + 715);  // rows 0, 7, 14, ... take two lines
  EXPECT_EQ(huge_lines, 1);
  EXPECT_EQ(first.substr(0, first.find('\n')), "       0  even cell  two    ");
}

// Rows past the row budget are kept only as widths and heights and printed by RenderMore
// when handed again: the output is the same as with every row kept, block after block,
// whether the budget keeps no row, some or all.
TEST(Table, RowsPastTheBudgetPrintTheSameWhenHandedAgain) {
  // Blocks of 40, 50 and 60 rows. The remainders by 5, 9 and 13 mix two-line cells, wrapped cells
  // and last cells of 0 to 12 characters, so heights and widths vary from row to row.
  std::vector<std::vector<std::vector<std::string>>> blocks(3);
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 40 + b * 10; ++i)
      blocks[b].push_back({std::to_string(i * 1001 + b), i % 5 ? "plain" : "two\nlines",
                           i % 9 ? "short" : "a cell of many words that is wrapped at thirty columns",
                           std::string(static_cast<size_t>(i % 13), 'x')});
  auto print = [&](size_t budget) {
    std::ostringstream out, err;
    std::istringstream in;
    ScopedIO io({&out, &err, &in, -1});
    Table t;
    t.SetColumnSeparator(" ").SetRowBudget(budget);
    t.SetHeader({"id", "kind", "text", "x"});
    for (const auto& block : blocks) {
      for (const auto& row : block) t.Append(std::span<const std::string>(row));
      // The count covers all appended rows, including those whose text was not kept.
      EXPECT_EQ(t.NumRows(), block.size());
      t.Render();
      // KeptRows is the index of the first row that Render could not print itself. The rest must
      // be handed over in their original order, and before ClearRows ends the block.
      for (size_t r = t.KeptRows(); r < block.size(); ++r) t.RenderMore(block[r]);
      t.ClearRows();
    }
    return out.str();
  };
  const std::string all = print(0);
  for (size_t budget : {size_t{1}, size_t{2000}, size_t{1} << 30}) {
    SCOPED_TRACE(budget);
    EXPECT_EQ(print(budget), all);
  }
}

}  // namespace
}  // namespace tess::console
