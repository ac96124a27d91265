# The peer of the comparison scripts: Debian's Mumble clients and mumble-server, in the run's work
# folder of bench/lib/desktop.sh and stopped with it (their pids go in desktop_pids). Sourced after
# desktop.sh; `work` and `address` set.
#   peer_install                         mumble and mumble-server from Debian when missing
#   peer_server                          starts the server on $address:$peer_port
#   peer_client NAME DISPLAY TRANSMIT    starts a client with a home of its own in $work/NAME on X
#                                        display DISPLAY, connected as NAME; its pid in $peer.
#                                        TRANSMIT: 0 continuous, 2 push-to-talk (the value its own
#                                        settings window writes); PEER_SINK and PEER_SOURCE pick its
#                                        devices. Returns once the server says NAME is in.

peer_port=64738

peer_install() {
  if ! command -v mumble >/dev/null || ! command -v murmurd >/dev/null; then
    echo "installing mumble and mumble-server from Debian"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
      mumble mumble-server >/dev/null
  fi
}

peer_server() {
  murmur=$work/murmur
  mkdir -p "$murmur"
  chmod o+x "$work"  # run as root, the server becomes its own user
  id mumble-server >/dev/null 2>&1 && chown mumble-server: "$murmur"
  cat >"$murmur/murmur.ini" <<INI
database=$murmur/murmur.sqlite
logfile=
host=$address
port=$peer_port
users=10
bandwidth=72000
INI
  murmurd -fg -ini "$murmur/murmur.ini" >"$murmur/server.log" 2>&1 &
  desktop_pids+=("$!")
  for _ in $(seq 200); do grep -q "Server listening" "$murmur/server.log" && break; sleep 0.05; done
}

# Its first run: the audio wizard (cancelled), the certificate wizard (automatic certificate, next
# until it closes) and the server's self-signed certificate (accepted).
peer_client() {
  local name=$1 on=$2 transmit=$3 home=$work/$1 w
  mkdir -p "$home/.config/Mumble"
  printf '[audio]\ninput=PulseAudio\noutput=PulseAudio\ntransmit=%s\n' "$transmit" >"$home/.config/Mumble/Mumble.conf"
  (cd "$home" && exec env DISPLAY=":$on" HOME="$home" XDG_RUNTIME_DIR="$home" PULSE_SERVER="$PULSE_SERVER" \
     ${PEER_SINK:+PULSE_SINK="$PEER_SINK"} ${PEER_SOURCE:+PULSE_SOURCE="$PEER_SOURCE"} mumble --multiple "mumble://$name@$address:$peer_port") >"$work/$name.log" 2>&1 &
  peer=$!
  desktop_pids=("$peer" "${desktop_pids[@]}")
  for _ in $(seq 120); do
    grep -qE ":$name\([-0-9]+\)> Authenticated" "$murmur/server.log" && return 0
    if w=$(peer_window "$on" "^Audio Tuning Wizard$") && [ -n "$w" ]; then
      peer_click_from_corner "$on" "$w" 50 26      # Cancel
    elif w=$(peer_window "$on" "^Certificate Management$") && [ -n "$w" ]; then
      peer_click_from_corner "$on" "$w" 158 26     # Next, then Finish
    elif w=$(peer_window "$on" "^Mumble$") && [ -n "$w" ]; then
      DISPLAY=":$on" xdotool windowfocus --sync "$w" 2>/dev/null || true
      DISPLAY=":$on" xdotool key --window "$w" alt+y   # accept the certificate
    fi
    sleep 0.5
  done
  echo "Mumble ($name) did not connect; its log and the server's:"
  tail -n 5 "$work/$name.log" "$murmur/server.log"
  DISPLAY=":$on" import -window root "/tmp/compare-failed-$name.png" 2>/dev/null || true
  return 1
}

peer_window() { DISPLAY=":$1" xdotool search --onlyvisible --name "$2" 2>/dev/null | head -1; }

peer_click_from_corner() {  # display, window, pixels left of its right edge, pixels above its bottom edge
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(DISPLAY=":$1" xdotool getwindowgeometry --shell "$2")"
  DISPLAY=":$1" xdotool mousemove --window "$2" $((WIDTH - $3)) $((HEIGHT - $4)) click 1
}
