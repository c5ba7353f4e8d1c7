#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; skips those already there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config python3
    libsdl2-dev libsdl2-image-dev libsdl2-mixer-dev libturbojpeg0-dev khronos-api
    libgl1-mesa-dri libegl-mesa0
)
if [ "${1:-}" = "--tests" ]; then
    packages+=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev xvfb xdotool x11-apps
               imagemagick faketime sox)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
