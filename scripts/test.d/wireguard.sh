#!/usr/bin/env bash
# The client against real WireGuard (tests/e2e/wireguard_e2e.py): wg-quick loads the tunnel file
# of a real connect in a network namespace of the test's own and reaches a wireguard-go peer in
# another. Needs root, network namespaces and /dev/net/tun: without them it prints SKIP and why.
# Logs go to artifacts/wireguard/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

skip() {
  echo "SKIP real WireGuard: $*"
  exit 0
}
[ "$(id -u)" = 0 ] || skip "network namespaces need root"
for tool in ip wg wg-quick wireguard-go ping nft; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup installs it)"
done
probe=qn-wg-probe-$$
if ! refusal=$(ip netns add "$probe" 2>&1); then skip "the kernel refuses network namespaces: $refusal"; fi
refusal=$(ip netns exec "$probe" ip tuntap add dev qnprobe mode tun 2>&1) || refusal="${refusal:-refused}"
ip netns del "$probe"
[ -z "$refusal" ] || skip "no tun device in a network namespace (/dev/net/tun): $refusal"

preset=release
build=$root/build/$preset
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target qn-headless-host service-double wgsim >/dev/null
artifacts=$root/artifacts/wireguard
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d /tmp/qn-wireguard.XXXXXX)
# wireguard-go makes the folder of its control sockets where it is missing.
sockets_were_there=0
[ ! -d /run/wireguard ] || sockets_were_there=1
client_ns=qn-wg-client-$$
peer_ns=qn-wg-peer-$$

# The driver ends its processes and deletes its namespaces itself; this is for a run that is killed.
cleanup() {
  if [ -f "$work/pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$work/pids"
  fi
  ip netns del "$client_ns" 2>/dev/null || true
  ip netns del "$peer_ns" 2>/dev/null || true
  rm -rf "$work"
  [ "$sockets_were_there" = 1 ] || rmdir /run/wireguard 2>/dev/null || true
}
trap cleanup EXIT

code=0
timeout -k 20 300 python3 "$root/tests/e2e/wireguard_e2e.py" "$build" "$artifacts" "$work" \
  "$client_ns" "$peer_ns" || code=$?
case $code in 124 | 137) echo "FAIL real WireGuard did not finish within 300 s (see artifacts/wireguard)" ;; esac
exit "$code"
