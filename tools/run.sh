#!/usr/bin/env bash
# Builds the demo and runs it from the repository root, where assets/ lies.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build build-run -j "$(nproc)" --target demo
exec ./build-run/demo
