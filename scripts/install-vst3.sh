#!/usr/bin/env bash
# Puts the built VST3 bundle where Linux hosts look for plug-ins: ~/.vst3 for this user unless a
# folder is given (/usr/local/lib/vst3 or /usr/lib/vst3 for every user, through sudo). An older
# copy is replaced whole.
#
#   ./scripts/install-vst3.sh                          # ~/.vst3
#   sudo ./scripts/install-vst3.sh /usr/local/lib/vst3
#
#   FX_BUILD_DIR    the build folder holding the bundle (build/ in the checkout unless told)
#   FX_VST3_SOURCE  the bundle itself, for builds of another configuration than Release
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"
bundle="${FX_VST3_SOURCE:-$build/VelmoraFX_artefacts/Release/VST3/Velmora FX.vst3}"
destination="${1:-$HOME/.vst3}"

if [ ! -f "$bundle/Contents/x86_64-linux/Velmora FX.so" ]; then
    echo "No built plug-in at $bundle: build it first with ./scripts/build.sh" >&2
    exit 1
fi

mkdir -p "$destination"
# The copy is made under a hidden name and then renamed into place, so a host scanning meanwhile
# never finds half a bundle; copying onto an existing bundle folder would nest the new one in it.
staging="$destination/.Velmora FX.vst3.installing"
rm -rf "$staging"
cp -R "$bundle" "$staging"
rm -rf "$destination/Velmora FX.vst3"
mv "$staging" "$destination/Velmora FX.vst3"
echo "Installed $destination/Velmora FX.vst3"
