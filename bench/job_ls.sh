#!/usr/bin/env bash
# `job ls` over 10,000 jobs (ten pages of 1000 and the empty page that ends the listing),
# served as files by a static nginx on 127.0.0.1 (pages written by bench/job_ls_server.py),
# against curl fetching the same pages with the same health checks on one connection, in
# interleaved pairs; and against curl plus simdjson's DOM parser validating the same bytes
# (best of several, in memory).
# Targets: within 1.3 x curl plus validation; peak RSS under 32 MiB and bounded by one page
# (the same for one page as for ten).
# Usage: bench/job_ls.sh [BUILD_DIR]   (default: build). BENCH_RUNS: pairs (15).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
pairs="${BENCH_RUNS:-15}"
tess="$build/tess"
driver="$build/tess_modells_bench"
for b in "$driver" "$tess"; do
  [[ -x "$b" ]] || { echo "job ls bench: $b not built" >&2; exit 1; }
done
# shellcheck source=bench/listing_lib.sh
source "$root/bench/listing_lib.sh"

work="$(mktemp -d)"
cleanup() {
  static_server_stop
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/bench/job_ls_server.py" --write "$work/ten/www" 10
python3 "$root/bench/job_ls_server.py" --write "$work/one/www" 1
static_server_start "$work/ten" "$work/ten/www"
ten_port=$STATIC_PORT
static_server_start "$work/one" "$work/one/www"
one_port=$STATIC_PORT

# home NAME PORT: a HOME whose .tess points at the server.
home() {
  mkdir -p "$work/$1/home"
  printf '{\n "Host": "http://127.0.0.1:%s",\n "Secured": false\n}' "$2" > "$work/$1/home/.tess"
  echo "$work/$1/home"
}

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

files=()
for p in $(seq 0 9); do files+=("$work/ten/www/jobs/page-$p.json"); done
files+=("$work/ten/www/jobs/empty.json")
validate_ms=$("$driver" validate 15 "${files[@]}")

echo "job ls 10 x 1000 jobs (one page $(awk -v b="$(stat -c %s "${files[0]}")" 'BEGIN { printf "%.1f", b / 1048576 }') MiB), static nginx"
compare_listing "$driver" "$pairs" "$validate_ms" "$tess" job ls -- "${curl_args[@]}"

HOME=$(home one "$one_port")
read -r _ one_kib _ < <("$driver" measure -- "$tess" job ls)
printf '  peak RSS over one page: %.1f MiB (bounded by one page: about the same as over ten)\n' "$(awk -v k="$one_kib" 'BEGIN { print k / 1024 }')"
