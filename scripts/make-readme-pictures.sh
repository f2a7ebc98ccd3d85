#!/usr/bin/env bash
# Builds fx_pictures and makes the README's pictures of the editor (docs/pictures/*.png): the
# compact view and every tab of the full view, with three layers frozen and sounding, each an X
# screenshot taken on a virtual display. Needs what scripts/setup.sh installs (Xvfb, ImageMagick).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" --target fx_pictures

# The program makes its own temporary home folder for the settings the editor writes.
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tools/fx_pictures" "$root/docs/pictures"
ls -l "$root/docs/pictures"
