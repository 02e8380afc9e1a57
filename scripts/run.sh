#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the tool on a real DLL:
# the exports of the i686 mingw-w64 libstdc++ (installed with the cross
# compiler), then the start of its report. Give a DLL to look at another.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
dll="${1:-$(ls /usr/lib/gcc/i686-w64-mingw32/*/libstdc++-6.dll | head -n 1)}"
echo "== exports of $dll"
"$root/build/bin/vevarezuroz-report" --exports "$dll"
echo "== report of $dll (first 40 lines; the whole one: build/bin/vevarezuroz-report -o FILE DLL)"
"$root/build/bin/vevarezuroz-report" "$dll" | head -n 40 || true  # head closes the pipe early
