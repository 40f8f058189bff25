#!/usr/bin/env bash
# Every tracked C and C++ file in the tree's own style (.clang-format), by Debian's clang-format 14
# (package clang-format-14, installed by scripts/setup): a file that differs fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if ((${#files[@]} == 0)); then
  echo "format: git lists no C or C++ file (not a checkout?)" >&2
  exit 1
fi
if ! clang-format-14 --dry-run -Werror "${files[@]}"; then
  echo "format: the files above differ from .clang-format (clang-format-14 -i FILE)" >&2
  exit 1
fi
