#!/usr/bin/env bash
# Browser tests of the embedded page: Debian's chromium driven by playwright-core.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root/tests/page"

if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ]; then
  npm ci --no-audit --no-fund
fi

mkdir -p "$root/artifacts/page"
node --test ./*.test.mjs
