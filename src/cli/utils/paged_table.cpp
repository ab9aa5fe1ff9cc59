#include "cli/utils/paged_table.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <system_error>

#include "common/io.h"

namespace tess::cliutils {

bool ListingsPrintInBackground() {
  const char* debug = std::getenv("DEBUG");
  if (debug != nullptr && std::strcmp(debug, "1") == 0) return false;
  return ::isatty(STDOUT_FILENO) != 1 && ::isatty(STDERR_FILENO) != 1;
}

PagedTable::PagedTable(std::string separator, std::initializer_list<std::string_view> heading, size_t row_budget,
                       size_t batch_bytes)
    : columns_(heading.size()), batch_bytes_(batch_bytes) {
  table_.SetColumnSeparator(std::move(separator));
  table_.Append(heading);
  table_.SetRowBudget(row_budget);  // after the heading, which is no record and always kept
}

PagedTable::~PagedTable() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void PagedTable::WriteColumn(size_t column, CellWriter write) {
  writers_.resize(columns_);
  writers_.at(column) = write;
  here_.texts.resize(columns_);
  there_.texts.resize(columns_);
}

std::span<const std::string_view> PagedTable::Written(std::span<const std::string_view> cells, Scratch& s) const {
  if (writers_.empty()) return cells;
  s.row.assign(cells.begin(), cells.end());
  for (size_t c = 0; c < s.row.size() && c < writers_.size(); ++c) {
    if (writers_[c] == nullptr) continue;
    s.texts[c].clear();
    writers_[c](cells[c], s.texts[c]);
    s.row[c] = s.texts[c];
  }
  return s.row;
}

void PagedTable::AddHere(std::span<const std::string_view> cells) {
  if (!again_) {
    table_.Append(cells);
    return;
  }
  if (next_row_++ >= table_.KeptRows()) table_.RenderMore(cells);
}

template <class F>
void PagedTable::EachRow(const Batch& batch, std::vector<std::string_view>& row, F&& f) const {
  row.resize(columns_);
  size_t start = 0;
  for (size_t cell = 0; cell < batch.ends.size(); ++cell) {
    row[cell % columns_] = std::string_view(batch.text).substr(start, batch.ends[cell] - start);
    start = batch.ends[cell];
    if (cell % columns_ + 1 == columns_) f(std::span<const std::string_view>(row));
  }
}

void PagedTable::PrintInBackground() {
  background_ = true;
  gathering_ = true;
  out_ = &Out();
}

bool PagedTable::Again() {
  if (gathering_ || again_ || table_.KeptRows() == table_.NumRows()) return false;
  table_.Render();
  again_ = true;
  next_row_ = lead_;
  return true;
}

void PagedTable::Print() {
  if (gathering_ && !thread_.joinable()) {
    try {
      thread_ = std::thread(&PagedTable::Run, this);
    } catch (const std::system_error&) {
      // No thread to be had: the pages are printed here.
      background_ = false;
      PrintHere();
    }
  }
  if (!gathering_) {
    if (!again_) table_.Render();
    End();
    Out().flush();
    gathering_ = background_;
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    std::swap(batch_, printing_);
    printing_lead_ = lead_;
    busy_ = true;
  }
  cv_.notify_all();
  batch_.Clear();
  lead_ = 0;
}

void PagedTable::Discard() {
  batch_.Clear();
  Flush();
  End();
  gathering_ = background_;
}

void PagedTable::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return !busy_; });
}

void PagedTable::End() {
  table_.ClearRows();
  again_ = false;
  lead_ = 0;
}

void PagedTable::PrintHere() {
  Flush();
  gathering_ = false;
  std::vector<std::string_view> cells;
  EachRow(batch_, cells, [&](std::span<const std::string_view> row) { AddHere(Written(row, here_)); });
  batch_.Clear();
}

void PagedTable::Run() {
  std::vector<std::string_view> cells;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return busy_ || stop_; });
    if (!busy_) return;
    lock.unlock();
    // As Again and the second pass do: rows past the budget are printed as they come.
    for (bool again : {false, true}) {
      size_t next_row = printing_lead_;
      EachRow(printing_, cells, [&](std::span<const std::string_view> row) {
        const auto written = Written(row, there_);
        if (!again)
          table_.Append(written);
        else if (next_row++ >= table_.KeptRows())
          table_.RenderMore(written);
      });
      if (!again) table_.Render(*out_);
      if (table_.KeptRows() == table_.NumRows()) break;
    }
    table_.ClearRows();
    out_->flush();
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace tess::cliutils
