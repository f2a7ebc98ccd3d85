#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the whole test suite.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

# Tests never see the real home folder: each test program also makes its own fresh one.
export HOME="$(mktemp -d)"
cd "$build"

# The tests that must run alone do so after the rest have run in parallel.
source "$root/scripts/tests-run-alone.sh"

# Editor tests open real windows: every test program runs on a virtual X display.
display=(xvfb-run -a -s "-screen 0 1280x1024x24")
"${display[@]}" ctest --output-on-failure --timeout 900 -j "$(nproc)" -E "$alone"
"${display[@]}" ctest --output-on-failure --timeout 900 -R "$alone"
