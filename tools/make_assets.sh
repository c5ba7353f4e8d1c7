#!/usr/bin/env bash
# Regenerates the show's images and music in assets/: the forest backdrop and its environment map,
# the scroller text and the music. Every script uses fixed seeds, so a rerun writes the same
# files. The shaders in assets/ are hand-written sources, not generated.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(python3-numpy python3-pil vorbis-tools sox fonts-dejavu-core)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

# Debian's python3 has numpy and PIL; a python3 earlier on PATH may not.
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "forest_4k.jpg, forest_env.jpg"
$python tools/make_forest.py assets
echo "scroller.jpg"
$python tools/make_scroller.py assets
echo "quorvalen16inviteaudio3.ogg"
$python tools/make_music.py "$work/music.wav"
# A fixed stream serial number keeps the Ogg file the same from run to run.
oggenc -Q -q 4 --serial 1604 -o assets/quorvalen16inviteaudio3.ogg "$work/music.wav"

# The show runs 107 seconds; the music must not stop before it.
seconds=$(soxi -D assets/quorvalen16inviteaudio3.ogg)
if ! awk -v s="$seconds" 'BEGIN { exit !(s >= 107) }'; then
    echo "music is only $seconds s long, the show needs 107 s" >&2
    exit 1
fi
ls -l assets
