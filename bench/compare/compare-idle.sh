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

if ! command -v mumble >/dev/null || ! command -v murmurd >/dev/null; then
  echo "installing mumble and mumble-server from Debian"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mumble mumble-server >/dev/null
fi
[ -x "$build/bin/tamovox" ] || { echo "no client in $build (cmake --preset release && ninja -C build/release)"; exit 2; }

trap desktop_stop EXIT
desktop_start
desktop_voice_server
desktop_client tamovox 0000000000004244

# Mumble's server on the same address, its files in a folder its own user may write.
murmur=$work/murmur
mkdir -p "$murmur"
chmod o+x "$work"  # run as root, the server becomes its own user
id mumble-server >/dev/null 2>&1 && chown mumble-server: "$murmur"
port=64738
cat >"$murmur/murmur.ini" <<EOF
database=$murmur/murmur.sqlite
logfile=
host=$address
port=$port
users=10
bandwidth=72000
EOF
murmurd -fg -ini "$murmur/murmur.ini" >"$murmur/server.log" 2>&1 &
desktop_pids+=("$!")
for _ in $(seq 200); do grep -q "Server listening" "$murmur/server.log" && break; sleep 0.05; done

# Mumble with a home of its own: push-to-talk from the start (the setting its own settings window
# writes), everything else as a new user finds it.
mhome=$work/mumble
mkdir -p "$mhome/.config/Mumble"
printf '[audio]\ninput=PulseAudio\noutput=PulseAudio\ntransmit=2\n' >"$mhome/.config/Mumble/Mumble.conf"
(cd "$mhome" && DISPLAY=":$display" HOME="$mhome" XDG_RUNTIME_DIR="$mhome" PULSE_SERVER=$PULSE_SERVER \
   exec mumble "mumble://bench@$address:$port") >"$work/mumble.log" 2>&1 &
mumble=$!
desktop_pids=("$mumble" "${desktop_pids[@]}")

# Its first run: the audio wizard (cancelled), the certificate wizard (automatic certificate, next
# until it closes) and the server's self-signed certificate (accepted). Done once the server says
# the user is in.
export DISPLAY=":$display"
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
click_from_corner() {  # window, pixels left of its right edge, pixels above its bottom edge
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --window "$1" $((WIDTH - $2)) $((HEIGHT - $3)) click 1
}
connected=
for _ in $(seq 120); do
  if grep -q "Authenticated" "$murmur/server.log"; then connected=1; break; fi
  if w=$(visible "^Audio Tuning Wizard$") && [ -n "$w" ]; then
    click_from_corner "$w" 50 26      # Cancel
  elif w=$(visible "^Certificate Management$") && [ -n "$w" ]; then
    click_from_corner "$w" 158 26     # Next, then Finish
  elif w=$(visible "^Mumble$") && [ -n "$w" ]; then
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    xdotool key --window "$w" alt+y   # accept the certificate
  fi
  sleep 0.5
done
if [ -z "$connected" ]; then
  echo "Mumble did not connect; its log and the server's:"
  tail -n 5 "$work/mumble.log" "$murmur/server.log"; import -window root "/tmp/compare-failed.png" 2>/dev/null || true
  exit 1
fi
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
