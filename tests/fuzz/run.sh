#!/usr/bin/env bash
# Builds the record-decoder mutation loop with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++: clang's libFuzzer cannot use this toolchain's C++23 library) and runs it.
# Usage: tests/fuzz/run.sh [SECONDS] [SEED]   (defaults: 180, 1)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
mkdir -p "$out"

# The record layers and every layer below them, as layers.txt lists them.
srcs=("$root"/tests/fuzz/decode_fuzz.cpp)
while IFS= read -r d; do
  while IFS= read -r f; do srcs+=("$f"); done < <(find "$root/$d" -name '*.cpp' | sort)
done < <("$root"/scripts/check-layers --dirs tess_records "$root")

flags=(-std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
       -I"$root/src" $(pkg-config --cflags simdjson re2 libutf8proc liburiparser))
objs=()
for src in "${srcs[@]}"; do
  obj="$out/$(echo "${src#$root/}" | tr / _).o"
  # Rebuild an object when its source or any header it may include changed since.
  if [[ ! -f "$obj" || "$src" -nt "$obj" || -n "$(find "$root/src" "$root/bench" "$root/tests/support" -name '*.h' -newer "$obj" -print -quit)" ]]; then
    g++ "${flags[@]}" -c "$src" -o "$obj"
  fi
  objs+=("$obj")
done
g++ -fsanitize=address,undefined "${objs[@]}" -o "$out/decode_fuzz" \
  $(pkg-config --libs simdjson re2 libutf8proc liburiparser) -lcrypto -lpthread

ASAN_OPTIONS=detect_leaks=1 "$out/decode_fuzz" "${1:-180}" "${2:-1}"
