#!/usr/bin/env bash
# Builds the load fuzzer with clang (AddressSanitizer and UndefinedBehavior-
# Sanitizer) and runs it for SECONDS (default 60) from a seed corpus of the
# fixture DLLs.
# Usage: run-fuzzer.sh [SECONDS]
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVV_FUZZ=ON -DVV_SANITIZE=ON -DBUILD_TESTING=OFF -DVV_BENCH=OFF >/dev/null
cmake --build "$build" --target load_fuzzer fixtures
seeds="$build/fuzz-seeds"
mkdir -p "$seeds" "$build/fuzz-corpus"
cp "$build"/fixtures/*.dll "$seeds/"
rm -f "$seeds/many.dll" "$seeds/sled.dll"  # too large or too slow to be useful seeds
"$build/bin/load_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
  -rss_limit_mb=4096 -print_final_stats=1 "$build/fuzz-corpus" "$seeds"
