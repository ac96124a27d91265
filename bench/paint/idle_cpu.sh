#!/usr/bin/env bash
# CPU used by an idle client (connected to a voice server of its own, every timer running, nobody
# talking) over a measured window, on a private X server and sound daemon: the client's own share
# of a core, its memory, its wake-ups per second by thread, and the X server's share; then, with
# everything stopped, what the 50 presence datagrams a second cost this machine by themselves.
#   bench/paint/idle_cpu.sh [BUILD_DIR] [SECONDS]
# The environment passes to the client: TAMOVOX_LATENCY=low measures the low-latency mode, and
# TAMOVOX_BENCH_CLIENT=PATH another build of the client (the one before a change, say).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/release}")
seconds=${2:-30}
# shellcheck source=../lib/usage.sh
. "$root/bench/lib/usage.sh"
# shellcheck source=../lib/desktop.sh
. "$root/bench/lib/desktop.sh"
trap desktop_stop EXIT
desktop_start
desktop_voice_server
desktop_client client 0000000000004243
sleep 5  # start-up and its boxes
if ! kill -0 "$client" 2>/dev/null; then echo "the client ended:"; cat "$work/client.log"; exit 1; fi
# utime + stime; the command name may hold spaces, so count fields from the closing parenthesis.
ticks() { sed 's/.*) //' "$1" | awk '{print $12 + $13}'; }
hz=$(getconf CLK_TCK)
usage_snapshot "$client" "$work/before"
c0=$(ticks "/proc/$client/stat") m0=$(ticks "/proc/$client/task/$client/stat") x0=$(ticks "/proc/$xvfb/stat")
sleep "$seconds"
c1=$(ticks "/proc/$client/stat") m1=$(ticks "/proc/$client/task/$client/stat") x1=$(ticks "/proc/$xvfb/stat")
usage_snapshot "$client" "$work/after"
# The main thread runs every timer and all the drawing; the rest are the audio and network workers.
awk -v c=$((c1 - c0)) -v m=$((m1 - m0)) -v x=$((x1 - x0)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle over %d s: client %.2f %% of a core (main thread, all drawing: %.2f %%), X server %.2f %%\n",
           s, 100 * c / hz / s, 100 * m / hz / s, 100 * x / hz / s }'
usage_report "$client" "$work/before" "$work/after" "$seconds" "client (${TAMOVOX_LATENCY:-default} latency)"
desktop_stop
trap - EXIT
if [ -x "$build/bench/presence_floor" ]; then "$build/bench/presence_floor" 10; fi
echo "load: $(uptime | sed 's/.*load average/load average/')"
