#!/usr/bin/env bash
# Builds everything and runs every test suite. Suites start their own private
# X server where a run needs keyboard answers; nothing here needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${KOLVI_BUILD_DIR:-build}
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
