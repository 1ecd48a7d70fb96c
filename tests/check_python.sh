#!/usr/bin/env bash
# Fails when a tracked Python file differs from what black makes of it, or
# when flake8 finds a fault in one.
set -euo pipefail
cd "$1"
mapfile -d '' files < <(git ls-files -z '*.py')
[ ${#files[@]} -eq 0 ] && exit 0
black --check --quiet "${files[@]}"
flake8 "${files[@]}"
