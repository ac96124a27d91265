#!/usr/bin/env bash
# A private sound server speaking the PulseAudio protocol, that works as root without a desktop
# session and touches no system daemon: PulseAudio, or with TAMOVOX_SOUND_DAEMON=pipewire PipeWire
# with pipewire-pulse and WirePlumber (what Debian's desktop runs), in their stock configuration
# except for what keeps them private.
#   tools/pulse-private.sh start DIR [SINK ...] [--mouth NAME=HZ ...]
#        prints shell assignments: PULSE_SERVER, PULSE_DAEMON_PID
#   tools/pulse-private.sh stop DIR       stops it and waits until its socket is gone
#   tools/pulse-private.sh restart DIR    stops it and starts it again with the same devices
# Devices: one null sink per SINK (default "speaker"; record what it plays from SINK.monitor, or feed
# a client's microphone through it with PULSE_SOURCE=SINK.monitor). One microphone per --mouth: a
# null sink NAME with a sine of HZ at half scale playing into it (none for HZ=0), heard at
# NAME.monitor. Without --mouth there is "mouth" at 440 Hz, the default source. Under PulseAudio a
# small reader keeps each mouth at 20 ms latency: a sink nobody asks for low latency renders two
# seconds at a time, and a microphone would then deliver its sound in two-second bursts.
# Everything runs in the caller's process group; stop ends each process it started by its pid.
set -euo pipefail
cmd=$1 dir=$(realpath -m "$2"); shift 2
daemon=${TAMOVOX_SOUND_DAEMON:-pulseaudio}
case "$daemon" in
  pulseaudio | pipewire) ;;
  *) echo "pulse-private: TAMOVOX_SOUND_DAEMON is pulseaudio or pipewire, not '$daemon'" >&2; exit 2 ;;
esac

# Only ever run in the background: it becomes the program, so $! is the program's pid.
private_env() {
  exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config" \
    XDG_STATE_HOME="$dir/state" DBUS_SESSION_BUS_ADDRESS=disabled: "$@"
}

# Up once it answers a client, not when its socket appears; 30 s at most.
wait_answer() {
  local pid=$1
  for _ in $(seq 600); do
    PULSE_SERVER=unix:$dir/native pactl info >/dev/null 2>&1 && return 0
    running "$pid" || return 1
    sleep 0.05
  done
  return 1
}

give_up() {
  echo "pulse-private: the sound server in $dir did not answer within 30 s; its logs:" >&2
  tail -20 "$dir"/*.log >&2 2>/dev/null || true
  stop_daemon
  exit 1
}

start_pulseaudio() {
  private_env pulseaudio -n -F "$dir/pa.conf" --exit-idle-time=-1 \
    --daemonize=no --system=false --disallow-exit --log-target=file:"$dir/pulse.log" >/dev/null 2>&1 &
  pid=$!
  echo "$pid" > "$dir/pid"
  wait_answer "$pid" || give_up
  for name in $(cat "$dir/mouths" 2>/dev/null); do
    PULSE_SERVER=unix:$dir/native parec --latency-msec=20 --raw -d "$name.monitor" >/dev/null 2>&1 &
    echo $! >> "$dir/keepers"
  done
}

# PipeWire's own socket is there before its clients may connect to it.
wait_socket() {
  local pid=$1 socket=$2
  for _ in $(seq 600); do
    [ -S "$socket" ] && return 0
    running "$pid" || return 1
    sleep 0.05
  done
  return 1
}

wait_sinks() {
  local wanted present
  wanted=$(sort -u "$dir/sinks" "$dir/mouths")
  for _ in $(seq 600); do
    present=$(PULSE_SERVER=unix:$dir/native pactl list short sinks 2>/dev/null | cut -f2 | sort -u)
    [ -z "$(comm -23 <(echo "$wanted") <(echo "$present"))" ] && return 0
    sleep 0.05
  done
  return 1
}

# The defaults live in the session manager's metadata, which WirePlumber makes some time after
# pipewire-pulse answers: until then pactl says "Not supported". 30 s at most.
retry_pactl() {
  for _ in $(seq 600); do
    PULSE_SERVER=unix:$dir/native pactl "$@" 2>/dev/null && return 0
    sleep 0.05
  done
  PULSE_SERVER=unix:$dir/native pactl "$@"
}

start_pipewire() {
  private_env pipewire >"$dir/pipewire.log" 2>&1 &
  echo $! > "$dir/keepers"
  wait_socket $! "$dir/pipewire-0" || give_up
  private_env wireplumber >"$dir/wireplumber.log" 2>&1 &
  echo $! >> "$dir/keepers"
  private_env pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
  pid=$!
  echo "$pid" > "$dir/pid"
  wait_answer "$pid" || give_up
  # The sinks are made by pulse.cmd as the server starts: the defaults are set, and the tones
  # start, once all exist (PipeWire would put a tone for a missing sink on another one).
  wait_sinks || give_up
  retry_pactl set-default-sink "$(head -1 "$dir/sinks")" || give_up
  retry_pactl set-default-source "$(head -1 "$dir/mouths").monitor" || give_up
  # pipewire-pulse has no sine module: a tone player plays into each mouth.
  while IFS='=' read -r name hz; do
    [ "$hz" = 0 ] && continue
    PULSE_SERVER=unix:$dir/native sox -q -n -r 48000 -c 2 -t pulseaudio "$name" synth sine "$hz" vol 0.5 \
      >>"$dir/tones.log" 2>&1 &
    echo $! >> "$dir/keepers"
  done < "$dir/tones"
}

start_daemon() {
  : > "$dir/keepers"
  "start_$(cat "$dir/daemon")"
  echo "export PULSE_SERVER=unix:$dir/native PULSE_DAEMON_PID=$pid"
}

# Alive and not a zombie: an orphan is reaped by init, and not every init reaps.
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}

stop_daemon() {
  local pids=()
  [ -f "$dir/pid" ] && pids+=("$(cat "$dir/pid")")
  # The server the clients speak to first, then the tone players and readers, the session
  # manager, and PipeWire itself last.
  [ -f "$dir/keepers" ] && pids+=($(tac "$dir/keepers"))
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    for _ in $(seq 100); do running "$p" || break; sleep 0.05; done
    kill -9 "$p" 2>/dev/null || true
  done
  rm -f "$dir/native" "$dir/pid" "$dir/keepers" "$dir/pipewire-0" "$dir/pipewire-0.lock"
}

write_pulseaudio_config() {
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
    for s in "${sinks[@]}"; do echo "load-module module-null-sink sink_name=$s"; done
    for m in "${mouths[@]}"; do
      name=${m%%=*} hz=${m#*=}
      echo "load-module module-null-sink sink_name=$name"
      [ "$hz" = 0 ] || echo "load-module module-sine sink=$name frequency=$hz"
    done
    echo "set-default-sink ${sinks[0]}"
    echo "set-default-source ${mouths[0]%%=*}.monitor"
  } > "$dir/pa.conf"
}

# Drop-in files over the stock configuration: the socket where PULSE_SERVER says, the sinks, no
# D-Bus, and no session manager reaching for the machine's own cards.
write_pipewire_config() {
  local conf=$dir/config
  mkdir -p "$conf/pipewire/pipewire.conf.d" "$conf/pipewire/pipewire-pulse.conf.d" \
    "$conf/wireplumber/main.lua.d" "$conf/wireplumber/bluetooth.lua.d"
  echo 'context.properties = { support.dbus = false }' > "$conf/pipewire/pipewire.conf.d/private.conf"
  {
    echo 'context.properties = { support.dbus = false }'
    echo "pulse.properties = { server.address = [ \"unix:$dir/native\" ] }"
    echo 'pulse.cmd = ['
    for s in "${sinks[@]}"; do echo "  { cmd = \"load-module\" args = \"module-null-sink sink_name=$s\" }"; done
    for m in "${mouths[@]}"; do echo "  { cmd = \"load-module\" args = \"module-null-sink sink_name=${m%%=*}\" }"; done
    echo ']'
  } > "$conf/pipewire/pipewire-pulse.conf.d/private.conf"
  # Read before the stock 90-enable-all.lua, which starts the monitors that are enabled.
  cat > "$conf/wireplumber/main.lua.d/60-private.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
EOF
  echo 'bluez_monitor.enabled = false' > "$conf/wireplumber/bluetooth.lua.d/60-private.lua"
  printf '%s\n' "${mouths[@]}" > "$dir/tones"
}

case "$cmd" in
start)
  mkdir -p "$dir"
  chmod 700 "$dir"
  sinks=() mouths=()
  while (($#)); do
    case "$1" in
      --mouth) mouths+=("$2"); shift 2 ;;
      *) sinks+=("$1"); shift ;;
    esac
  done
  ((${#sinks[@]})) || sinks=(speaker)
  ((${#mouths[@]})) || mouths=(mouth=440)
  echo "$daemon" > "$dir/daemon"
  "write_${daemon}_config"
  printf '%s\n' "${sinks[@]}" > "$dir/sinks"
  for m in "${mouths[@]}"; do echo "${m%%=*}"; done > "$dir/mouths"
  start_daemon
  ;;
stop)
  stop_daemon
  ;;
restart)
  stop_daemon
  start_daemon
  ;;
esac
