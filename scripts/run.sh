#!/usr/bin/env bash
# Installs what the build needs, builds, and starts the program.
# Without a graphical display it shows the tool's headless side instead: the
# exports and the start of the report of the i686 mingw-w64 libstdc++
# (installed with the cross compiler), or of the DLL given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/bin/vevarezuroz64"  # the 32-bit edition: build/bin/vevarezuroz
fi
echo "no graphical display: showing the report tool instead (build/bin/vevarezuroz needs one)"
dll="${1:-$(ls /usr/lib/gcc/i686-w64-mingw32/*/libstdc++-6.dll | head -n 1)}"
echo "== exports of $dll"
"$root/build/bin/vevarezuroz-report" --exports "$dll"
echo "== report of $dll (first 40 lines; the whole one: build/bin/vevarezuroz-report -o FILE DLL)"
"$root/build/bin/vevarezuroz-report" "$dll" | head -n 40 || true  # head closes the pipe early
