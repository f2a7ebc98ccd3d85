#!/usr/bin/env bash
# Builds fx_fuzz_seeds and makes the fuzz targets' seed corpus again (tests/fuzz/corpus/<target>/)
# with the program's own writers. Run it when a file format changes; the replay test
# (fx_fuzz_replay) fails when a reader no longer takes a seed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" --target fx_fuzz_seeds
"$build/tools/fx_fuzz_seeds" "$root/tests/fuzz/corpus"
