#pragma once
// The table of a paged listing (`model ls`, `job ls`): the heading row, then one block of
// rows per page, each printed once its page has been read. A page whose rows would take more
// than kRowBudget keeps the rest only as their widths and heights; its records are then
// handed to Add a second time, and those rows are printed as they come, so that a page of
// millions of tiny records costs no more than a bounded table.
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "console/table.h"

namespace tess::cliutils {

class PagedTable {
 public:
  static constexpr size_t kRowBudget = 16u << 20;

  PagedTable(std::string separator, std::initializer_list<std::string_view> heading, size_t row_budget = kRowBudget) {
    table_.SetColumnSeparator(std::move(separator));
    table_.Append(heading);
    table_.SetRowBudget(row_budget);  // after the heading, which is no record and always kept
  }

  // Cells as strings or as views.
  template <class Text, size_t N>
  void Add(const std::array<Text, N>& cells) {
    if (!again_) {
      table_.Append(std::span<const Text>(cells));
      return;
    }
    if (next_row_++ >= table_.KeptRows()) table_.RenderMore(std::span<const Text>(cells));
  }

  // After the first pass over a page: whether its records must be added once more. If so,
  // the rows kept so far are printed now and the others by the second pass.
  bool Again() {
    if (again_ || table_.KeptRows() == table_.NumRows()) return false;
    table_.Render();
    again_ = true;
    next_row_ = lead_;
    return true;
  }

  // The page's block; the next block starts empty.
  void Print() {
    if (!again_) table_.Render();
    End();
  }
  // Rows added since the last Print are dropped.
  void Discard() { End(); }

 private:
  void End() {
    table_.ClearRows();
    again_ = false;
    lead_ = 0;
  }

  console::Table table_;
  bool again_ = false;
  size_t lead_ = 1;  // rows of the block before the page's first record: the heading row
  size_t next_row_ = 0;
};

}  // namespace tess::cliutils
