#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$1"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 "$2" --dry-run --Werror
