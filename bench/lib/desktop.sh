# A private desktop for the benchmark scripts: an X server, a sound daemon, a loopback address
# with the voice server on it and a client connected to it, all under one work folder and stopped
# by desktop_stop (which the scripts trap on EXIT). Sourced; set `root` and `build` first.
#   desktop_start            makes $work, starts Xvfb ($display, $xvfb) and the sound daemon ($PULSE_SERVER)
#   desktop_voice_server     picks $address and starts the voice server on it
#   desktop_client NAME ID   starts a client in $work/NAME, its pid in $client; the environment
#                            passes to it (TAMOVOX_LATENCY=low, say); DESKTOP_CLIENT_WRAPPER runs
#                            it under a tool (valgrind ...)
#   desktop_stop             stops all of it

desktop_pids=()

desktop_start() {
  work=$(mktemp -d)
  display=
  for n in $(seq 141 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
  done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  desktop_pids+=("$xvfb")
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
  eval "$("$root/tools/pulse-private.sh" start "$work/pulse")"
}

# A loopback address no other run holds, so the servers' ports are free.
desktop_free_address() {
  local candidate
  for _ in $(seq 50); do
    candidate=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
    if ! ss -Hlun "src $candidate" | grep -q . && ! ss -Hltn "src $candidate" | grep -q .; then
      echo "$candidate"
      return
    fi
  done
}

desktop_voice_server() {
  address=$(desktop_free_address)
  # Its state in the run's folder (an older build without a state folder ignores the variable).
  XDG_STATE_HOME=$work/state "${VOICE_SERVER_BIN:-$build/bin/tamovox-voice-server}" --bind "$address" \
    --control-socket "$work/voice.ctl" --stats-interval 0 >"$work/voice.log" 2>&1 &
  desktop_pids+=("$!")
  for _ in $(seq 200); do grep -q "listening on" "$work/voice.log" && break; sleep 0.05; done
}

desktop_client() {
  local name=$1 id=$2
  # A runtime folder of its own: the single-instance lock lives there, and other clients may run.
  mkdir -p "$work/$name"
  (cd "$build/skin-files" && DISPLAY=":$display" TAMOVOX_UNATTENDED=1 PULSE_SERVER=$PULSE_SERVER HOME="$work/$name" \
     XDG_RUNTIME_DIR="$work/$name" TAMOVOX_VOICE_SERVER=$address TAMOVOX_MACHINE_ID=$id \
     exec ${DESKTOP_CLIENT_WRAPPER:-} "${TAMOVOX_BENCH_CLIENT:-$build/bin/tamovox}") >"$work/$name.log" 2>&1 &
  client=$!
  desktop_pids=("$client" "${desktop_pids[@]}")
}

desktop_stop() {
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${work:-}" ] && "$root/tools/pulse-private.sh" stop "$work/pulse" || true
  wait 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work"
}
