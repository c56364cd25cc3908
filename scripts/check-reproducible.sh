#!/usr/bin/env bash
# Builds the Windows package twice from the committed HEAD, each time in a
# fresh clone at a different path, and compares the two zips byte for byte
# (the tests only rewrite the zip from one build's binaries; this rebuilds
# the binaries too).  Takes a few minutes.
#
#   bash scripts/check-reproducible.sh [-j N]
#
# Exit status: 0 the same bytes, 1 they differ or a build failed, 2 bad
# arguments.  Uncommitted changes are not part of the check.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
case "${1:-}" in
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -j) [ $# -eq 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "check-reproducible: -j needs a number" >&2; exit 2; }
        jobs=$2 ;;
    "") ;;
    *) echo "check-reproducible: unknown argument '$1'" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commit=$(git rev-parse HEAD)
version=$(sed -n 's/^project(dravik VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
for tree in one "two/at a longer path"; do
    git clone -q --no-checkout . "$work/$tree"
    git -C "$work/$tree" checkout -q "$commit"
    echo "check-reproducible: building $commit in $work/$tree" >&2
    (cd "$work/$tree" && cmake --preset win32 >/dev/null &&
        cmake --build --preset win32 -j "$jobs" --target package_zip >/dev/null) || {
        echo "check-reproducible: the build in $work/$tree failed" >&2; exit 1; }
done
a="$work/one/build/win32/dravik-$version-win32.zip"
b="$work/two/at a longer path/build/win32/dravik-$version-win32.zip"
if cmp -s "$a" "$b"; then
    echo "dravik-$version-win32.zip: the same $(stat -c %s "$a") bytes from both builds of $commit" \
         "(sha256 $(sha256sum "$a" | cut -c1-16))"
else
    echo "check-reproducible: the two builds' zips differ" >&2
    exit 1
fi
