#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Run as root (or through sudo) on Debian 12.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config
  libzydis-dev
  gcc-mingw-w64-i686 gcc-mingw-w64-x86-64 binutils-mingw-w64-i686
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev llvm-14 llvm-14-dev lld-14 libcapstone-dev graphviz python3-capstone
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev libqt6svg6
  fonts-wqy-microhei fonts-liberation
  libgraphviz-dev
  libpulse-dev libmpg123-dev pulseaudio pulseaudio-utils sox lame
  locales libc-l10n nlohmann-json3-dev jq time bc
)

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
# A GBK desktop's locale, for the tests of file names and messages in GBK.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.gbk$'; then
  $SUDO localedef -i zh_CN -f GBK zh_CN.GBK
fi
