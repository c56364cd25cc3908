#!/usr/bin/env bash
# Times the shipped plug-in's own ProcessFrame: dll_timing.exe loads the
# cross-built video_filter.dll under Wine and calls it through its filter
# table, once per forced level (DRAVIK_SIMD, read once per process); the
# same program built natively, with the module linked in, gives the figures
# to compare with.  Builds what is missing first, then prints markdown
# tables, for hot frames (one reused) and, with --modes hot,cold, for cold
# ones (distinct frames cycled beyond the L3).  Exit status: 0 done, 1 a run
# failed or the outputs differ, 2 bad arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
usage: scripts/bench-dll.sh [--rounds N] [--frames N] [--warmup N] [--jobs LIST] [--modes LIST] [--offset BYTES] [--linux32] [--no-build]

Runs build/win32/bin/dll_timing.exe under Wine and build/native/bin/dll_timing
at each level (plain, sse2, avx2, avx512, avx512vnni), native and 32-bit back to
back at every level (which goes first alternating), the whole sequence N rounds
over, and prints Markdown tables: the medians at every level, and the 32-bit
plug-in's time over the native one at the same level (the target: 1.15 at
most).  Pin it to a core for figures worth keeping: taskset -c N scripts/bench-dll.sh.

  --rounds N   rounds of every level and build (default 5); a cell is the
               median of the rounds' medians
  --frames N   frames timed per job and run (default 25)
  --warmup N   untimed frames first (default 3)
  --jobs LIST  jobs by number, comma-separated (default 1,2,3,4)
  --modes LIST hot (one frame reused, the default), cold (distinct frames
               cycled, input and output together 3 x the L3 this processor's
               sysfs gives, the same count in both builds), or hot,cold: a
               pair of tables for each
  --offset BYTES  where both builds' frame buffers start: this many bytes
               (even, 0 to 62) past a 64-byte boundary (default 0: aligned), the
               same in both, so that the ratio compares the builds and not the
               placement their C runtimes' heaps would give
  --linux32    a third build in the same rounds: build/linux32/bin/dll_timing,
               the module in a 32-bit Linux program with the plug-in's code
               generation (the linux32 preset), which splits the 32-bit
               plug-in's time over native into what its 32-bit code costs
               (linux32 / native) and what Wine adds (Wine / linux32)
  --no-build   use the programs already built
EOF
}

timing_args=()
offset=0
build=1
linux32=0
rounds=5
modes=(hot)
while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help) usage; exit 0 ;;
        --offset)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -le 62 ] && [ $(($2 % 2)) -eq 0 ] ||
                { echo "bench-dll: --offset needs an even count of bytes, 0 to 62" >&2; exit 2; }
            offset=$2; timing_args+=("$1" "$2"); shift 2 ;;
        --frames|--warmup|--jobs)
            [ $# -ge 2 ] || { echo "bench-dll: $1 needs a value" >&2; exit 2; }
            timing_args+=("$1" "$2"); shift 2 ;;
        --rounds)
            [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "bench-dll: --rounds needs a count" >&2; exit 2; }
            rounds=$2; shift 2 ;;
        --modes)
            [ $# -ge 2 ] && [[ "$2" =~ ^(hot|cold)(,(hot|cold))*$ ]] ||
                { echo "bench-dll: --modes needs hot, cold or hot,cold" >&2; exit 2; }
            IFS=, read -r -a modes <<<"$2"; shift 2 ;;
        --linux32) linux32=1; shift ;;
        --no-build) build=0; shift ;;
        *) echo "bench-dll: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

native=build/native/bin/dll_timing
windows=build/win32/bin/dll_timing.exe
linux=build/linux32/bin/dll_timing
presets=(native win32)
programs=("$native" "$windows")
if [ $linux32 -eq 1 ]; then presets+=(linux32); programs+=("$linux"); fi
if [ $build -eq 1 ]; then
    for preset in "${presets[@]}"; do
        [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
    done
    cmake --build --preset native -j 4 --target dll_timing >/dev/null
    cmake --build --preset win32 -j 4 --target dll_timing video_filter >/dev/null
    [ $linux32 -eq 0 ] || cmake --build --preset linux32 -j 4 --target dll_timing >/dev/null
fi
for program in "${programs[@]}"; do
    [ -x "$program" ] || { echo "bench-dll: $program is not built" >&2; exit 1; }
done

# The processors this script may use (taskset -c N pins it, and so every
# program it runs), and the others.
cpu_list() {  # expands a list such as 0-3,6 into one number a line
    local part
    for part in ${1//,/ }; do
        if [[ "$part" == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
    done
}
own=$(taskset -pc $$ | sed 's/.*: //')
others=$(comm -13 <(cpu_list "$own" | sort) <(seq 0 $(($(nproc --all) - 1)) | sort) | sort -n | paste -sd, -)
# Wine's own processes (its server, and the prefix's services that the first
# program starts: a winedevice.exe among them keeps about 5% of a processor
# busy) outlive the program that started them and keep its affinity: started
# by a pinned run, they would take their share of the pinned processor from
# both builds' timings.  So they are brought up here, on the other
# processors, before anything is timed; the server then stays for the
# rounds (it outlives its last program by 30 s).  One already running is
# left as it is.
if [ -n "$others" ]; then
    taskset -c "$others" build/win32/wine-run.sh cmd.exe /c exit 0 >/dev/null 2>&1 ||
        echo "bench-dll: could not bring Wine up beforehand" >&2
fi

# The L3 cold frames are counted from, read natively (a Windows program has
# no sysfs) and handed to both builds, so that both cycle the same frames.
first_cpu=$(cpu_list "$own" | head -n 1)
l3_kib=$(sed -n 's/^\([0-9]*\)K$/\1/p' "/sys/devices/system/cpu/cpu$first_cpu/cache/index3/size" 2>/dev/null || true)
[ -n "$l3_kib" ] || l3_kib=32768
mode_args() {  # the arguments of mode $1
    if [ "$1" = cold ]; then echo "--cold --l3-kib $l3_kib"; fi
}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
levels=(plain sse2 avx2 avx512 avx512vnni)
run_linked() {  # kind program label level round mode: a build with the module linked in
    echo "bench-dll: round $5 of $rounds, $4, $6, $3" >&2
    # shellcheck disable=SC2046
    DRAVIK_SIMD=$4 "$2" "${timing_args[@]}" $(mode_args "$6") >"$out/$1-$4-$6-$5.tsv"
}
run_native() { run_linked native "$native" native "$@"; }  # level round mode
run_linux32() { run_linked linux32 "$linux" "32-bit Linux" "$@"; }
run_wine() {
    echo "bench-dll: round $2 of $rounds, $1, $3, 32-bit plug-in under Wine" >&2
    # shellcheck disable=SC2046
    DRAVIK_SIMD=$1 build/win32/wine-run.sh "$windows" "${timing_args[@]}" $(mode_args "$3") |
        tr -d '\r' >"$out/wine-$1-$3-$2.tsv"
}
# The builds back to back at each level, in an order rotated from round to
# round (with two, which goes first alternates), so that a drift of the
# machine falls on all alike.
kinds=(native wine)
[ $linux32 -eq 0 ] || kinds+=(linux32)
for round in $(seq "$rounds"); do
    for level in "${levels[@]}"; do
        for mode in "${modes[@]}"; do
            for k in $(seq 0 $((${#kinds[@]} - 1))); do
                "run_${kinds[$(((round + 1 + k) % ${#kinds[@]}))]}" "$level" "$round" "$mode"
            done
        done
    done
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
wine_version=$(wine --version 2>/dev/null || echo "wine")

# Per job and level, the median over rounds of each run's median; what ran
# (natively; the plug-in exports nothing that tells); the ratios.
tables() {  # mode
awk -v offset="$offset" -v linux32="$linux32" -v cpu="$cpu" -v wine="$wine_version" -v rounds="$rounds" -v mode="$1" -v l3="$l3_kib" -F '\t' '
    FNR == 1 {
        split(FILENAME, parts, "/"); name = parts[length(parts)]
        sub(/\.tsv$/, "", name); split(name, kl, "-"); kind = kl[1]; level = kl[2]
    }
    /^#/ || $1 == "job" { next }
    {
        job = $1; jobs[job] = 1; size[job] = $2
        key = kind SUBSEP level SUBSEP job
        n[key]++; sample[key, n[key]] = $5 + 0; ran[key] = $4
        if (!(job in hash)) hash[job] = $7
        else if (hash[job] != $7) differ[job] = 1
        if (!(job in frames)) frames[job] = $8
        else if (frames[job] != $8) cycled[job] = 1
    }
    function median(key,    i, j, k, t, v, c) {
        c = n[key]
        for (i = 1; i <= c; ++i) v[i] = sample[key, i]
        for (i = 2; i <= c; ++i) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; --j) v[j + 1] = v[j]; v[j + 1] = t }
        return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
    }
    function ms(kind, level, job,    key) {
        key = kind SUBSEP level SUBSEP job
        return (key in n) ? median(key) : -1
    }
    function cell(kind, level, job,    v) {
        v = ms(kind, level, job)
        if (v < 0) return "n/a"
        if (kind == "native") return sprintf("%.3f (%s)", v, ran[kind SUBSEP level SUBSEP job])
        return sprintf("%.3f", v)
    }
    function best(kind, job,    l, b, v) {
        b = -1
        for (l = 1; l <= 5; ++l) {
            v = ms(kind, names[l], job)
            if (v >= 0 && (b < 0 || v < b)) b = v
        }
        return b
    }
    function ratio(a, b,    r) {
        if (a < 0 || b <= 0) return "n/a"
        r = sprintf("%.2f", a / b)
        return a / b <= 1.15 ? r : "**" r "**"
    }
    function plain_ratio(a, b) { return (a < 0 || b <= 0) ? "n/a" : sprintf("%.2f", a / b) }
    BEGIN { names[1] = "plain"; names[2] = "sse2"; names[3] = "avx2"; names[4] = "avx512"; names[5] = "avx512vnni" }
    END {
        if (mode == "cold") {
            printf "#### The plug-in under Wine against native, cold frames (bench-dll.sh --modes cold)\n\n"
            printf "ProcessFrame, median ms per frame over %d rounds. CPU: %s; %s.\n", rounds, cpu, wine
            printf "Cold: distinct frames cycled, input and output together 3 x the L3 (%d MiB) or more:", l3 / 1024
            sep = " "
            for (job = 1; job <= 9; ++job) if (job in jobs) { printf "%sjob %s %s frames", sep, job, frames[job]; sep = ", " }
            printf "; each buffer given its input back after its call, untimed.\n"
        } else {
            printf "#### The plug-in under Wine against native (bench-dll.sh)\n\n"
            printf "ProcessFrame, median ms per frame over %d rounds. CPU: %s; %s.\n", rounds, cpu, wine
        }
        printf "Native: 64-bit, the module linked in (in parentheses the code that ran, rows/columns).\n"
        printf "32-bit: video_filter.dll under Wine at the level DRAVIK_SIMD forced.\n"
        if (linux32) printf "Linux 32-bit: the module linked into a 32-bit Linux program built as the plug-in is (linux32 preset).\n"
        printf "%s: frame buffers %s.\n\n", linux32 ? "All" : "Both", offset == 0 ? "on a 64-byte boundary" : offset " bytes past a 64-byte boundary"
        printf "| job | frame | native plain | native sse2 | native avx2 | native avx512 | native avx512vnni | 32-bit plain | 32-bit sse2 | 32-bit avx2 | 32-bit avx512 | 32-bit avx512vnni |\n"
        printf "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
        for (job = 1; job <= 9; ++job) {
            if (!(job in jobs)) continue
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", job, size[job],
                cell("native", "plain", job), cell("native", "sse2", job), cell("native", "avx2", job),
                cell("native", "avx512", job), cell("native", "avx512vnni", job), cell("wine", "plain", job),
                cell("wine", "sse2", job), cell("wine", "avx2", job), cell("wine", "avx512", job),
                cell("wine", "avx512vnni", job)
        }
        if (linux32) {
            printf "\n| job | frame | Linux 32-bit plain | Linux 32-bit sse2 | Linux 32-bit avx2 | Linux 32-bit avx512 | Linux 32-bit avx512vnni |\n"
            printf "|---|---|---:|---:|---:|---:|---:|\n"
            for (job = 1; job <= 9; ++job) {
                if (!(job in jobs)) continue
                printf "| %s | %s", job, size[job]
                for (l = 1; l <= 5; ++l) printf " | %s", cell("linux32", names[l], job)
                printf " |\n"
            }
            printf "\nWhere the 32-bit plug-in loses time, at each level: its 32-bit code (Linux 32-bit / native) and Wine (32-bit under Wine / Linux 32-bit):\n\n"
            printf "| job | plain | sse2 | avx2 | avx512 | avx512vnni |\n"
            printf "|---|---:|---:|---:|---:|---:|\n"
            for (job = 1; job <= 9; ++job) {
                if (!(job in jobs)) continue
                printf "| %s", job
                for (l = 1; l <= 5; ++l)
                    printf " | %s / %s", plain_ratio(ms("linux32", names[l], job), ms("native", names[l], job)),
                        plain_ratio(ms("wine", names[l], job), ms("linux32", names[l], job))
                printf " |\n"
            }
        }
        printf "\n32-bit under Wine / native at the same level (bold: over 1.15):\n\n"
        printf "| job | plain | sse2 | avx2 | avx512 | avx512vnni | best / best |\n"
        printf "|---|---:|---:|---:|---:|---:|---:|\n"
        for (job = 1; job <= 9; ++job) {
            if (!(job in jobs)) continue
            printf "| %s", job
            for (l = 1; l <= 5; ++l) printf " | %s", ratio(ms("wine", names[l], job), ms("native", names[l], job))
            printf " | %s |\n", ratio(best("wine", job), best("native", job))
        }
        bad = 0
        for (job in differ) { bad = 1; printf "\nJob %s: the output differs between runs.\n", job }
        for (job in cycled) { bad = 1; printf "\nJob %s: the runs cycled different counts of frames.\n", job }
        if (!bad) printf "\nEvery run gave the same output frame for each job.\n"
        exit bad
    }
' "$out"/native-*-"$1"-*.tsv "$out"/wine-*-"$1"-*.tsv $([ $linux32 -eq 0 ] || echo "$out"/linux32-*-"$1"-*.tsv)
}
status=0
first=1
for mode in "${modes[@]}"; do
    [ $first -eq 1 ] || echo
    first=0
    tables "$mode" || status=1
done
exit $status
