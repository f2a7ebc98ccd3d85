#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the standalone program and starts it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --target VelmoraFX_Standalone

app="$build/VelmoraFX_artefacts/Release/Standalone/Velmora FX"

if [ -z "${DISPLAY:-}" ]; then
    echo "No display: the standalone program needs one. On a headless machine run it under Xvfb:"
    echo "  xvfb-run -s '-screen 0 1280x1024x24' \"$app\""
    exit 1
fi

if ! grep -q '[0-9]' /proc/asound/cards 2>/dev/null; then
    echo "No sound card found. The program can run on JACK's dummy driver instead:"
    echo "  jackd --no-realtime -d dummy -r 48000 -p 512 &"
    echo "  then choose JACK as the audio device type in the program's Options > Audio/MIDI Settings."
fi

exec "$app"
