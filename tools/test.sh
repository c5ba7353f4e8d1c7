#!/usr/bin/env bash
# Builds and runs every test: the ordinary suite, then the suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer, then a minute of each
# fuzzer. Headless: SDL's offscreen video driver on Mesa's software OpenGL, SDL's dummy audio
# driver.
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

# The fuzzers of fuzz/, built with clang, each run for a minute side by side from its seeds and
# the corpus of earlier runs. A crash, a hang, a leak or running out of memory fails the script
# and leaves the input under build-ci/fuzz/artifacts/<target>/; keep it under
# fuzz/regressions/<target>/, where the ordinary suite replays it.
CC=clang CXX=clang++ build build-ci/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_TESTING=OFF
fuzzers=(texture dialogue shader_log)
pids=()
for target in "${fuzzers[@]}"; do
    mkdir -p "build-ci/fuzz/corpus/$target" "build-ci/fuzz/artifacts/$target"
    "build-ci/fuzz/fuzz/${target}_fuzz" -max_total_time=60 -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="build-ci/fuzz/artifacts/$target/" \
        "build-ci/fuzz/corpus/$target" "build-ci/fuzz/fuzz/seeds/$target" \
        > "build-ci/fuzz/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!fuzzers[@]}"; do
    log="build-ci/fuzz/${fuzzers[$i]}.log"
    if wait "${pids[$i]}"; then
        echo "${fuzzers[$i]}_fuzz: $(grep '^Done' "$log"), $(grep -o 'average_exec_per_sec: *[0-9]*' "$log")"
    else
        echo "${fuzzers[$i]}_fuzz failed:"
        tail -n 60 "$log"
        failed=1
    fi
done
[ "$failed" -eq 0 ]
