#!/usr/bin/env bash
# Installs every package the build, the tests, the fuzz targets (clang 14 with libFuzzer, and
# llvm-symbolizer for the sanitizers' stacks) and the standalone program need (Debian 12).
set -euo pipefail

packages=(
    juce-modules-source juce-tools cmake ninja-build g++ pkg-config ccache
    libflac-dev libvorbis-dev libpng-dev libjpeg-dev zlib1g-dev libasound2-dev
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libxext-dev libgl-dev libjack-jackd2-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
    libfftw3-dev xvfb xauth x11-utils mesa-utils libgl1-mesa-dri imagemagick jackd2 flac
    clang libclang-rt-14-dev llvm-14
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
