#!/usr/bin/env bash
# A render ended by a signal leaves no temporary file behind.
#
#   interrupt_cases.sh RUNNER WORK [--encoder FFMPEG] SIGNAL... [-- EMULATOR...]
#
# For each signal: dravik renders standard input, a fifo that this script
# feeds by hand, to a Y4M file (and with --encoder, to a video file that
# FFMPEG, a stand-in, writes).  Once the temporary output is there, the
# signal is sent; then dravik must have ended with a failure, leaving
# neither the temporary file nor the output.  Under Wine the Windows program
# gets Ctrl-C (SIGINT) as the console event it is on Windows.
set -u
runner=$1 work=$2
shift 2
outputs=(out.y4m)
encoder=""
if [ "${1:-}" = "--encoder" ]; then
    encoder=$2
    outputs+=(out.vid)
    shift 2
fi
signals=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do signals+=("$1"); shift; done
[ $# -gt 0 ] && shift
emulator=("$@")

# Job control: without it a background command starts with SIGINT and
# SIGQUIT ignored, and dravik leaves an ignored signal ignored, as it must.
set -m
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
mkfifo input
# The stream header and one 64x48 8-bit frame, then nothing: dravik waits.
frame=$(printf 'FRAME\n'; head -c $((64 * 48 * 3)) /dev/zero | tr '\0' 'a')
failed=0
for signal in "${signals[@]}"; do
  for out in "${outputs[@]}"; do
    what="SIG$signal, $out"
    # Writing to an encoder, dravik ignores SIGPIPE (a write to a closed pipe
    # fails and the render stops with an error instead): nothing to test.
    [ "$out" = out.vid ] && [ "$signal" = PIPE ] && continue
    rm -f "$out" "$out".*
    options=()
    [ "$out" = out.vid ] && options=(--ffmpeg "$encoder")
    "${emulator[@]}" "$runner" render - "$out" --size 32x24 "${options[@]}" <input 2>stderr.txt &
    pid=$!
    exec 3>input
    { printf 'YUV4MPEG2 W64 H48 F25:1 C444\n'; printf '%s' "$frame"; } >&3
    for _ in $(seq 300); do
        compgen -G "$out.*.tmp*" >/dev/null && break
        sleep 0.1
    done
    if ! compgen -G "$out.*.tmp*" >/dev/null; then
        echo "$what: no temporary output appeared: $(cat stderr.txt)"
        failed=1
        kill -KILL "$pid" 2>/dev/null
    else
        kill -"$signal" "$pid"
    fi
    # Nothing more comes: had the signal been ignored, dravik would finish
    # the render now, and the output would be there.
    sleep 0.5
    exec 3>&-
    wait "$pid"
    code=$?
    left=$(ls "$out"* 2>/dev/null)
    if [ "$code" -eq 0 ] || [ -n "$left" ]; then
        echo "$what: exit code $code, left behind: ${left:-nothing}; stderr: $(cat stderr.txt)"
        failed=1
    else
        echo "$what: exit code $code, nothing left behind"
    fi
  done
done
exit $failed
