#!/usr/bin/env bash
# Refreshes the benchmark tables in README.md from one run: peers_bench (the
# frame path against zimg at every level, hot, cold and with a moving crop),
# profile-peers.sh (which zimg code each cap ran) and bench-dll.sh (the
# plug-in under Wine against native and a 32-bit Linux build, hot and cold),
# all pinned to one core.  The tables replace what lies between the README's
# "bench:begin" and "bench:end" markers; the prose around them is left alone
# (check its claims against the new figures).  Exit status: 0 done, 1 a run
# failed, 2 bad arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
usage: scripts/bench-readme.sh [--core N] [--rounds N] [--no-dll] [--no-profile] [--dry-run]

  --core N      the core every timing runs on (default 2)
  --rounds N    peers_bench's rounds (default 15)
  --no-dll      leave out bench-dll.sh (it needs the win32 build and Wine)
  --no-profile  leave out profile-peers.sh (it needs perf)
  --dry-run     print the new tables, leave README.md alone
EOF
}

core=2
rounds=15
dll=1
profile=1
dry=0
while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help) usage; exit 0 ;;
        --core|--rounds)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || { echo "bench-readme: $1 needs a number" >&2; exit 2; }
            if [ "$1" = --core ]; then core=$2; else rounds=$2; fi
            shift 2 ;;
        --no-dll) dll=0; shift ;;
        --no-profile) profile=0; shift ;;
        --dry-run) dry=1; shift ;;
        *) echo "bench-readme: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done
grep -q '^<!-- bench:begin' README.md && grep -q '^<!-- bench:end' README.md ||
    { echo "bench-readme: README.md has no bench:begin / bench:end markers" >&2; exit 1; }

cmake --build --preset native -j 4 --target peers_bench dll_timing >/dev/null
block=$(mktemp)
trap 'rm -f "$block"' EXIT
{
    echo "<!-- bench:begin: written by scripts/bench-readme.sh on $(date -u +%Y-%m-%d); do not edit by hand -->"
    echo
    echo "Run of $(date -u +%Y-%m-%d), pinned to core $core (\`taskset -c $core\`)."
    taskset -c "$core" build/native/bin/peers_bench --rounds "$rounds"
    if [ $profile -eq 1 ]; then
        echo
        bash scripts/profile-peers.sh --core "$core" --jobs 1,2
    fi
    if [ $dll -eq 1 ]; then
        echo
        taskset -c "$core" bash scripts/bench-dll.sh --modes hot,cold --linux32
    fi
    echo
    echo "<!-- bench:end -->"
} >"$block"
if [ $dry -eq 1 ]; then
    cat "$block"
    exit 0
fi
awk -v block="$block" '
    /^<!-- bench:begin/ { while ((getline line < block) > 0) print line; skip = 1; next }
    /^<!-- bench:end/ { skip = 0; next }
    !skip { print }
' README.md >README.md.new
mv README.md.new README.md
echo "bench-readme: README.md updated; check the claims around the tables" >&2
