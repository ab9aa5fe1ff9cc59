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
  std::vector<std::string_view> row(columns_);
  size_t start = 0;
  for (size_t cell = 0; cell < batch_.ends.size(); ++cell) {
    row[cell % columns_] = std::string_view(batch_.text).substr(start, batch_.ends[cell] - start);
    start = batch_.ends[cell];
    if (cell % columns_ + 1 == columns_) table_.Append(std::span<const std::string_view>(row));
  }
  batch_.Clear();
}

void PagedTable::Run() {
  std::vector<std::string_view> row(columns_);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return busy_ || stop_; });
    if (!busy_) return;
    lock.unlock();
    // As Again and the second pass do: rows past the budget are printed as they come.
    for (bool again : {false, true}) {
      size_t start = 0, next_row = printing_lead_;
      for (size_t cell = 0; cell < printing_.ends.size(); ++cell) {
        row[cell % columns_] = std::string_view(printing_.text).substr(start, printing_.ends[cell] - start);
        start = printing_.ends[cell];
        if (cell % columns_ + 1 < columns_) continue;
        if (!again)
          table_.Append(std::span<const std::string_view>(row));
        else if (next_row++ >= table_.KeptRows())
          table_.RenderMore(std::span<const std::string_view>(row));
      }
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
