#!/usr/bin/env bash
# Installs what building and testing need on Debian 12.  Safe to run again:
# it installs only what is missing and changes nothing otherwise.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang g++-multilib libclang-rt-14-dev
    googletest libbenchmark-dev
    pkg-config libzimg-dev libswscale-dev libavutil-dev
    libcli11-dev libstb-dev libcpp-httplib-dev ffmpeg
    chromium chromium-driver
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    wine wine32:i386
    python3
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture (for 32-bit Wine)"
    as_root dpkg --add-architecture i386
    need_update=1
fi

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    need_update=1
fi
if [ $need_update -eq 1 ]; then
    as_root apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
echo "setup: all build and test dependencies are installed"
