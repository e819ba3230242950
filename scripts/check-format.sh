#!/usr/bin/env bash
# Checks that every C and C++ file in git follows the project's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "format: $(git ls-files '*.c' '*.cpp' '*.h' | wc -l) files follow .clang-format"
