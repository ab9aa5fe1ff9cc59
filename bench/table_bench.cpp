// Table rendering at listing scale: 10,000 rows of 7 columns, shaped like `job ls`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "console/table.h"

namespace {

using tess::console::Table;

// Returns n + 1 rows, as the column titles come first as an ordinary row.
std::vector<std::vector<std::string>> JobRows(int n) {
  static const char* kStatus[] = {"COMPLETE", "RUNNING", "ERROR", "CREATED"};
  std::vector<std::vector<std::string>> rows;
  rows.reserve(static_cast<size_t>(n) + 1);
  rows.push_back({"ID", "OWNER", "TYPE", "JOB_STATUS", "TOTAL_RUNNING_TIME", "LAST_MODIFIED_DATETIME", "LAST_MESSAGE"});
  for (int i = 0; i < n; ++i) {
    char id[40];
    // The multiplication is unsigned and wraps at 2^32. An odd factor keeps the ids distinct while
    // scattering them: i = 1 gives 9e3779b1.
    std::snprintf(id, sizeof id, "%08x-9dad-41d1-80b4-%012x", i * 2654435761u, i);
    std::string message = i % 10 == 0 ? "Job failed while scoring the input file because a column was missing"
                                      : "Job finished";
    // Values cycle with different periods, so neighbouring rows vary in width. Row i = 3 has
    // bob.smith, CREATED and "4 minutes 3 seconds " with its trailing blank.
    rows.push_back({id, i % 3 ? "alice" : "bob.smith", "MODEL_BATCH_JOB", kStatus[i % 4],
                    std::to_string(i % 59 + 1) + " minutes " + std::to_string(i % 60) + " seconds ",
                    "03/07/2021 02:05PM", message});
  }
  return rows;
}

// Built on the first call, which both benchmarks make before their timed loop.
const std::vector<std::vector<std::string>>& Rows() {
  static const auto rows = JobRows(10000);
  return rows;
}

// What a listing command does: fill the table, then print it.
void BM_TableAppendAndRender(benchmark::State& state) {
  const auto& rows = Rows();
  std::ostringstream out;
  for (auto _ : state) {
    Table t;
    t.SetColumnSeparator(" ");
    for (const auto& row : rows) t.Append(row);
    out.seekp(0);  // reuse the stream's buffer: the sink's growth is not the renderer's cost
    t.Render(out);
    benchmark::DoNotOptimize(out.tellp());
  }
  // The title row is counted too, so an iteration handles 10,001 items.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_TableAppendAndRender)->Unit(benchmark::kMillisecond);

// Fills the table once outside the timed loop, so the difference from the benchmark above is the
// cost of building it.
void BM_TableRenderOnly(benchmark::State& state) {
  const auto& rows = Rows();
  Table t;
  t.SetColumnSeparator(" ");
  for (const auto& row : rows) t.Append(row);
  std::ostringstream out;
  for (auto _ : state) {
    // Each round overwrites the last one's text, so the stream does not grow with the iterations.
    out.seekp(0);
    t.Render(out);
    benchmark::DoNotOptimize(out.tellp());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_TableRenderOnly)->Unit(benchmark::kMillisecond);

}  // namespace
