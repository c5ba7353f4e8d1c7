#!/usr/bin/env bash
# Builds and runs every test: the ordinary suite, then the suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer. Headless: SDL's
# offscreen video driver on Mesa's software OpenGL, SDL's dummy audio driver.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh --tests

jobs=$(nproc)
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy

build() { # build DIR [cmake options...]
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$jobs"
}

mkdir -p build-ci
build build-ci/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build-ci/release --output-on-failure -j "$jobs"

build build-ci/asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-ci/asan --output-on-failure -j "$jobs" -LE slow

build build-ci/tsan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1" \
    ctest --test-dir build-ci/tsan --output-on-failure -j "$jobs" -L threads --no-tests=error
