#!/usr/bin/env bash
# Fetches real 32-bit and 64-bit DLLs from Debian packages into a cache
# outside the repository: Wine's PE DLLs (i386 and amd64), the i686 and
# x86_64 mingw-w64 runtime DLLs and NSIS's plugins. Nothing fetched here is
# ever committed.
# Usage: fetch-corpus.sh [DEST]   (default: $VV_CORPUS_DIR or ~/.cache/vevarezuroz/corpus)
set -euo pipefail
dest="${1:-${VV_CORPUS_DIR:-$HOME/.cache/vevarezuroz/corpus}}"
if [ -f "$dest/.complete-2" ]; then
  echo "corpus already in $dest"
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work"
apt-get download -qq libwine:i386 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix-runtime \
  mingw-w64-i686-dev nsis-common nsis libwine:amd64 g++-mingw-w64-x86-64-posix \
  gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev 2>&1 | grep -v "unsandboxed" || true
for deb in *.deb; do dpkg-deb -x "$deb" root; done

rm -rf "$dest"
mkdir -p "$dest"
# One folder per source folder: forwarders look for their targets beside them.
find root -iname '*.dll' -printf '%h\n' | sort -u | while read -r dir; do
  name="$(echo "${dir#root/}" | tr '/' '_')"
  mkdir -p "$dest/$name"
  find "$dir" -maxdepth 1 -iname '*.dll' -exec cp {} "$dest/$name/" \;
done
touch "$dest/.complete-2"
echo "corpus: $(find "$dest" -iname '*.dll' | wc -l) DLLs in $dest"
