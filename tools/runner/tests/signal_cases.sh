#!/usr/bin/env bash
# dravik ended by a signal in the middle of a render into a video file: the
# encoder child must be gone (ended and reaped, not a zombie) and neither the
# output nor its temporary file left.  The stand-in encoder blocks reading
# the frames, the input is a pipe that stays open.
#   signal_cases.sh DRAVIK STAND_IN_FOLDER WORK
set -u -m
dravik=$1
standin=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failed=0
for sig in TERM INT HUP QUIT; do
    rm -f in.fifo
    mkfifo in.fifo
    (printf 'YUV4MPEG2 W8 H8 F25:1 C444\nFRAME\n'; head -c 192 /dev/zero; sleep 60) >in.fifo &
    writer=$!
    "$dravik" render in.fifo out.vid --size 8x8 --ffmpeg "$standin/ffmpeg" -q 2>err.txt &
    pid=$!
    child=""
    for _ in $(seq 100); do
        child=$(pgrep -P "$pid" | head -1)
        [ -n "$child" ] && ls out.vid.*.tmp.vid >/dev/null 2>&1 && break
        sleep 0.05
    done
    if [ -z "$child" ]; then
        echo "SIG$sig: the encoder did not start: $(cat err.txt)"
        failed=1
    fi
    kill -"$sig" "$pid"
    wait "$pid"
    rc=$?
    kill "$writer" 2>/dev/null
    wait "$writer" 2>/dev/null
    if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
        echo "SIG$sig: the encoder ($child) is still there: $(ps -o stat= -p "$child")"
        kill -KILL "$child" 2>/dev/null
        failed=1
    fi
    left=$(ls out.vid* 2>/dev/null)
    if [ -n "$left" ]; then
        echo "SIG$sig: left $left behind"
        rm -f out.vid*
        failed=1
    fi
    if [ "$rc" -lt 128 ]; then
        echo "SIG$sig: exit code $rc, not that of a signal: $(cat err.txt)"
        failed=1
    fi
done
exit $failed
