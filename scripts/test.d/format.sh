#!/usr/bin/env bash
# The native sources in the tree's own style (.clang-format), by Debian's clang-format 14
# (package clang-format-14, installed by scripts/setup): a file that differs fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

mapfile -t files < <(find native/src -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort)
if ! clang-format-14 --dry-run -Werror "${files[@]}"; then
  echo "format: the files above differ from .clang-format (clang-format-14 -i FILE)" >&2
  exit 1
fi
