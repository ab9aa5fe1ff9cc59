#!/usr/bin/env bash
# tess-emulator under wrk at 500 connections, and its store at scale. Reports:
#   - health, a 20-model page and a 1,000-model sorted page over 10,000 stored models:
#     requests/s, p99, failed requests (non-2xx and socket errors) and peak memory; plus the
#     worst time of a health check sent every 100 ms during the 1,000-model run (target < 50 ms);
#   - creating 10,000 models with --data (time, memory);
#   - restarting on 100,000 stored models (time to the first answered page, memory);
#   - kill -9 under write load: acknowledged writes missing after the restart (must be 0).
# Only 127.0.0.1, bounded in time. Needs wrk and python3 (scripts/install-deps).
# Usage: bench/emulator_wrk.sh [BUILD_DIR] [CONNECTIONS=500] [SECONDS=10]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
conns="${2:-500}"
secs="${3:-10}"
emu="$build/tess-emulator"
helper="$root/bench/emulator/emubench.py"
[[ -x "$emu" ]] || { echo "emulator bench: $emu not built (ninja -C $build tess-emulator)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "emulator bench: wrk not found (scripts/install-deps)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "emulator bench: python3 not found" >&2; exit 1; }
ulimit -n 4096 2>/dev/null || true

work=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# start DATA [ARGS...]: starts the emulator on free ports; sets pid and url.
start() {
  local data=$1
  shift
  "$emu" --port 0 --runtime-port 0 --data "$data" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 200); do
    grep -q '^runtime ' "$work/out" 2>/dev/null && break
    sleep 0.05
  done
  url=$(awk '/^platform /{print $2}' "$work/out")
  [[ -n "$url" ]] || { cat "$work/err" >&2; exit 1; }
}
stop() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
}
peak_mb() { awk '/VmHWM/{printf "%.0f", $2 / 1024}' "/proc/$pid/status"; }
reset_peak() { echo 5 >"/proc/$pid/clear_refs" 2>/dev/null || true; }

# run_wrk LABEL PATH: one wrk run and its line of figures.
run_wrk() {
  local label=$1 path=$2
  reset_peak
  wrk -t2 -c"$conns" -d"${secs}s" --timeout 20s --latency "$url$path" >"$work/wrk" 2>&1
  awk -v l="$label" -v mb="$(peak_mb)" '
    /Requests\/sec/ { rps = $2 }
    /^ +99%/ { p99 = $2 }
    /Non-2xx/ { bad += $NF }
    /Socket errors/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
    END { printf "  %-28s %10.0f req/s   p99 %9s   failed %d   peak %s MB\n", l, rps, p99, bad, mb }' "$work/wrk"
}

echo "== tess-emulator under wrk: $conns connections, ${secs}s per run, 10,000 stored models"
start "$work/catalogue.db"
python3 "$helper" seed "$url" 10000 | sed 's/^/  /'
run_wrk "health" "/model-manage/actuator/health"
run_wrk "20-model page" "/model-manage/api/storedModels?page=3&size=20"
python3 "$helper" health "$url" "$((secs - 1))" "$work/health" &
sampler=$!
run_wrk "1,000-model sorted page" "/model-manage/api/storedModels?page=4&size=1000&sort=modelMetaData.name"
wait "$sampler"
read -r worst p99 n <"$work/health"
echo "  health check during the 1,000-model run: worst ${worst} ms, p99 ${p99} ms over $n checks (target < 50 ms)"
stop

echo "== store: creating 10,000 models with --data (8 connections)"
start "$work/create.db"
python3 "$helper" create "$url" 10000 8 | sed 's/^/  /'
echo "  peak memory $(peak_mb) MB; file $(du -k "$work/create.db" | cut -f1) KB"
stop

echo "== store: restart on 100,000 models"
start "$work/big.db"
python3 "$helper" seed "$url" 100000 | sed 's/^/  /'
stop
t0=$(date +%s.%N)
start "$work/big.db"
curl -s -o /dev/null "$url/model-manage/api/storedModels?page=50&size=1000&sort=modelMetaData.name"
t1=$(date +%s.%N)
echo "  restart to the first 1,000-model page: $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.2f", b - a}') s, peak memory $(peak_mb) MB, file $(du -k "$work/big.db" | cut -f1) KB"
stop

echo "== store: kill -9 under write load"
python3 "$helper" killtest "$emu" "$work/kill.db" 3 | sed 's/^/  /'
