#!/usr/bin/env bash
# Makes the pictures of docs/guide.md with the guide's own commands:
# docs/images/preview-sheet.png (dravik preview on the guide's example clip)
# and docs/images/demo-sheet.png (dravik demo), each reduced to three
# quarters of its size and to a palette, to stay small.
#
#   bash docs/make-images.sh [DRAVIK]    (default: build/native/bin/dravik)
set -euo pipefail
cd "$(dirname "$0")/.."
dravik=$(realpath "${1:-build/native/bin/dravik}")
images=$PWD/docs/images
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The example clip and keys of the guide.
ffmpeg -v error -f lavfi -i mandelbrot=size=1920x1080:start_scale=1.2:start_x=-0.75:start_y=0.1:inner=convergence -frames:v 1 still.png
ffmpeg -v error -loop 1 -framerate 25 -i still.png -f lavfi -i sine=frequency=440 -t 10 -pix_fmt yuv420p -shortest in.mp4
cat >k.txt <<'EOF'
# 1920x1080, 250 frames (0 to 249): the whole frame to a 1280x720 box
rect 0:0,0,1920,1080
key 249:180.25,179.75,320.5,319.5
EOF
"$dravik" preview in.mp4 --size 1280x720 --keys k.txt -o sheet.png -q
"$dravik" demo out -q

small() {
    ffmpeg -v error -y -i "$1" -vf "scale=iw*3/4:-1:flags=area,split[a][b];[a]palettegen=max_colors=160[p];[b][p]paletteuse=dither=none" "$2"
}
mkdir -p "$images"
small sheet.png "$images/preview-sheet.png"
small out/demo.png "$images/demo-sheet.png"
ls -l "$images"
