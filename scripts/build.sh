#!/usr/bin/env bash
# The main job: installs what is missing, builds the native tree (tests and
# tools) and the 32-bit Windows plug-in, leaves the plug-in at
# dist/video_filter.dll (with the Windows runner dist/dravik.exe beside it)
# and the package for users at dist/dravik-VERSION-win32.zip, and runs the
# demo, which renders a 1280x720 test clip to 640x360 in out/demo.y4m and
# draws out/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in native win32; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
done
# The version is the one project() sets in CMakeLists.txt.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)
package=dravik-$version-win32.zip
[ -n "$version" ] && [ -f "build/win32/$package" ] || {
    echo "build: the win32 build left no package (build/win32/$package)" >&2
    exit 1
}
mkdir -p dist
rm -f dist/dravik-*-win32.zip
cp build/win32/bin/video_filter.dll dist/video_filter.dll
cp build/win32/bin/dravik.exe dist/dravik.exe
cp "build/win32/$package" "dist/$package"
echo "built: dist/video_filter.dll (the plug-in), dist/dravik.exe and build/native/bin/dravik (the runner)"
echo "built: dist/$package ($(stat -c %s "dist/$package") bytes), the package for users"
build/native/bin/dravik demo out
