#!/usr/bin/env bash
# Builds everything and runs every test suite, then builds the suite a second
# time with AddressSanitizer and UndefinedBehaviorSanitizer (into
# <build dir>-asan) and runs it again. Suites start their own private X server
# where a run needs keyboard answers; nothing here needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${KOLVI_BUILD_DIR:-build}
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"

asan_dir="$build_dir-asan"
cmake -S . -B "$asan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVI_SANITIZE=ON >/dev/null
cmake --build "$asan_dir" -j"$(nproc)"
ctest --test-dir "$asan_dir" --output-on-failure -j"$(nproc)"
