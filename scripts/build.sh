#!/usr/bin/env bash
# The main job: installs what is missing, builds the native tree (tests and
# tools) and the 32-bit Windows plug-in, and leaves the plug-in at
# dist/video_filter.dll.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in native win32; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
done
mkdir -p dist
cp build/win32/bin/video_filter.dll dist/video_filter.dll
echo "built: dist/video_filter.dll"
