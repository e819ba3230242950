#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${PADRIX_BUILD_DIR:-build}
# Most tests wait on the simulated PIN-pad's time-outs rather than the CPU,
# so twice as many run at once as there are cores.
jobs=$(($(nproc) * 2))
[ "$jobs" -ge 4 ] || jobs=4
ctest --test-dir "$build" --output-on-failure -j "$jobs"
# The Python binding through the wire, against the same build.
PADRIX_BUILD_DIR=$build bash scripts/python-tests.sh
