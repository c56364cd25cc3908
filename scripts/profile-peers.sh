#!/usr/bin/env bash
# Which code each contender of peers_bench really runs: a cpu-clock profile
# (perf record) of each one alone, hot, job by job, and its hottest symbols.
# zimg is linked into peers_bench from its static archive, so its kernels
# keep their names; the instruction set in those names settles which of its
# code a cap ran.  For our levels the samples are also summed by part of the
# frame (row pass, column pass, tap tables, layouts, the frame and dispatch,
# allocation), each symbol placed by the source file it comes from.  Prints
# Markdown.  Exit status: 0 done, 1 a run failed or
# a cap ran other code than its name says, 2 bad arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
usage: scripts/profile-peers.sh [--jobs LIST] [--seconds S] [--top N] [--core N] [WHO...]

Profiles peers_bench --profile WHO under `perf record -e cpu-clock` on each job
and prints the hottest symbols and the instruction set of zimg's resize kernels.

  WHO          zimg:CAP (NONE X86_SSE2 X86_AVX2 X86_AVX512_SKX X86_AVX512_CLX AUTO_64B),
               ours:LEVEL (plain sse2 avx2 avx512 avx512vnni) or swscale;
               default every zimg cap and every level of ours
  --jobs LIST  jobs by number (default 1,2,3,4)
  --seconds S  seconds per run (default 2)
  --top N      symbols listed per run (default 4)
  --core N     the core to pin to (default 2)

Needs perf (Debian's linux-perf: scripts/setup.sh installs it) and
kernel.perf_event_paranoid at 2 or below.
EOF
}

jobs=1,2,3,4
seconds=2
top=4
core=2
who=()
while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help) usage; exit 0 ;;
        --jobs|--seconds|--top|--core)
            [ $# -ge 2 ] || { echo "profile-peers: $1 needs a value" >&2; exit 2; }
            case "$1" in
                --jobs) jobs=$2 ;; --seconds) seconds=$2 ;; --top) top=$2 ;; --core) core=$2 ;;
            esac
            shift 2 ;;
        -*) echo "profile-peers: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
        *) who+=("$1"); shift ;;
    esac
done
[ ${#who[@]} -gt 0 ] || who=(zimg:NONE zimg:X86_SSE2 zimg:X86_AVX2 zimg:X86_AVX512_SKX zimg:X86_AVX512_CLX zimg:AUTO_64B
                              ours:plain ours:sse2 ours:avx2 ours:avx512 ours:avx512vnni)

bench=build/native/bin/peers_bench
[ -x "$bench" ] || { echo "profile-peers: $bench is not built (cmake --build --preset native)" >&2; exit 1; }
command -v perf >/dev/null || { echo "profile-peers: no perf (install linux-perf)" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The instruction set a zimg cap should run, as its kernels' names spell it.
expected() {
    case "$1" in
        zimg:NONE) echo c ;;
        zimg:X86_SSE2) echo sse2 ;;
        zimg:X86_AVX2) echo avx2 ;;
        zimg:X86_AVX512_SKX|zimg:X86_AVX512_CLX|zimg:AUTO_64B) echo avx512 ;;
        *) echo - ;;
    esac
}

# Our symbols and the part of the frame each belongs to, from the source file
# the debug information names (a demangled name without its parameters and
# return type, as perf prints it).
nm -C -l --defined-only "$bench" | grep -E '/resize/' | sed 's/(anonymous namespace)/@ANON@/g' |
    awk -F '\t' '{
        split($1, a, " "); s = substr($1, length(a[1]) + length(a[2]) + 3)
        # The parameters start at the first "(" outside the template
        # arguments (which may hold casts, as in "((@ANON@::Access)1>").
        depth = 0
        for (k = 1; k <= length(s); ++k) {
            c = substr(s, k, 1)
            if (c == "<") ++depth; else if (c == ">") --depth
            else if (c == "(" && depth == 0) { s = substr(s, 1, k - 1); break }
        }
        if (s ~ /^[a-z_ ]+ [^ ]*(::|<)/) sub(/^[a-z_ ]+ /, "", s)
        # A return type of ours, such as "@ANON@::WeightCursor ".
        else if (s ~ /^[A-Za-z0-9_@:]+ [^ ]*(::|<)/) sub(/^[A-Za-z0-9_@:]+ /, "", s)
        gsub(/@ANON@/, "(anonymous namespace)", s)
        f = $2; sub(/:[0-9]+$/, "", f); sub(/.*\//, "", f)
        if (f ~ /^rows[._]/) part = "rows"; else if (f ~ /^columns[._]/) part = "columns"
        else if (f ~ /^(tap_table|tap_estimate|lanczos)/) part = "tables"
        else if (f ~ /_layout\./) part = "layouts"
        else if (s ~ /RowsPlain/) part = "rows"
        else if (s ~ /ColumnsPlain|ColumnBlock/) part = "columns"
        else part = "frame"
        print s "\t" part
    }' | sort -u >"$out/parts.tsv"

status=0
echo "#### Hottest symbols, cpu-clock samples, each contender alone (hot, pinned to core $core)"
echo
echo "| contender | job | ms per call | resize kernels | hottest symbols (share of samples) |"
echo "|---|---|---:|---|---|"
IFS=, read -r -a job_list <<<"$jobs"
for w in "${who[@]}"; do
    for j in "${job_list[@]}"; do
        data="$out/perf.data"
        if ! perf record -q -e cpu-clock -o "$data" -- taskset -c "$core" "$bench" --profile "$w" \
                --jobs "$j" --seconds "$seconds" >"$out/run.txt" 2>"$out/err.txt"; then
            echo "profile-peers: $w, job $j failed:" >&2
            cat "$out/err.txt" >&2
            status=1
            continue
        fi
        ms=$(sed -n 's/.*calls, \([0-9.]*\) ms each.*/\1/p' "$out/run.txt")
        perf report -i "$data" --stdio --sort symbol 2>/dev/null |
            sed -n 's/^ *\([0-9.]*%\) *\[[.k]\] \(.*\)$/\1\t\2/p' |
            sed 's/[[:space:]]*-[[:space:]]*-[[:space:]]*$//' >"$out/symbols.tsv"
        # The instruction sets in the names of zimg's resize symbols; a
        # kernel without one is the portable C code.
        isa=$(awk -F '\t' '$2 ~ /zimg::resize/ {
                  s = tolower($2); i = "c"
                  if (s ~ /avx512/) i = "avx512"; else if (s ~ /avx2/) i = "avx2";
                  else if (s ~ /sse2/) i = "sse2"; else if (s ~ /_sse|_avx/) i = "other"
                  share[i] += $1 + 0
              }
              END { for (i in share) if (share[i] >= 1) printf "%s %.0f%%\n", i, share[i] }' \
              "$out/symbols.tsv" | sort -k2 -t' ' -rn | paste -sd, - | sed 's/,/, /g')
        hottest=$(head -n "$top" "$out/symbols.tsv" |
            awk -F '\t' '{ s = $2; gsub(/\(anonymous namespace\)::/, "", s); gsub(/\|/, "\\|", s)
                           printf "%s`%s` %s", (NR > 1 ? "; " : ""), s, $1 }')
        want=$(expected "$w")
        verdict=${isa:-none}
        if [ "$want" != - ]; then
            main=$(printf '%s\n' "$isa" | sed 's/ .*//')
            if [ "$main" = "$want" ]; then verdict="$verdict (as the cap says)"
            else verdict="$verdict (expected $want)"; status=1; fi
        fi
        echo "| $w | $j | ${ms:-?} | $verdict | $hottest |"
        case "$w" in
            ours:*)
                # The benchmark restores the frame after every call, outside
                # the timing: its copy is left out of the shares.
                awk -F '\t' -v who="$w" -v job="$j" '
                    FNR == NR { part[$1] = $2; next }
                    {
                        v = $1 + 0; s = $2
                        if (s ~ /^__mem(move|cpy)/) next
                        if (s in part) p = part[s]
                        else if (s ~ /^(malloc|free|cfree|_int_malloc|_int_free|malloc_consolidate|unlink_chunk|__libc_malloc|__libc_free)/) p = "allocation"
                        else p = "other"
                        share[p] += v; total += v
                    }
                    END {
                        if (total <= 0) exit
                        printf "%s\t%s", who, job
                        n = split("rows columns tables layouts frame allocation other", order, " ")
                        for (i = 1; i <= n; ++i) printf "\t%.1f%%", 100 * share[order[i]] / total
                        printf "\n"
                    }' "$out/parts.tsv" "$out/symbols.tsv" >>"$out/shares.tsv" ;;
        esac
    done
done
if [ -s "$out/shares.tsv" ]; then
    echo
    echo "#### Where our time goes: shares of the samples, the benchmark's own frame restore left out"
    echo
    echo "rows, columns: the passes' kernels; tables: the tap tables (tap_table, tap_estimate); layouts: the"
    echo "kernels' rearranged weights (row_layout, column_layout); frame: ProcessFrame, planning, dispatch and"
    echo "bands; allocation: malloc and free; other: the rest (the kernel's page faults, the benchmark loop)."
    echo
    echo "| level | job | rows | columns | tables | layouts | frame | allocation | other |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
    awk -F '\t' '{ sub(/^ours:/, "", $1); printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }' "$out/shares.tsv"
fi
exit $status
