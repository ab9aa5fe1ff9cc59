#pragma once
// The table of a paged listing (`model ls`, `job ls`): the heading row, then one block of
// rows per page, each printed once its page has been read. A page whose rows would take more
// than kRowBudget keeps the rest only as their widths and heights; its records are then
// handed to Add a second time, and those rows are printed as they come, so that a page of
// millions of tiny records costs no more than a bounded table.
//
// Printed in the background, each page's cells are gathered as they are added and the block
// is laid out and printed on a thread of the table's own while the caller reads the next
// page; the output is the same, byte for byte and in the same order. A page whose cells
// outgrow kBatchBytes is printed as above instead, once the thread is done with the earlier
// ones (kBatchBytes, unless the table is made with another).
#include <array>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/table.h"

namespace tess::cliutils {

// Whether a listing may print its pages in the background: neither standard output nor
// standard error is a terminal (where each page shows as soon as it is read, and progress is
// drawn between them) and DEBUG=1 prints no requests between the pages.
bool ListingsPrintInBackground();

class PagedTable {
 public:
  static constexpr size_t kRowBudget = 16u << 20;
  static constexpr size_t kBatchBytes = 4u << 20;

  PagedTable(std::string separator, std::initializer_list<std::string_view> heading, size_t row_budget = kRowBudget,
             size_t batch_bytes = kBatchBytes);
  ~PagedTable();
  PagedTable(const PagedTable&) = delete;
  PagedTable& operator=(const PagedTable&) = delete;

  // From now on, pages are printed in the background to the current standard output; nothing
  // else may print to it until Flush.
  void PrintInBackground();

  // The cells of `column` are values that `write` turns into their text (appended to `out`),
  // where the row is laid out: on the printing thread when printing in the background. For
  // texts that cost more to make than their values cost to copy (dates, durations).
  using CellWriter = void (*)(std::string_view value, std::string& out);
  void WriteColumn(size_t column, CellWriter write);

  // Cells as strings or as views.
  template <class Text, size_t N>
  void Add(const std::array<Text, N>& cells) {
    if (gathering_) {
      batch_.AddRow(cells);
      if (batch_.text.size() > batch_bytes_) PrintHere();
      return;
    }
    if (!writers_.empty()) {
      std::array<std::string_view, N> views;
      for (size_t c = 0; c < N; ++c) views[c] = cells[c];
      AddHere(Written(views, here_));
      return;
    }
    if (!again_) {
      table_.Append(std::span<const Text>(cells));
      return;
    }
    if (next_row_++ >= table_.KeptRows()) table_.RenderMore(std::span<const Text>(cells));
  }

  // After the first pass over a page: whether its records must be added once more. If so,
  // the rows kept so far are printed now and the others by the second pass.
  bool Again();

  // The page's block; the next block starts empty. The output is flushed after it.
  void Print();
  // Rows added since the last Print are dropped.
  void Discard();
  // Returns once every page printed so far is out.
  void Flush();

 private:
  // The cells of one page, back to back.
  struct Batch {
    std::string text;
    std::vector<uint32_t> ends;  // where each cell ends in text
    // A row's cells, copied in one go: a page adds thousands.
    template <class Text, size_t N>
    void AddRow(const std::array<Text, N>& cells) {
      size_t bytes = 0;
      for (const auto& cell : cells) bytes += std::string_view(cell).size();
      size_t at = text.size();
      text.resize(at + bytes);
      const size_t first = ends.size();
      ends.resize(first + N);
      for (size_t c = 0; c < N; ++c) {
        const std::string_view cell(cells[c]);
        if (!cell.empty()) std::memcpy(text.data() + at, cell.data(), cell.size());
        at += cell.size();
        ends[first + c] = static_cast<uint32_t>(at);
      }
    }
    void Clear() {
      text.clear();
      ends.clear();
    }
  };

  // Where a row's written columns are turned into text: one for this thread, one for the
  // printing thread.
  struct Scratch {
    std::vector<std::string> texts;
    std::vector<std::string_view> row;
  };

  void End();
  // The row with its written columns' values turned into text (kept in `s`).
  std::span<const std::string_view> Written(std::span<const std::string_view> cells, Scratch& s) const;
  // Appends a row, or renders one past the budget, as Add does with plain cells.
  void AddHere(std::span<const std::string_view> cells);
  // Each row of a batch, in order, as views in `row`.
  template <class F>
  void EachRow(const Batch& batch, std::vector<std::string_view>& row, F&& f) const;
  // The page gathered so far goes to the table here, and the rest of it too.
  void PrintHere();
  void Run();

  console::Table table_;
  bool again_ = false;
  size_t lead_ = 1;  // rows of the block before the page's first record: the heading row
  size_t next_row_ = 0;
  size_t columns_;
  size_t batch_bytes_;
  std::vector<CellWriter> writers_;  // by column; null for plain text (empty when none)
  Scratch here_, there_;             // this thread's, the printing thread's

  bool background_ = false;
  bool gathering_ = false;  // this page's cells go to batch_
  Batch batch_;             // the page being read
  Batch printing_;          // the page the thread prints
  size_t printing_lead_ = 0;
  std::ostream* out_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;  // printing_ holds a page not printed yet
  bool stop_ = false;
};

}  // namespace tess::cliutils
