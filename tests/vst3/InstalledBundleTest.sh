#!/usr/bin/env bash
# The README's install command: it puts a bundle that a host loads where it is told to, twice in a
# row (an update) without nesting one bundle in another, and leaves nothing else behind.
#   InstalledBundleTest.sh <build folder> <built bundle> <VST3 host test program>
set -euo pipefail

build="$1"
built="$2"
host="$3"
# The command as the README gives it finds a Release build's bundle itself; other builds name it.
if [ ! -d "$build/VelmoraFX_artefacts/Release/VST3/Velmora FX.vst3" ]; then
    export FX_VST3_SOURCE="$built"
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
destination="$(mktemp -d)/vst3 folder"
trap 'rm -rf "$(dirname "$destination")"' EXIT

FX_BUILD_DIR="$build" "$root/scripts/install-vst3.sh" "$destination"
FX_BUILD_DIR="$build" "$root/scripts/install-vst3.sh" "$destination"

installed="$destination/Velmora FX.vst3"
test -f "$installed/Contents/x86_64-linux/Velmora FX.so"
test ! -e "$installed/Velmora FX.vst3"
test "$(ls -A "$destination")" = "Velmora FX.vst3"

# A host loads the installed copy, not the one in the build folder.
FX_VST3_BUNDLE_PATH="$installed" "$host" \
    --gtest_filter='Vst3Host.PresentsItselfAsTheVelmoraFxEffect:Vst3Host.StateRestoresEveryChangedParameterInAFreshInstance'
