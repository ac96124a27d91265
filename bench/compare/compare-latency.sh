#!/usr/bin/env bash
# Mouth-to-ear latency beside Debian's Mumble, in one run: our call bench in each latency mode with
# no network jitter (a real call between two of our clients through our voice server), then two
# Mumble clients through Debian's mumble-server on a private loopback address, under private X
# servers and one private sound daemon, measured by the same method (bench/compare/burst_latency:
# noise bursts into the talker's microphone, their onset found in the listener's speaker). Mumble's
# talker is in continuous transmission, so that no key is needed; everything else is as a new
# user finds it. First the method's own floor (the mouth recorded twice: 0 ms). Prints one table of
# median and p95. Installs mumble and mumble-server from Debian when they are missing. Not part of
# ./test; takes about five minutes.
#   bench/compare/compare-latency.sh [BUILD_DIR] [BURSTS]      (as root; 20 bursts by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/release}")
bursts=${2:-20}
# shellcheck source=../lib/desktop.sh
. "$root/bench/lib/desktop.sh"
# shellcheck source=peer.sh
. "$root/bench/compare/peer.sh"

peer_install
[ -f "$build/build.ninja" ] && nice -n 10 ninja -C "$build" -j2 audio_call_bench burst_latency >/dev/null
for tool in audio_call_bench burst_latency; do
  [ -x "$build/bench/$tool" ] || { echo "no $tool in $build (cmake --preset release && ninja -C build/release $tool)"; exit 2; }
done
echo "load before: $(uptime | sed 's/.*load average/load average/')"

# Ours: the call bench with no stalls, no jitter, and the rest of each case kept short.
ours=$(mktemp)
trap 'rm -f "$ours"; desktop_stop' EXIT
"$build/bench/audio_call_bench" --modes default,low --jitter 0 --stalls off --presses "$bursts" \
  --floor-seconds 0 --tone-seconds 5 --idle-seconds 2 >"$ours" || true
grep -E "^== |  latency:|each press|B ended with|FAILED|unmatched" "$ours" || true
ours_row() {  # mode: "median p95 matched" from the bench's table
  awk -v mode="$1" '$1 == mode && $2 == "0" && $4 == "off" { print $8, $10, $5 }' "$ours"
}

# Theirs: the talker's microphone is feedT's monitor and it hears itself in earT; the listener
# speaks from the silent quietL and is heard in earL. Each on an X display of its own, so that
# answering one's first run cannot touch the other's windows.
desktop_start
"$root/tools/pulse-private.sh" stop "$work/pulse"
eval "$("$root/tools/pulse-private.sh" start "$work/pulse" earL earT --mouth feedT=0 --mouth quietL=0)"
# Xvfb picks a free display itself: a display whose lock file is not in our /tmp may still be held.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/second-display" >"$work/xvfb-second.log" 2>&1 &
desktop_pids+=("$!")
second=
for _ in $(seq 400); do second=$(cat "$work/second-display"); [ -n "$second" ] && break; sleep 0.05; done
[ -n "$second" ] || { echo "a second X server did not start: $(cat "$work/xvfb-second.log")"; exit 1; }
address=$(desktop_free_address)
peer_server
PEER_SINK=earT PEER_SOURCE=feedT.monitor peer_client talker "$display" 0
talker=$peer
PEER_SINK=earL PEER_SOURCE=quietL.monitor peer_client listener "$second" 2
listener=$peer

# The devices each client must use, whatever it picked: its streams are found by its pid.
route() {  # pid, sink, source
  local kind id
  for kind in sink-input source-output; do
    for id in $(pactl list "${kind}s" | awk -v pid="\"$1\"" '
        /^(Sink Input|Source Output) #/ { id = substr($NF, 2) }
        $1 == "application.process.id" && $3 == pid { print id }'); do
      if [ "$kind" = sink-input ]; then pactl move-sink-input "$id" "$2"; else pactl move-source-output "$id" "$3"; fi
    done
  done
}
route "$talker" earT feedT.monitor
route "$listener" earL quietL.monitor
# The listener's buffer settles on the steady stream, as ours have 15 s of idle and talking before
# their presses (in the first seconds Mumble's latency was seen 100 ms higher).
sleep 15
{ pactl list short sink-inputs; pactl list short source-outputs; } >"$work/streams"

floor=$("$build/bench/burst_latency" feedT feedT.monitor 3 | tail -1) || true
echo "the method's floor (the mouth recorded as the ear): $floor"
"$build/bench/burst_latency" feedT earL.monitor "$bursts" | tee "$work/theirs" || true
theirs=$(awk '/^median/ { print $2, $5, $7 }' "$work/theirs")
kill -0 "$talker" "$listener" 2>/dev/null || echo "a Mumble client ended during the run: $(tail -n 3 "$work/talker.log" "$work/listener.log")"

printf '\n%-34s %10s %10s %10s\n' "mouth to ear, 0 ms of jitter" median p95 matched
print_row() { printf '%-34s %7s ms %7s ms %10s\n' "$1" "${2:--}" "${3:--}" "${4:-0} of $bursts"; }
# shellcheck disable=SC2046
print_row "tamovox, default latency" $(ours_row default)
# shellcheck disable=SC2046
print_row "tamovox, low latency" $(ours_row low)
# shellcheck disable=SC2046
# shellcheck disable=SC2086
print_row "mumble $(dpkg-query -W -f '${Version}' mumble), continuous" $theirs
echo "goal: our low latency's median at or under Mumble's"
echo "load after: $(uptime | sed 's/.*load average/load average/')"
