#!/usr/bin/env bash
# Our client and Debian's Mumble side by side, idle: each connected to its own server on one
# private loopback address (our voice server; Debian's mumble-server), both in push-to-talk mode,
# nobody talking, under one private X server and sound daemon. Prints each client's share of a
# core, memory and wake-ups per second by thread over the same window. Installs mumble and
# mumble-server from Debian when they are missing, and answers Mumble's first-run audio wizard,
# certificate wizard and certificate prompt itself. Not part of ./test.
#   bench/compare/compare-idle.sh [BUILD_DIR] [SECONDS]      (as root)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/release}")
seconds=${2:-40}
# shellcheck source=../lib/usage.sh
. "$root/bench/lib/usage.sh"
# shellcheck source=../lib/desktop.sh
. "$root/bench/lib/desktop.sh"
# shellcheck source=peer.sh
. "$root/bench/compare/peer.sh"

peer_install
[ -x "$build/bin/tamovox" ] || { echo "no client in $build (cmake --preset release && ninja -C build/release)"; exit 2; }

trap desktop_stop EXIT
desktop_start
desktop_voice_server
desktop_client tamovox 0000000000004244

peer_server
# Mumble in push-to-talk mode from the start, everything else as a new user finds it.
peer_client bench "$display" 2
mumble=$peer
sleep 5  # both settle
kill -0 "$client" || { echo "our client ended:"; cat "$work/tamovox.log"; exit 1; }

usage_snapshot "$client" "$work/ours-before"
usage_snapshot "$mumble" "$work/theirs-before"
sleep "$seconds"
usage_snapshot "$client" "$work/ours-after"
usage_snapshot "$mumble" "$work/theirs-after"
usage_report "$client" "$work/ours-before" "$work/ours-after" "$seconds" "tamovox (${TAMOVOX_LATENCY:-default} latency)"
usage_report "$mumble" "$work/theirs-before" "$work/theirs-after" "$seconds" "mumble $(dpkg-query -W -f '${Version}' mumble 2>/dev/null)"
echo "load: $(uptime | sed 's/.*load average/load average/')"
