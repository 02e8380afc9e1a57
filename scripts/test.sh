#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test:
#   1. the unit tests, in a normal build and under AddressSanitizer +
#      UndefinedBehaviorSanitizer;
#   2. sound played through a PulseAudio server of its own and recorded back;
#      the real-world corpus (fetched into a cache outside the repository);
#   3. the fuzzers for VV_FUZZ_SECONDS (default 60) in all, shared among them:
#      images built in memory, library files opened by path, and demangling;
#   4. the benchmarks, which print figures (no timed assertions): inspection,
#      window, and the report tool's export lists against llvm-readobj.
# Window tests run on Qt's offscreen platform: no display is needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
# Each stage says when it began, so a slow run shows where its time went.
stage() { echo "== $1 (at ${SECONDS}s)"; }

scripts/install-deps.sh

# Line tables are all the debug information a test failure needs; full
# debug information costs a fifth of the compile time.
stage "build"
scripts/build.sh -DVV_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
stage "unit tests"
ctest --test-dir build -L unit -j "$jobs" --output-on-failure

# At -O1 the instrumented build takes half the time it takes at -O2, and
# the sanitizers see the same.
stage "unit tests under the sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVV_SANITIZE=ON \
  -DVV_WERROR=ON -DVV_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit -j "$jobs" --output-on-failure

stage "sound through a real PulseAudio server (null sink)"
audio_server="$(scripts/start-audio.sh)"
export PULSE_SERVER="$audio_server"
ctest --test-dir build -L audio --output-on-failure
PULSE_SERVER=unix:/nonexistent VV_EXPECT_NO_AUDIO_SERVER=1 \
  build/bin/audio_tests --gtest_filter='NoAudioServer.*'
unset PULSE_SERVER

stage "real-world corpus"
scripts/fetch-corpus.sh
ctest --test-dir build -L corpus --output-on-failure --verbose | grep -E "corpus:|Passed|Failed|tests passed"

stage "fuzzer"
fuzzlog="$(mktemp)"
if ! scripts/run-fuzzer.sh "${VV_FUZZ_SECONDS:-60}" >"$fuzzlog" 2>&1; then
  tail -n 60 "$fuzzlog"
  exit 1
fi
grep -E "DONE|stat::" "$fuzzlog"

stage "benchmarks"
build/bin/inspect_bench --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
# The about chime's cost is measured through the same sound server.
PULSE_SERVER="$audio_server" build/bin/window_bench
scripts/bench-exports.sh 10
stage "done"
