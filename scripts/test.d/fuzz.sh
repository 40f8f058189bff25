#!/usr/bin/env bash
# Fuzzes the JSON readers for about 20 seconds in build/fuzz; fails on a crash
# or a broken round trip. Uses clang's libFuzzer when clang can compile the
# core (it needs std::expected); otherwise a random-mutation driver built by
# g++ with the address and undefined-behaviour sanitizers. Either prints its
# seed and saves a failing input in artifacts/fuzz/; QN_FUZZ_SEED repeats a run
# (native/tests/fuzz/README.md says how to replay).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build/fuzz"
corpus="$root/native/tests/fuzz/corpus"
seconds=${QN_FUZZ_SECONDS:-20}
artifacts="$root/artifacts/fuzz"
mkdir -p "$artifacts"

compiler=g++
if command -v clang++ >/dev/null; then
  probe=$(mktemp -d)
  printf '#include <expected>\nint main() { std::expected<int, int> e = 0; return *e; }\n' >"$probe/p.cpp"
  if clang++ -std=c++2b -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
    compiler=clang++
  else
    echo "clang++ cannot build the core here (no std::expected or libFuzzer); using the g++ driver"
  fi
  rm -rf "$probe"
fi

if [ -f "$build/CMakeCache.txt" ] && ! grep -q "CMAKE_CXX_COMPILER:[A-Z]*=.*$compiler\$" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQN_FUZZ=ON -DQN_BUILD_TESTS=OFF -DQN_SANITIZE="address;undefined" >/dev/null
cmake --build "$build" --target qn_records_fuzz -j "$(nproc)"

if [ "$compiler" = clang++ ]; then
  work="$build/corpus"
  mkdir -p "$work"
  # -timeout: one input taking a minute is a hang, however busy the machine.
  "$build/native/qn_records_fuzz" -max_total_time="$seconds" -timeout=60 -max_len=65536 \
    -artifact_prefix="$artifacts/" ${QN_FUZZ_SEED:+-seed="$QN_FUZZ_SEED"} "$work" "$corpus"
else
  "$build/native/qn_records_fuzz" --artifact-prefix="$artifacts/" ${QN_FUZZ_SEED:+--seed="$QN_FUZZ_SEED"} \
    "$corpus" "$seconds"
fi
