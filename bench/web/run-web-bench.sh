#!/usr/bin/env bash
# Web server requests per second under 50 TLS clients (lookup and picture, keep-alive and not),
# then the same while 200 slow connections (one byte every 2 s, each from its own address, opened
# again whenever the server closes one) are held open, with the time one lookup takes meanwhile;
# and the client's start-up time to its greeting with the server up and down. Loopback only.
# Usage: bench/web/run-web-bench.sh [BUILD_DIR] [SECONDS] [SERVER_BINARY]
# SERVER_BINARY compares another build of the server (an older one) under the same load.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
seconds=${2:-5}
ninja -C "$build" -j2 tamovox tamovox-web-server tamovox-web-load tamovox-slow-clients tamovox_skin >/dev/null
server_bin=${3:-$build/bin/tamovox-web-server}
work=$(mktemp -d)
server_pid=
slow_pid=
trap '[ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null; [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
# The load's 50 clients share one address: the per-address budgets are lifted for it.
extra=()
if "$server_bin" --help | grep -q -- --lookups-per-minute; then
  extra=(--lookups-per-minute 100000000 --connections-per-address 0)
fi
"$server_bin" enrol --data "$work/data" --machine-id 0000000305441741 --name "Bench" >/dev/null
"$server_bin" --port 0 --data "$work/data" "${extra[@]}" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 50); do grep -q listening "$work/server.log" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on https:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$work/server.log")
url=https://localhost:$port
ca=$work/data/cert.pem
lookup="$url/Hw7rTq2Lmc.php?S=2&I=0000000305441741&V=QUENTAR%200.7.9&A=&F="
load() {
  for mode in keepalive fresh; do
    "$build/bin/tamovox-web-load" "$lookup" "$ca" 50 "$seconds" $mode || true
    "$build/bin/tamovox-web-load" "$url/users/images.php?N=2&F=20001" "$ca" 50 "$seconds" $mode || true
  done
}
echo "--- 50 TLS clients ($server_bin)"
load
echo "--- the same with 200 slow connections held open"
"$build/bin/tamovox-slow-clients" "$port" 200 2000 2>"$work/slow.log" &
slow_pid=$!
for _ in $(seq 300); do grep -q "open: 200 " "$work/slow.log" 2>/dev/null && break; sleep 0.1; done
sleep 3  # each has trickled a byte or two
tail -1 "$work/slow.log"
curl -s -o /dev/null --max-time 60 --cacert "$ca" -w "one lookup meanwhile: HTTP %{http_code} in %{time_total} s\n" "$lookup" || true
load
tail -1 "$work/slow.log"
kill "$slow_pid"; wait "$slow_pid" 2>/dev/null || true; slow_pid=

# Launch to greeting (server up) or to the end of the account fetches (server down).
startup() {
  local label=$1 wanted=$2 web=$3
  local runtime; runtime=$(mktemp -d -p "$work")
  local start; start=$(date +%s%N)
  ( cd "$build/skin-files" && QT_QPA_PLATFORM=offscreen TAMOVOX_LOG=1 TAMOVOX_UNATTENDED=0 \
      TAMOVOX_MACHINE_ID=0000000305441741 TAMOVOX_WEB_URL=$web TAMOVOX_CA_FILE=$ca XDG_RUNTIME_DIR=$runtime \
      PULSE_SERVER=unix:$runtime/none exec "$OLDPWD/$build/bin/tamovox" ) 2>"$runtime/log" &
  local pid=$!
  for _ in $(seq 300); do grep -q "$wanted" "$runtime/log" 2>/dev/null && break; sleep 0.01; done
  local end; end=$(date +%s%N)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  echo "client start-up, $label: $(( (end - start) / 1000000 )) ms to \"$wanted\""
}
for i in 1 2 3; do startup "server up" "greeting:" "$url"; done
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
for i in 1 2 3; do startup "server down" "start: account fetches" "$url"; done
