#!/usr/bin/env bash
# Fetches real 32-bit, 64-bit and ARM64 DLLs into a cache outside the repository:
# from Debian's packages Wine's PE DLLs (i386 and amd64), the i686 and x86_64
# mingw-w64 runtime DLLs and NSIS's plugins; from the npm registry the
# Windows builds of Node add-ons, linked by Microsoft's tools. Nothing
# fetched here is ever committed.
# Usage: fetch-corpus.sh [DEST]   (default: $VV_CORPUS_DIR or ~/.cache/vevarezuroz/corpus)
set -euo pipefail
dest="${1:-${VV_CORPUS_DIR:-$HOME/.cache/vevarezuroz/corpus}}"
if [ -f "$dest/.complete-6" ]; then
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

# Windows builds of Node add-ons (MSVC-linked), at fixed versions so that
# every run lists the same files: one folder per package, its .dll and .node
# files as the package holds them.
npm_packages=(
  @duckdb/node-bindings-win32-x64@1.5.6-r.1
  # ARM64 builds (Windows on ARM), and the x64 build of the largest one, so
  # that one library can be listed in both.
  @img/sharp-win32-arm64@0.35.6
  @img/sharp-win32-x64@0.35.6
  @rollup/rollup-win32-arm64-msvc@4.70.2
  @parcel/watcher-win32-arm64@2.6.0
  @swc/core-win32-arm64-msvc@1.16.30
  # MSVC code of both widths for the whole-function walker: .pdata with
  # chained entries, jump tables of MSVC's forms.
  @rollup/rollup-win32-x64-msvc@4.70.2
  @rollup/rollup-win32-ia32-msvc@4.70.2
  @swc/core-win32-ia32-msvc@1.16.30
  @parcel/watcher-win32-x64@2.6.0
  @parcel/watcher-win32-ia32@2.5.6
  lightningcss-win32-arm64-msvc@1.33.0
  @tailwindcss/oxide-win32-arm64-msvc@4.3.5
)
mkdir -p npm
for package in "${npm_packages[@]}"; do
  (cd npm && npm pack --silent "$package" >/dev/null)
done
for tarball in npm/*.tgz; do
  name="npm_$(basename "$tarball" .tgz)"
  mkdir -p "npm/$name" "$dest/$name"
  tar xzf "$tarball" -C "npm/$name"
  find "npm/$name" \( -iname '*.dll' -o -iname '*.node' \) -exec cp {} "$dest/$name/" \;
done
touch "$dest/.complete-6"
echo "corpus: $(find "$dest" -iname '*.dll' | wc -l) DLLs in $dest"
