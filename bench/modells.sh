#!/usr/bin/env bash
# `model ls` benchmark: lists a catalogue of 10,000 stored models (ten pages of 1000, then the
# empty page) served as files by a static nginx on 127.0.0.1, against curl fetching the same
# answers with the same health checks on one connection, in interleaved pairs; and against
# the limit of any client that checks what it prints: curl plus simdjson's DOM parser
# validating the same bytes (best of several, in memory). Then the peak memory of one
# listing in a process of its own.
# Targets: within 1.3 x curl plus validation; peak RSS under 32 MiB, and the listing's
# memory (growth of peak RSS over that of `tess --version`, whose own RSS is the shared
# libraries every run maps) about one page.
# Usage: bench/modells.sh [BUILD_DIR] [PAIRS]   (defaults: build, 15)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
pairs="${2:-15}"
driver="$build/tess_modells_bench"
tess="$build/tess"
for b in "$driver" "$tess"; do
  [[ -x "$b" ]] || { echo "model ls bench: $b not built" >&2; exit 1; }
done
# shellcheck source=bench/listing_lib.sh
source "$root/bench/listing_lib.sh"

work="$(mktemp -d)"
cleanup() {
  static_server_stop
  rm -rf "$work"
}
trap cleanup EXIT

pages=10
page_bytes=$("$driver" write "$work/www" "$pages")
static_server_start "$work" "$work/www"
url="http://127.0.0.1:$STATIC_PORT"

mkdir -p "$work/home"
printf '{\n "Host": "%s",\n "Secured": false\n}' "$url" > "$work/home/.tess"
export HOME="$work/home"

# The requests `tess model ls` sends: health, count, then health and page for pages 0..10.
health="$url/model-manage/actuator/health"
curl_args=(-sS "$health" -o /dev/null "$url/model-manage/api/storedModels/search/countByIdNotNull" -o /dev/null)
for ((p = 0; p <= pages; p++)); do
  curl_args+=("$health" -o /dev/null "$url/model-manage/api/storedModels?page=$p&size=1000&sort=modelMetaData.name" -o /dev/null)
done

# Sanity: tess lists all models.
lines=$("$tess" model ls | wc -l)
[[ "$lines" -eq $((pages * 1000 + 2)) ]] || { echo "model ls bench: tess printed $lines lines" >&2; exit 1; }

files=()
for ((p = 0; p < pages; p++)); do files+=("$work/www/models/page-$p.json"); done
files+=("$work/www/models/empty.json")
validate_ms=$("$driver" validate 15 "${files[@]}")

echo "model ls $pages x 1000 models (one page $(awk -v b="$page_bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB), static nginx"
compare_listing "$driver" "$pairs" "$validate_ms" "$tess" model ls -- "${curl_args[@]}"

read -r _ rss_kib _ < <("$driver" measure -- "$tess" model ls)
read -r _ base_kib _ < <("$driver" measure -- "$tess" --version)
awk -v page="$page_bytes" -v rss="$rss_kib" -v base="$base_kib" 'BEGIN {
  pm = page / 1048576
  printf "  one run: peak RSS %.1f MiB, of which %.1f MiB is tess --version (its libraries)\n", rss / 1024, base / 1024
  printf "  listing memory (growth over tess --version) %.1f MiB = %.2f pages (target about 1)\n", (rss - base) / 1024, (rss - base) / 1024 / pm
}'
