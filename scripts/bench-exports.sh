#!/usr/bin/env bash
# Times `vevarezuroz-report --exports` against `llvm-readobj-14 --coff-exports`
# on the same DLLs, whole process, same run: the mean wall time of RUNS runs
# (interleaved) and the peak resident memory of each; then the whole corpus
# listed as JSON Lines.
# Usage: bench-exports.sh [RUNS]   (default 20)
set -euo pipefail
runs="${1:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="$root/build/bin/vevarezuroz-report"
corpus="${VV_CORPUS_DIR:-$HOME/.cache/vevarezuroz/corpus}"
measure() {  # prints "seconds kilobytes" of one run
  /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -n 1
}
for dll in "$corpus/usr_lib_gcc_i686-w64-mingw32_12-posix/libstdc++-6.dll" \
  "$corpus/npm_duckdb-node-bindings-win32-x64-1.5.6-r.1/duckdb.dll" \
  "$corpus/usr_lib_gcc_x86_64-w64-mingw32_12-posix/libstdc++-6.dll"; do
  [ -f "$dll" ] || continue
  ours=0 theirs=0 oursMem=0 theirsMem=0
  for _ in $(seq "$runs"); do
    read -r t m < <(measure "$tool" --exports "$dll")
    ours=$(echo "$ours + $t" | bc -l); oursMem=$m
    read -r t m < <(measure llvm-readobj-14 --coff-exports "$dll")
    theirs=$(echo "$theirs + $t" | bc -l); theirsMem=$m
  done
  printf '  --exports %s (%s MB): ours %.4f s, %d KB peak; llvm-readobj-14 %.4f s, %d KB peak; ratio %.2f\n' \
    "${dll#"$corpus"/}" "$(($(stat -c %s "$dll") / 1048576))" \
    "$(echo "$ours / $runs" | bc -l)" "$oursMem" "$(echo "$theirs / $runs" | bc -l)" "$theirsMem" \
    "$(echo "($ours + 0.00001) / ($theirs + 0.00001)" | bc -l)"
done
if [ -d "$corpus" ]; then
  start=$(date +%s.%N)
  lines=$("$tool" --exports --json -r "$corpus" | wc -l)
  end=$(date +%s.%N)
  printf '  the whole corpus as JSON Lines: %d objects in %.2f s\n' "$lines" "$(echo "$end - $start" | bc -l)"
fi
