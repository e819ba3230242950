#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${PADRIX_BUILD_DIR:-build}
"$build/tools/cli/padrix" config
