#!/usr/bin/env bash
# Formats the tracked C++ sources with clang-format and the project's .clang-format.
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   changes nothing; lists each difference and fails if there is one
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
if [[ "${1:-}" == "--check" ]]; then
  mode=(--dry-run -Werror)
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--check]" >&2
  exit 2
fi
git ls-files -z -- '*.cpp' '*.h' | xargs -0 --no-run-if-empty clang-format --style=file "${mode[@]}"
