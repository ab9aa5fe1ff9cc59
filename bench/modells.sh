#!/usr/bin/env bash
# `model ls` benchmark: lists a catalogue of 10,000 stored models (ten pages of 1000, then the
# empty page) from a local platform with `tess model ls`, and fetches the same answers with
# the same health checks with one `curl`, in the same run. Then the peak memory of one
# listing in a process of its own.
# Targets: tess/curl wall-time ratio <= 1.3, and the listing's peak memory < 4 x one page:
# the growth of peak RSS over that of `tess --version`, whose own RSS is the shared libraries
# every run maps (about 14 MiB, libcrypto alone 3.3 MiB). The total peak RSS is printed too.
# Usage: bench/modells.sh [BUILD_DIR] [RUNS]   (defaults: build, 10)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-10}"
driver="$build/tess_modells_bench"
tess="$build/tess"
for b in "$driver" "$tess"; do
  [[ -x "$b" ]] || { echo "model ls bench: $b not built" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "model ls bench: hyperfine not found" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

pages=10
"$driver" serve "$work/port" "$pages" &
server_pid=$!
for _ in $(seq 600); do [[ -s "$work/port" ]] && break; sleep 0.05; done
read -r port page_bytes < "$work/port"
url="http://127.0.0.1:$port"

mkdir -p "$work/home"
printf '{\n "Host": "%s",\n "Secured": false\n}' "$url" > "$work/home/.tess"
export HOME="$work/home"

# The requests `tess model ls` sends: health, count, then health and page for pages 0..10.
health="$url/model-manage/actuator/health"
curl_args=(-sS "$health" -o /dev/null "$url/model-manage/api/storedModels/search/countByIdNotNull" -o /dev/null)
for ((p = 0; p <= pages; p++)); do
  curl_args+=("$health" -o /dev/null "$url/model-manage/api/storedModels?page=$p&size=1000&sort=modelMetaData.name" -o /dev/null)
done
printf '%s\n' "${curl_args[@]}" > "$work/curl_args"

# Sanity: tess lists all models.
lines=$("$tess" model ls | wc -l)
[[ "$lines" -eq $((pages * 1000 + 2)) ]] || { echo "model ls bench: tess printed $lines lines" >&2; exit 1; }

json="$work/hf.json"
hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" \
  "$tess model ls" "curl ${curl_args[*]}" >/dev/null 2>&1 || {
  # curl's arguments hold "&": fall back to a shell for the reference
  hyperfine --warmup 2 --runs "$runs" --export-json "$json" \
    "$tess model ls" "xargs -d '\n' -a $work/curl_args curl" >/dev/null
}
# Per command: mean wall, user and system time (ms), in the order of the commands.
read -r tess_ms tess_user tess_sys curl_ms curl_user curl_sys < <(awk -F: '
  /"mean"|"user"|"system"/ { gsub(/[ ,]/, "", $2); printf "%.3f ", $2 * 1000 } END { print "" }' "$json")

read -r _ rss_kib _ < <("$driver" measure -- "$tess" model ls)
read -r _ base_kib _ < <("$driver" measure -- "$tess" --version)

awk -v t="$tess_ms" -v c="$curl_ms" -v tc="$(awk -v a="$tess_user" -v b="$tess_sys" 'BEGIN{print a+b}')" \
  -v cc="$(awk -v a="$curl_user" -v b="$curl_sys" 'BEGIN{print a+b}')" -v page="$page_bytes" -v rss="$rss_kib" -v base="$base_kib" -v pages="$pages" 'BEGIN {
  pm = page / 1048576
  printf "model ls %d x 1000 models (one page %.1f MiB)\n", pages, pm
  printf "  tess model ls             %9.1f ms\n", t
  printf "  curl, same requests       %9.1f ms\n", c
  printf "  ratio tess/curl           %9.3f   (target <= 1.3)\n", t / c
  printf "  CPU (user+sys) tess %.1f ms, curl %.1f ms, ratio %.3f\n", tc, cc, tc / cc
  printf "  tess peak RSS             %9.1f MiB = %.2f pages, of which %.1f MiB is tess --version (its libraries)\n", rss / 1024, rss / 1024 / pm, base / 1024
  printf "  listing memory (growth over tess --version) %.1f MiB = %.2f pages (target < 4)\n", (rss - base) / 1024, (rss - base) / 1024 / pm
}'
