#!/usr/bin/env bash
# Configures and builds everything (plug-in, standalone, tests, benchmarks) into build/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"

# The compiler cache lives outside the checkout, so fresh clones on this machine reuse it.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export CCACHE_SLOPPINESS=time_macros
# Paths inside the checkout are hashed relative to it, so clones in other folders share the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

jobs="${FX_JOBS:-$(nproc)}"
if [ "$jobs" -gt 16 ]; then jobs=16; fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs" "$@"
