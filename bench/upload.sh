#!/usr/bin/env bash
# Upload benchmark: streams a 1 GiB file to a local sink with tess's multipart upload and
# with `curl -F`, in the same run, and compares peak memory and throughput.
# Targets: tess peak RSS < 32 MiB, tess throughput >= 90 % of curl's.
# Usage: bench/upload.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
driver="$build/tess_upload_bench"
if [[ ! -x "$driver" ]]; then
  echo "upload bench: $driver not built (ninja -C $build tess_upload_bench)" >&2
  exit 1
fi

work="$(mktemp -d)"
sink_pid=""
cleanup() {
  if [[ -n "$sink_pid" ]]; then kill "$sink_pid" 2>/dev/null || true; wait "$sink_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

file="$work/upload-1GiB.bin"
truncate -s 1G "$file"  # sparse: the bytes come from the page cache, not the disk
size=$(stat -c %s "$file")

"$driver" serve "$work/port" &
sink_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port=$(cat "$work/port")
url="http://127.0.0.1:$port"

run() {  # label, command... -> "seconds rss_kib"
  local out
  out=$("$driver" measure -- "$@" 2>/dev/null) || { echo "upload bench: $1 failed" >&2; exit 1; }
  echo "$out" | awk '{print $1, $2}'
}

# Warm the page cache once so that neither side pays for it.
cat "$file" > /dev/null

read -r tess_s tess_kib < <(run "$driver" upload "$url" "$file")
read -r curl_s curl_kib < <(run curl -sS -o /dev/null -F "file=@$file" -F group=bench \
  "$url/model-manage/api/uploadFile/bench.bin/")

awk -v size="$size" -v ts="$tess_s" -v tk="$tess_kib" -v cs="$curl_s" -v ck="$curl_kib" 'BEGIN {
  mib = size / 1048576
  tt = mib / ts; ct = mib / cs
  printf "upload 1 GiB  tess: %.2f s  %.0f MiB/s  peak RSS %.1f MiB\n", ts, tt, tk / 1024
  printf "upload 1 GiB  curl: %.2f s  %.0f MiB/s  peak RSS %.1f MiB\n", cs, ct, ck / 1024
  printf "upload ratio  tess/curl throughput %.2f (target >= 0.90), tess peak RSS %s 32 MiB\n", tt / ct, (tk / 1024 < 32 ? "<" : ">=")
}'
