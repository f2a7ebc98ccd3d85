#!/usr/bin/env bash
# Builds the tests with AddressSanitizer + UndefinedBehaviorSanitizer and with ThreadSanitizer,
# each into a build folder and a compiler cache of its own, and runs every registered test
# program under both: the whole suite with leak checking under ASan + UBSan, and the whole suite
# under TSan. Any report stops the test that made it, so the script fails.
#
# Faults outside the project are kept out of the reports, each named with why: leaks in
# scripts/sanitizers/lsan.supp, data races in scripts/sanitizers/tsan.supp, and one UBSan check
# (shift-base) turned off for JUCE's juce_audio_formats.cpp alone in CMakeLists.txt, whose FLAC
# reader left-shifts negative samples.
#
#   FX_SANITIZERS   which builds to run, "asan tsan" unless told
#   FX_JOBS         parallel compile and test jobs, the number of cores unless told
#   FX_ASAN_BUILD_DIR, FX_TSAN_BUILD_DIR   build folders (build-asan, build-tsan in the checkout)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
suppressions="$root/scripts/sanitizers"
jobs="${FX_JOBS:-$(nproc)}"
if [ "$jobs" -gt 16 ]; then jobs=16; fi

export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
# These builds carry debug information, whose build folder would otherwise be part of every
# cache key: clones in other folders then share the cache too.
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

# One compiler cache per sanitizer, outside the checkout, so fresh clones on this machine reuse them
# and the plain build's cache keeps its own objects.
cacheRoot="${FX_CCACHE_ROOT:-$HOME/.cache}"

# Tests never see the real home folder (each test program also makes its own fresh one).
export HOME="$(mktemp -d)"

# Reports stop the program; leaks are checked at exit. The options apply from the build on: test
# discovery runs the freshly linked programs too.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:print_suppressions=0"

# The tests that must run alone do so after the rest, as scripts/test.sh runs them.
source "$root/scripts/tests-run-alone.sh"

# Editor tests open windows: give them a virtual display where one can be had.
display=()
if command -v xvfb-run > /dev/null 2>&1; then
    display=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi

# build <folder> <cache> <compile flags> <link flags>
build()
{
    local dir="$1" cache="$2" cflags="$3" lflags="$4"
    CCACHE_DIR="$cache" cmake -S "$root" -B "$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFX_BUILD_BENCHMARKS=OFF \
        -DCMAKE_C_FLAGS="$cflags" \
        -DCMAKE_CXX_FLAGS="$cflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$lflags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$lflags" \
        -DCMAKE_MODULE_LINKER_FLAGS="$lflags"
    CCACHE_DIR="$cache" cmake --build "$dir" --parallel "$jobs"
}

# run <folder>: every test of every program ctest knows, the ones that must run alone after the rest.
run()
{
    local dir="$1"
    (cd "$dir" \
        && "${display[@]}" ctest --output-on-failure --timeout 1800 -j "$jobs" -E "$alone" \
        && "${display[@]}" ctest --output-on-failure --timeout 1800 -R "$alone")
}

stage()
{
    local name="$1" start
    shift
    start=$(date +%s)
    "$@"
    echo "== $name: $(( $(date +%s) - start )) s"
}

for sanitizer in ${FX_SANITIZERS:-asan tsan}; do
    case "$sanitizer" in
        asan)
            dir="${FX_ASAN_BUILD_DIR:-$root/build-asan}"
            flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
            stage "ASan + UBSan build" build "$dir" "$cacheRoot/velmora-ccache-asan" "$flags" "-fsanitize=address,undefined"
            stage "ASan + UBSan tests" run "$dir"
            ;;
        tsan)
            # target_clones resolvers run before the TSan runtime is up: the TSan build has none.
            dir="${FX_TSAN_BUILD_DIR:-$root/build-tsan}"
            flags="-fsanitize=thread -fno-omit-frame-pointer -DFX_SPECTRAL_NO_CLONES"
            stage "TSan build" build "$dir" "$cacheRoot/velmora-ccache-tsan" "$flags" "-fsanitize=thread"
            stage "TSan tests" run "$dir"
            ;;
        *)
            echo "unknown sanitizer: $sanitizer" >&2
            exit 2
            ;;
    esac
done
