#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz (one per reader of outside data) with libFuzzer, clang 14,
# AddressSanitizer and UndefinedBehaviorSanitizer, into a build folder and a compiler cache of
# their own, then runs every target for a bounded time from its seed corpus. Any crash, leak,
# sanitizer report, broken reader promise, hang past the timeout or memory use past the limit
# fails the script; each failing input is kept in the findings folder, outside the checkout.
#
#   scripts/fuzz.sh [target...]      every target unless named (host_state stored_layers preset
#                                    favourites ui_settings midi_map saved_freeze
#                                    standalone_settings)
#
#   FX_FUZZ_SECONDS     seconds per target, 45 unless told (CI runs the default)
#   FX_FUZZ_CORPUS      a folder (outside the checkout) that keeps each target's working corpus
#                       from run to run, for long runs by hand; unless told, the corpus is a
#                       temporary copy of the seeds, thrown away afterwards
#   FX_FUZZ_FINDINGS    where failing inputs are kept, ~/.cache/velmora-fuzz/findings unless told
#   FX_FUZZ_LOGS        where each target's log of the last run is kept, ~/.cache/velmora-fuzz/logs
#   FX_FUZZ_JOBS        targets run side by side, half the cores unless told
#   FX_FUZZ_TIMEOUT     seconds one input may take before it counts as a hang, 30 unless told
#   FX_FUZZ_RSS_MB      memory limit of one target, 2560 MB unless told; a single allocation of
#                       FX_FUZZ_MALLOC_MB (1024 MB unless told) or more fails as well
#   FX_FUZZ_SEED        libFuzzer's random seed, 1 unless told (the readers' threads still make
#                       runs differ a little)
#   FX_FUZZ_FLAGS       more libFuzzer options for every target, for example
#                       "-fork=1 -ignore_crashes=1 -ignore_timeouts=1" to go on past failures
#   FX_FUZZ_BUILD_DIR   the build folder, build-fuzz in the checkout unless told
#
# A long run by hand, keeping what the fuzzer finds for the next run:
#   FX_FUZZ_SECONDS=3600 FX_FUZZ_CORPUS=~/.cache/velmora-fuzz/corpus scripts/fuzz.sh preset
# An input that failed is replayed alone with the target program and the file:
#   build-fuzz/tests/fuzz/fx_fuzz_preset ~/.cache/velmora-fuzz/findings/preset/crash-...
# Once its reader is mended, the input goes into tests/fuzz/regressions/<target>/, which the normal
# test run replays (fx_fuzz_replay).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${FX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FX_FUZZ_SECONDS:-45}"
timeout="${FX_FUZZ_TIMEOUT:-30}"
rssLimit="${FX_FUZZ_RSS_MB:-2560}"
mallocLimit="${FX_FUZZ_MALLOC_MB:-1024}"
seed="${FX_FUZZ_SEED:-1}"
findings="${FX_FUZZ_FINDINGS:-$HOME/.cache/velmora-fuzz/findings}"
logs="${FX_FUZZ_LOGS:-$HOME/.cache/velmora-fuzz/logs}"
buildJobs="${FX_JOBS:-$(nproc)}"
if [ "$buildJobs" -gt 16 ]; then buildJobs=16; fi

allTargets=(host_state stored_layers preset favourites ui_settings midi_map saved_freeze standalone_settings)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${allTargets[@]}"); fi
for t in "${targets[@]}"; do
    case " ${allTargets[*]} " in
        *" $t "*) ;;
        *) echo "unknown fuzz target: $t (one of: ${allTargets[*]})" >&2; exit 2 ;;
    esac
done

runJobs="${FX_FUZZ_JOBS:-$(( $(nproc) / 2 ))}"
if [ "$runJobs" -lt 1 ]; then runJobs=1; fi
if [ "$runJobs" -gt ${#targets[@]} ]; then runJobs=${#targets[@]}; fi

"$root/scripts/setup.sh"

# ------------------------------------------------------------------------------------------------
# Build: the same cache settings as scripts/test-sanitizers.sh, in a cache of its own.
export CCACHE_DIR="${FX_FUZZ_CCACHE_DIR:-$HOME/.cache/velmora-ccache-fuzz}"
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

# FX_BUILD_FUZZERS adds libFuzzer's coverage instrumentation to everything compiled (JUCE too,
# but for the editor's modules, which the targets never run); the fuzz programs alone link
# libFuzzer itself.
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
start=$(date +%s)
cmake -S "$root" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DFX_BUILD_FUZZERS=ON -DFX_BUILD_TESTS=OFF -DFX_BUILD_BENCHMARKS=OFF -DFX_BUILD_TOOLS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" > /dev/null
# clang warns about much in JUCE's own files that GCC does not: the build's output is shown only
# when it fails.
if ! cmake --build "$dir" --parallel "$buildJobs" --target fx_fuzzers > "$dir/fuzz-build.log" 2>&1; then
    grep -E -A6 'error:|FAILED:' "$dir/fuzz-build.log" | head -n 80
    echo "== the fuzz build failed; its whole output: $dir/fuzz-build.log" >&2
    exit 1
fi
echo "== fuzz build: $(( $(date +%s) - start )) s"

# ------------------------------------------------------------------------------------------------
# Runs. Everything the targets write (their temporary homes, the throw-away corpus) lies in one
# temporary folder, removed at the end.
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$logs"

suppressions="$root/scripts/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
if command -v llvm-symbolizer-14 > /dev/null 2>&1; then
    export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-14)"
fi

dictionaryOf()
{
    case "$1" in
        stored_layers) ;;
        saved_freeze) echo "$root/tests/fuzz/dictionaries/saved_freeze.dict" ;;
        *) echo "$root/tests/fuzz/dictionaries/xml.dict" ;;
    esac
}

# fuzzOne <target>: one target's run; its log and exit status land in the work folder.
fuzzOne()
{
    local target="$1" corpus artifacts dictionary
    if [ -n "${FX_FUZZ_CORPUS:-}" ]; then
        corpus="$FX_FUZZ_CORPUS/$target"
    else
        corpus="$work/corpus/$target"
    fi
    mkdir -p "$corpus" "$work/tmp/$target"
    # The seeds and past failures start the corpus; the tree itself is never written to.
    cp -n "$root/tests/fuzz/corpus/$target"/* "$corpus"/ 2> /dev/null || true
    find "$root/tests/fuzz/regressions/$target" -type f ! -name '.gitkeep' ! -name 'README.md' \
        -exec cp -n {} "$corpus"/ \;

    artifacts="$findings/$target"
    mkdir -p "$artifacts"
    dictionary="$(dictionaryOf "$target")"

    local status=0
    # The outer time limit ends a program that hangs where libFuzzer's own timer cannot see it
    # (before the first input, or while it shuts down).
    TMPDIR="$work/tmp/$target" timeout --kill-after=10 $(( seconds + timeout + 120 )) \
        "$dir/tests/fuzz/fx_fuzz_$target" \
        -max_total_time="$seconds" -seed="$seed" -timeout="$timeout" \
        -rss_limit_mb="$rssLimit" -malloc_limit_mb="$mallocLimit" \
        -artifact_prefix="$artifacts/" -print_final_stats=1 -print_pcs=0 \
        ${dictionary:+-dict="$dictionary"} ${FX_FUZZ_FLAGS:-} \
        "$corpus" > "$logs/$target.log" 2>&1 || status=$?
    echo "$status" > "$work/$target.status"
}

echo "== fuzzing ${targets[*]}: $seconds s each, $runJobs at a time"
start=$(date +%s)
running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$runJobs" ]; then
        wait -n || true
        running=$(( running - 1 ))
    fi
    fuzzOne "$t" &
    running=$(( running + 1 ))
done
wait || true

# ------------------------------------------------------------------------------------------------
# Report: per target the runs, their rate, the coverage at the start and the end, and the peak
# memory; the tail of the log of any target that failed.
statOf()
{
    sed -n "s/^stat::$2: *//p" "$logs/$1.log" | tail -n 1
}

# coverageOf <target> <event>: the edges (and features) of the last status line of that event,
# "#123  INITED cov: 4567 ft: 5678 ..."; any event ("[A-Z]*") gives the last line of all.
coverageOf()
{
    sed -n "s/^#[0-9]*[[:space:]]*$2[[:space:]]*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 (\2 features)/p" "$logs/$1.log" | tail -n 1
}

failed=()
printf '%-20s %-8s %10s %8s  %-24s %-24s %s\n' target result runs "runs/s" "coverage at start" "coverage at end" "peak MB"
for t in "${targets[@]}"; do
    status="$(cat "$work/$t.status" 2> /dev/null || echo 1)"
    result=ok
    if [ "$status" -ne 0 ]; then
        result="FAILED"
        failed+=("$t")
    fi
    printf '%-20s %-8s %10s %8s  %-24s %-24s %s\n' "$t" "$result" "$(statOf "$t" number_of_executed_units)" \
        "$(statOf "$t" average_exec_per_sec)" "$(coverageOf "$t" INITED)" "$(coverageOf "$t" '[A-Z]*')" \
        "$(statOf "$t" peak_rss_mb)"
done
echo "== fuzz runs: $(( $(date +%s) - start )) s"

if [ ${#failed[@]} -ne 0 ]; then
    for t in "${failed[@]}"; do
        echo
        echo "== $t failed (exit status $(cat "$work/$t.status" 2> /dev/null || echo '?')); the end of its log:"
        tail -n 80 "$logs/$t.log"
        echo "== inputs kept in $findings/$t:"
        ls -t "$findings/$t" | head -n 5
    done
    exit 1
fi
