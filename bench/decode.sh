#!/usr/bin/env bash
# Decoding benchmark: a 1000-record page of stored models (about 50 MB) decoded into records,
# against simdjson validating the same bytes, in the same run; then the peak memory of one
# decode in a process of its own.
# Targets: decode/simdjson CPU-time ratio <= 1.5, peak memory growth < 4 x the page size.
# Usage: bench/decode.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/tess_bench"
if [[ ! -x "$bench" ]]; then
  echo "decode bench: $bench not built (ninja -C $build tess_bench)" >&2
  exit 1
fi

# CSV columns: name,iterations,real_time,cpu_time,time_unit,... then the user counters.
# Best of five repetitions for each, the figure and its reference alike: on a shared
# machine one run moves the ratio by a tenth or more, and noise only ever adds time.
times=$("$bench" --benchmark_filter='^BM_(DecodeStoredModelPage|SimdjsonValidatePage|SimdjsonValidatePageFreshParser|ReceiveStoredModelPage)/' \
  --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null | grep '^"BM_' | grep -v '_\(mean\|median\|stddev\|cv\)"')
memory=$("$bench" --benchmark_filter='^BM_DecodeStoredModelPagePeakMemory' \
  --benchmark_format=csv 2>/dev/null | grep '^"BM_')

awk -F, -v memory="$memory" '
  function least(old, v) { return (old == "" || v + 0 < old + 0) ? v : old }
  /DecodeStoredModelPage/ { decode = least(decode, $4) }
  /SimdjsonValidatePage\// { simd = least(simd, $4) }
  /SimdjsonValidatePageFreshParser/ { fresh = least(fresh, $4) }
  /ReceiveStoredModelPage\/0/ { copy = least(copy, $4) }
  /ReceiveStoredModelPage\/1/ { scanned = least(scanned, $4) }
  END {
    n = split(memory, m, ",")
    # The last three columns are the counters in name order: page_MiB, peak_growth_MiB, peak_over_page.
    page = m[n - 2]; growth = m[n - 1]; over = m[n]
    printf "decode page   tess: %.1f ms CPU  simdjson validate: %.1f ms CPU  ratio %.2f (target <= 1.5)\n", decode, simd, decode / simd
    printf "decode page   against a fresh simdjson parser per page: %.1f ms CPU  ratio %.2f\n", fresh, decode / fresh
    printf "decode page   the client copying it in (not counted above): %.1f ms CPU, %.1f ms with its escape scan\n", copy, scanned
    printf "decode memory page %.1f MiB, peak growth %.1f MiB = %.2f x page (target < 4)\n", page, growth, over
  }' <<<"$times"
