#!/usr/bin/env bash
# Times the shipped plug-in's own ProcessFrame: dll_timing.exe loads the
# cross-built video_filter.dll under Wine and calls it through its filter
# table, once per forced level (DRAVIK_SIMD, read once per process); the
# same program built natively, with the module linked in, gives the figures
# to compare with.  Builds what is missing first, then prints one markdown
# table.  Exit status: 0 done, 1 a run failed or the outputs differ, 2 bad
# arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
usage: scripts/bench-dll.sh [--frames N] [--warmup N] [--jobs LIST] [--no-build]

Runs build/win32/bin/dll_timing.exe under Wine and build/native/bin/dll_timing
at each level (plain, sse2, avx2, avx512, avx512vnni) and prints the medians as one table, with
the 32-bit plug-in's best level against the native best.

  --frames N   frames timed per job and run (default 25)
  --warmup N   untimed frames first (default 3)
  --jobs LIST  jobs by number, comma-separated (default 1,2,3,4)
  --no-build   use the programs already built
EOF
}

timing_args=()
build=1
while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help) usage; exit 0 ;;
        --frames|--warmup|--jobs)
            [ $# -ge 2 ] || { echo "bench-dll: $1 needs a value" >&2; exit 2; }
            timing_args+=("$1" "$2"); shift 2 ;;
        --no-build) build=0; shift ;;
        *) echo "bench-dll: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

native=build/native/bin/dll_timing
windows=build/win32/bin/dll_timing.exe
if [ $build -eq 1 ]; then
    for preset in native win32; do
        [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
    done
    cmake --build --preset native -j 6 --target dll_timing >/dev/null
    cmake --build --preset win32 -j 6 --target dll_timing video_filter >/dev/null
fi
for program in "$native" "$windows"; do
    [ -x "$program" ] || { echo "bench-dll: $program is not built" >&2; exit 1; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
levels=(plain sse2 avx2 avx512 avx512vnni)
for level in "${levels[@]}"; do
    echo "bench-dll: $level, native" >&2
    DRAVIK_SIMD=$level "$native" "${timing_args[@]}" >"$out/native-$level.tsv"
    echo "bench-dll: $level, 32-bit plug-in under Wine" >&2
    DRAVIK_SIMD=$level build/win32/wine-run.sh "$windows" "${timing_args[@]}" |
        tr -d '\r' >"$out/wine-$level.tsv"
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
wine_version=$(wine --version 2>/dev/null || echo "wine")

# One row per job: the median of each run, what ran (natively; the plug-in
# exports nothing that tells), and the best level's ratio.
awk -v cpu="$cpu" -v wine="$wine_version" -F '\t' '
    FNR == 1 {
        split(FILENAME, parts, "/"); name = parts[length(parts)]
        sub(/\.tsv$/, "", name); split(name, kl, "-"); kind = kl[1]; level = kl[2]
        seen[kind "-" level] = 1
    }
    /^#/ || $1 == "job" { next }
    {
        job = $1; jobs[job] = 1; size[job] = $2
        ms[kind, level, job] = $5; ran[kind, level, job] = $4
        if (!(job in hash)) hash[job] = $7
        else if (hash[job] != $7) differ[job] = 1
    }
    function cell(kind, level, job) {
        if (!((kind, level, job) in ms)) return "n/a"
        if (kind == "native") return ms[kind, level, job] " (" ran[kind, level, job] ")"
        return ms[kind, level, job]
    }
    function best(kind, job,    l, b, v) {
        b = -1
        for (l = 1; l <= 5; ++l) {
            if (!((kind, names[l], job) in ms)) continue
            v = ms[kind, names[l], job] + 0
            if (b < 0 || v < b) b = v
        }
        return b
    }
    BEGIN { names[1] = "plain"; names[2] = "sse2"; names[3] = "avx2"; names[4] = "avx512"; names[5] = "avx512vnni" }
    END {
        printf "Plug-in ProcessFrame, median ms per frame. CPU: %s; %s.\n", cpu, wine
        printf "Native: 64-bit, the module linked in (in parentheses the code that ran, rows/columns).\n"
        printf "32-bit: video_filter.dll under Wine at the level DRAVIK_SIMD forced.\n\n"
        printf "| job | frame | native plain | native sse2 | native avx2 | native avx512 | native avx512vnni | 32-bit plain | 32-bit sse2 | 32-bit avx2 | 32-bit avx512 | 32-bit avx512vnni | 32-bit best / native best |\n"
        printf "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
        n = 0
        for (job = 1; job <= 9; ++job) {
            if (!(job in jobs)) continue
            nb = best("native", job); wb = best("wine", job)
            ratio = (nb > 0 && wb >= 0) ? sprintf("%.2f", wb / nb) : "n/a"
            if ((job == 1 || job == 4) && ratio != "n/a") ratio = ratio (wb / nb <= 1.3 ? " (within 1.3)" : " (over 1.3)")
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", job, size[job],
                cell("native", "plain", job), cell("native", "sse2", job), cell("native", "avx2", job),
                cell("native", "avx512", job), cell("native", "avx512vnni", job), cell("wine", "plain", job),
                cell("wine", "sse2", job), cell("wine", "avx2", job), cell("wine", "avx512", job),
                cell("wine", "avx512vnni", job), ratio
        }
        bad = 0
        for (job in differ) { bad = 1; printf "\nJob %s: the output differs between runs.\n", job }
        if (!bad) printf "\nEvery run gave the same output frame for each job.\n"
        exit bad
    }
' "$out"/native-*.tsv "$out"/wine-*.tsv
