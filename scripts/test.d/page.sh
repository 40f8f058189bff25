#!/usr/bin/env bash
# Browser tests of the embedded page: Debian's chromium driven by playwright-core.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The native half of the page's contract (command names, translated texts), from the
# release build unless named.
if [ -z "${QN_PAGE_CONTRACT:-}" ]; then
  cd "$root"
  cmake --preset release >/dev/null
  cmake --build --preset release --target page_contract -j "$(nproc)" >/dev/null
  export QN_PAGE_CONTRACT="$root/build/release/page_contract.json"
fi

cd "$root/tests/page"

if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ]; then
  npm ci --no-audit --no-fund
fi

mkdir -p "$root/artifacts/page"
node --test ./*.test.mjs
