#!/usr/bin/env bash
# `job ls` over 10,000 jobs (ten pages of 1000 and the empty page that ends the listing),
# against curl fetching the same pages with the same health checks on one connection, in
# the same run and from the same local static server (bench/job_ls_server.py).
# Targets: tess within 1.3 times curl's wall time; peak memory bounded by one page (the
# same for one page as for ten).
# Usage: bench/job_ls.sh [BUILD_DIR]   (default: build). BENCH_RUNS: hyperfine runs (10).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${BENCH_RUNS:-10}"
tess="$build/tess"
[[ -x "$tess" ]] || { echo "job ls bench: $tess not built" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_server NAME PAGES: sets PORT.
start_server() {
  python3 "$root/bench/job_ls_server.py" "$work/$1.port" "$2" &
  pids+=($!)
  for _ in $(seq 600); do [[ -s "$work/$1.port" ]] && break; sleep 0.05; done
  [[ -s "$work/$1.port" ]] || { echo "job ls bench: server did not start" >&2; exit 1; }
  PORT=$(cat "$work/$1.port")
}

# home NAME PORT: a HOME whose .tess points at the server.
home() {
  mkdir -p "$work/$1"
  printf '{\n "Host": "http://127.0.0.1:%s",\n "Secured": false\n}' "$2" > "$work/$1/.tess"
  echo "$work/$1"
}

start_server ten 10
ten_port=$PORT
start_server one 1
one_port=$PORT

url="http://127.0.0.1:$ten_port"
curl_args=(-s -o /dev/null "$url/model-manage/actuator/health" -o /dev/null "$url/model-manage/api/jobs/search/findCount")
for p in $(seq 0 10); do
  curl_args+=(-o /dev/null "$url/model-manage/actuator/health"
              -o /dev/null "$url/model-manage/api/jobs?size=1000&page=$p&sort=CreatedDate.desc")
done

export TZ=UTC
export HOME
HOME=$(home ten "$ten_port")
lines=$("$tess" job ls | wc -l)
[[ "$lines" -ge 10002 ]] || { echo "job ls bench: tess printed $lines lines" >&2; exit 1; }

json="$work/hf.json"
hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" "$tess job ls" "curl ${curl_args[*]}" >/dev/null 2>&1 ||
  { echo "job ls bench: hyperfine failed" >&2; exit 1; }
read -r tess_ms curl_ms < <(awk -F: '/"mean"/ { gsub(/[ ,]/, "", $2); printf "%.3f ", $2 * 1000 } END { print "" }' "$json")

tess_kib=$(/usr/bin/time -f %M "$tess" job ls 2>&1 >/dev/null | tail -1)
curl_kib=$(/usr/bin/time -f %M curl "${curl_args[@]}" 2>&1 >/dev/null | tail -1)
HOME=$(home one "$one_port")
one_kib=$(/usr/bin/time -f %M "$tess" job ls 2>&1 >/dev/null | tail -1)

awk -v t="$tess_ms" -v c="$curl_ms" -v tk="$tess_kib" -v ck="$curl_kib" -v ok="$one_kib" 'BEGIN {
  printf "  %-34s %10.3f ms   %-22s %10.3f ms   ratio %.3f (target <= 1.3)\n", "tess job ls (10,000 jobs)", t, "curl, same requests", c, t / c
  printf "  peak RSS: tess %.1f MiB over ten pages, %.1f MiB over one page; curl %.1f MiB\n", tk / 1024, ok / 1024, ck / 1024
}'
