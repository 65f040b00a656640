#!/usr/bin/env bash
# Formats every C++ source with the project's .clang-format (make format), or
# with --check only says which files differ and fails (make format-check).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(-i)
if [ "${1:-}" = "--check" ]; then
    mode=(--dry-run --Werror)
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t files < <(find src harness tests bench -name '*.cpp' -o -name '*.h' | sort)
fi
clang-format "${mode[@]}" "${files[@]}"
