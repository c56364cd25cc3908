#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset) and runs each for a bounded time.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGET names such as key_block (default:
# every fuzzer the preset builds).  Each run starts from the committed corpus
# in fuzz/corpus/TARGET and a working corpus in build/fuzz/work/TARGET (new
# inputs go there, never into the repository).  Flags of a target's own are
# read from fuzz/targets/TARGET.options.  A crash, a broken invariant, a leak
# or an input that runs longer than 10 s is a finding: libFuzzer writes it to
# build/fuzz/findings/, the script says where, and the exit status is 1.
# Keep a finding as fuzz/corpus/TARGET/finding-WHAT together with its fix.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
    -h|--help) usage; exit 0 ;;
esac
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "fuzz.sh: SECONDS must be a whole number above 0, not '$seconds'" >&2
    usage >&2
    exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 6

bin=build/fuzz/bin
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$bin"/*_fuzzer; do
        [ -x "$f" ] && targets+=("$(basename "${f%_fuzzer}")")
    done
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz.sh: the fuzz preset built no fuzzer" >&2
    exit 2
fi

findings=build/fuzz/findings
mkdir -p "$findings"
failed=()
for t in "${targets[@]}"; do
    program="$bin/${t}_fuzzer"
    if [ ! -x "$program" ]; then
        echo "fuzz.sh: no fuzzer named $t (looked for $program)" >&2
        exit 2
    fi
    corpus="fuzz/corpus/$t"
    work="build/fuzz/work/$t"
    mkdir -p "$work" "$corpus"
    options=()
    if [ -f "fuzz/targets/$t.options" ]; then
        while IFS= read -r line; do
            case "$line" in ''|'#'*) ;; *) options+=("$line") ;; esac
        done < "fuzz/targets/$t.options"
    fi
    log="build/fuzz/$t.log"
    echo "=== fuzz $t for ${seconds} s ==="
    status=0
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/$t-" "${options[@]}" "$work" "$corpus" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
    echo "$t: ${runs:-?} runs, ${cov:-no coverage line}, exit status $status"
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "fuzz.sh: finding in $t: $(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)" >&2
        echo "fuzz.sh: full log in $log" >&2
        failed+=("$t")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: findings in ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: no findings"
