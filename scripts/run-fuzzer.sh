#!/usr/bin/env bash
# Builds the fuzzers with clang (AddressSanitizer and UndefinedBehavior-
# Sanitizer) and runs them one after the other, sharing SECONDS (default 60)
# between them:
#   load_fuzzer       images built whole in memory, seeded with the fixture DLLs;
#   file_load_fuzzer  the same files opened by path, pages made from the file;
#   demangle_fuzzer   export names of both C++ schemes, seeded with real names;
#   walk_fuzzer       any bytes as a function walked whole, with its jump tables
#                     and .pdata, seeded with code of the fixture DLLs.
# Each line of a fuzzer's output is prefixed with its name.
# Usage: run-fuzzer.sh [SECONDS]
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DVV_FUZZ=ON -DVV_SANITIZE=ON -DBUILD_TESTING=OFF -DVV_BENCH=OFF >/dev/null
cmake --build "$build" --target load_fuzzer file_load_fuzzer demangle_fuzzer walk_fuzzer fixtures

seeds="$build/fuzz-seeds"
mkdir -p "$seeds" "$build/fuzz-corpus" "$build/fuzz-corpus-file" "$build/fuzz-corpus-demangle" \
  "$build/fuzz-corpus-walk" "$build/fuzz-artifacts"
cp "$build"/fixtures/*.dll "$seeds/"
rm -f "$seeds/many.dll" "$seeds/sled.dll"  # too large or too slow to be useful seeds

# Names as real libraries export them: msvcp/msvcrt (Microsoft scheme, with
# templates, back-references, operators, tables for a base, string literals)
# and libstdc++ (Itanium, with substitutions, packs, mingw's "@N").
names="$build/fuzz-seeds-demangle"
rm -rf "$names"
mkdir -p "$names"
i=0
while IFS= read -r name; do
  printf '%s' "$name" >"$names/$i"
  i=$((i + 1))
done <<'NAMES'
?Func@@YAHH@Z
??0Widget@ui@@QAE@ABV01@@Z
?get@?$vector@H@std@@QBEABHI@Z
??$?5DU?$char_traits@D@std@@@std@@YAAAV?$basic_istream@DU?$char_traits@D@std@@@0@AAV10@AAC@Z
??_7Derived@@6BBase@@@
??_8?$basic_iostream@DU?$char_traits@D@std@@@std@@7B?$basic_istream@DU?$char_traits@D@std@@@1@@
??1?$basic_string@_WU?$char_traits@_W@std@@V?$allocator@_W@2@@std@@QEAA@XZ
??_C@_0M@LACCCNMM@hello?5world?$AA@
?x@@3PAY01HA
??2@YAPAXI@Z
??_R4exception@@6B@
?f@@YGXPAU?$pair@HN@std@@@Z
_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE6appendEPKc
_ZNSsC1ERKSs
_ZNKSt5ctypeIwE8do_widenEc
_ZTVN10__cxxabiv117__class_type_infoE
_Z1fIJidEEvDpT_
_Z3foo.constprop.0
__Z3fooi
_ZN5Shape4areaEv@4
_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJRKiEEEvN9__gnu_cxx17__normal_iteratorIPiS1_EEDpOT_
_ZZN4llvm3fooEvE1x
_ZN1AcvT_IiEEv
NAMES

# Code as the walker meets it: the first 4 KiB of each fixture's code
# section, after a control byte that names the width (bit 0: 64-bit, as
# the fixtures named *64* are).
code="$build/fuzz-seeds-walk"
rm -rf "$code"
mkdir -p "$code"
for dll in "$build"/fixtures/whole*.dll "$build"/fixtures/chain64.dll "$build"/fixtures/basic*.dll; do
  case "$(basename "$dll")" in
    *64*) control='\001' ;;
    *) control='\000' ;;
  esac
  { printf "$control"; tail -c +1025 "$dll" | head -c 4096; } >"$code/$(basename "$dll")"
done

# The time shared out: three tenths to the in-memory loader and to the
# walker, two to each of the others.
share() { local s=$((seconds * $1 / 10)); echo $((s > 0 ? s : 1)); }
run() {
  local fuzzer="$1" time="$2"
  shift 2
  "$build/bin/$fuzzer" -max_total_time="$time" -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$fuzzer-" "$@" 2>&1 |
    sed -u "s/^/[$fuzzer] /"
  return "${PIPESTATUS[0]}"
}
run load_fuzzer "$(share 3)" -max_len=65536 "$build/fuzz-corpus" "$seeds"
run file_load_fuzzer "$(share 2)" -max_len=65536 "$build/fuzz-corpus-file" "$seeds"
run demangle_fuzzer "$(share 2)" -max_len=4096 "$build/fuzz-corpus-demangle" "$names"
run walk_fuzzer "$(share 3)" -max_len=65536 "$build/fuzz-corpus-walk" "$code"
