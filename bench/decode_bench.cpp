// Decoding a full page of stored models (1000 records, about 50 MB in the HAL envelope) into
// StoredModel records, against simdjson merely validating the same bytes. bench/decode.sh
// turns the two times into a ratio (target <= 1.5) and reports the peak memory of one decode
// (target < 4 x the page size).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "sdk/models/stored_model.h"
#include "stored_model_page.h"

namespace {

using tess::models::StoredModel;

const std::string& Page() {
  static const std::string page = tess::benchdata::StoredModelPage(1000, 36000);
  return page;
}

// The answer body as the HTTP client hands it over: owned, with room for the parser's
// padding, so that parsing needs no copy, and read into the buffer the last freed document
// left (a listing reads page after page into the same memory); its backslashes scanned as
// each piece is copied in from the receive buffer (100 KiB).
struct Body {
  std::string text;
  tess::json::EscapeScan escapes;
};

Body Received(const std::string& page) {
  Body body{tess::json::SpareBuffer(), tess::json::EscapeScan()};
  body.text.reserve(page.size() + page.size() / 8 + 64);
  constexpr size_t kPiece = 100 << 10;
  for (size_t at = 0; at < page.size(); at += kPiece)
    body.escapes.Append(body.text, std::string_view(page).substr(at, kPiece));
  return body;
}

// What a list operation does with the answer body: parse, open the envelope, decode each
// record (the next one asked into cache meanwhile).
std::vector<StoredModel> DecodePage(Body body) {
  std::vector<StoredModel> models;
  auto doc = tess::json::Document::ParseOwned(std::move(body.text), std::move(body.escapes));
  if (!doc) return models;
  auto embedded = (*doc)->root().Find("_embedded");
  auto list = embedded ? embedded->Find("storedModels") : std::nullopt;
  if (!list) return models;
  models.reserve(list->Size());
  for (const tess::json::Node& e : list->Elements()) {
    e.PrefetchNext();
    StoredModel m;
    if (!m.DecodeJson(e)) return {};
    models.push_back(std::move(m));
  }
  return models;
}

void BM_DecodeStoredModelPage(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    state.PauseTiming();
    Body body = Received(page);
    state.ResumeTiming();
    auto models = DecodePage(std::move(body));
    if (models.size() != 1000) state.SkipWithError("page did not decode");
    benchmark::DoNotOptimize(models.data());
    state.PauseTiming();
    models = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_DecodeStoredModelPage)->Unit(benchmark::kMillisecond)->MinTime(2);

// What the scan adds to the client's copy out of its receive buffer, which the decode above
// does not count: the copy with the scan (argument 1) and without (0), of a page already in
// memory.
void BM_ReceiveStoredModelPage(benchmark::State& state) {
  const std::string& page = Page();
  const bool scan = state.range(0) != 0;
  std::string text;
  text.reserve(page.size() + 64);
  for (auto _ : state) {
    text.clear();
    tess::json::EscapeScan escapes;
    constexpr size_t kPiece = 100 << 10;
    for (size_t at = 0; at < page.size(); at += kPiece) {
      const std::string_view piece = std::string_view(page).substr(at, kPiece);
      if (scan)
        escapes.Append(text, piece);
      else
        text.append(piece);
    }
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(&escapes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ReceiveStoredModelPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SimdjsonValidatePage(benchmark::State& state) {
  const std::string& page = Page();
  simdjson::padded_string padded(page);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("simdjson refused the page");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_SimdjsonValidatePage)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same with a parser made for each page, as a command that reads one answer does: its
// buffers are fresh memory every time, like the records are for the decoder.
void BM_SimdjsonValidatePageFreshParser(benchmark::State& state) {
  const std::string& page = Page();
  simdjson::padded_string padded(page);
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("simdjson refused the page");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_SimdjsonValidatePageFreshParser)->Unit(benchmark::kMillisecond)->MinTime(2);

long StatusKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::char_traits<char>::length(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
  return -1;
}

// Peak resident memory of one decode above what the process held before it (the answer
// body included there, as the HTTP client holds it). Run it in a process of its own:
// memory freed by earlier benchmarks would hide growth. Linux resets the high-water mark
// through clear_refs.
void BM_DecodeStoredModelPagePeakMemory(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    Body body = Received(page);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = StatusKiB("VmRSS");
    {
      auto models = DecodePage(std::move(body));
      benchmark::DoNotOptimize(models.data());
    }
    const long peak = StatusKiB("VmHWM");
    const double page_mib = static_cast<double>(page.size()) / (1 << 20);
    const double growth_mib = static_cast<double>(peak - before) / 1024;
    state.counters["page_MiB"] = page_mib;
    state.counters["peak_growth_MiB"] = growth_mib;
    state.counters["peak_over_page"] = growth_mib / page_mib;
  }
}
BENCHMARK(BM_DecodeStoredModelPagePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
