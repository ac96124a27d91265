#!/usr/bin/env bash
# Instructions an idle client runs per second, by thread, counted by callgrind: a figure that
# neither the machine's load nor its clock speed moves, unlike CPU time. Same set-up as
# idle_cpu.sh (a voice server of its own, nobody talking); the client runs under valgrind, so
# start-up takes a while and the first seconds are left out.
#   bench/paint/idle_instructions.sh [BUILD_DIR] [SECONDS]
# TAMOVOX_LATENCY=low and TAMOVOX_BENCH_CLIENT=PATH as for idle_cpu.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/release}")
seconds=${2:-30}
# shellcheck source=../lib/desktop.sh
. "$root/bench/lib/desktop.sh"
trap desktop_stop EXIT
desktop_start
desktop_voice_server
export DESKTOP_CLIENT_WRAPPER="valgrind --tool=callgrind --separate-threads=yes --compress-strings=no --instr-atstart=no --callgrind-out-file=$work/callgrind.%p"
desktop_client client 0000000000004245
sleep 40  # start-up, several times slower under valgrind
kill -0 "$client" || { echo "the client ended:"; cat "$work/client.log"; exit 1; }
callgrind_control -i on "$client" >/dev/null
sleep "$seconds"
callgrind_control -i off "$client" >/dev/null
# The client ends in order on SIGTERM, and callgrind writes one file per thread as it ends.
kill "$client"
for _ in $(seq 600); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
keep=("$work/callgrind.$client"-*)
[ -n "${KEEP_CALLGRIND:-}" ] && cp "${keep[@]}" "$KEEP_CALLGRIND/"
# Threads are named by a function only they run (the first that matches).
name_of() {
  local f=$1 pair
  for pair in presenceLoop=tv-presence audioThread=tv-audio takePlayoutBlock=tv-audio receiveThread=tv-receive \
              supervisorThread=tv-supervisor renderThread=tv-render linkBlinkThread=tv-link-blink \
              speechReceiveThread=tv-speech deviceThread=tv-device webWorker=tv-web xcb_wait_for_event=QXcbEventQueue \
              QEventLoop::exec=main hb_buffer=main playbackWritable=threaded-ml pa_=threaded-ml; do
    grep -q "^c\?fn=.*${pair%%=*}" "$f" && { echo "${pair#*=}"; return; }
  done
  echo "pooled or other"
}
echo "idle over $seconds s under callgrind, ${TAMOVOX_LATENCY:-default} latency: instructions per second by thread"
for f in "${keep[@]}"; do
  awk -v s="$seconds" -v name="$(name_of "$f")" '/^totals:/ {ir = $2} END {if (ir > 0) printf "%12.0f  %s\n", ir / s, name}' "$f"
done | sort -rn | awk '{sum += $1; print} END {printf "%12.0f  all threads\n", sum}'
echo "load: $(uptime | sed 's/.*load average/load average/')"
