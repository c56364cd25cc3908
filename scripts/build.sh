#!/usr/bin/env bash
# The main job: installs what is missing, builds the native tree (tests and
# tools) and the 32-bit Windows plug-in, leaves the plug-in at
# dist/video_filter.dll (with the Windows runner dist/dravik.exe beside it),
# and runs the demo, which renders a 1280x720 test clip to 640x360 in out/demo.y4m
# and draws out/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in native win32; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
done
mkdir -p dist
cp build/win32/bin/video_filter.dll dist/video_filter.dll
cp build/win32/bin/dravik.exe dist/dravik.exe
echo "built: dist/video_filter.dll (the plug-in), dist/dravik.exe and build/native/bin/dravik (the runner)"
build/native/bin/dravik demo out
