#!/usr/bin/env bash
# Load test of tess-emulator: 500 concurrent keep-alive connections on loopback for 10 s
# (bounded in count and time), a mix of platform reads. Reports requests per second, p99
# latency, failures (must be 0) and the emulator's peak memory.
# Usage: bench/load.sh [BUILD_DIR] [CONNECTIONS] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
for t in tess-emulator tess_load_bench; do
  [[ -x "$build/$t" ]] || { echo "load bench: $build/$t not built (ninja -C $build $t)" >&2; exit 1; }
done
exec "$build/tess_load_bench" "$build/tess-emulator" "${2:-500}" "${3:-10}"
