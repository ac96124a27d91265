#!/usr/bin/env bash
# Lookups and picture GETs per second through the web server's store: on SQLite (one instance),
# on PostgreSQL (one instance, then two sharing the database, the load split between them), each
# under 50 TLS keep-alive clients on loopback. The floor, in the same run: a reply that reads no
# store (a picture drawn once at start), which is what TLS and HTTP alone cost on this machine.
# A lookup also writes the login (not flushed, on both engines). PostgreSQL runs in a cluster of
# its own in a temporary folder (as nobody when run as root), with its default durability.
# Usage: bench/web/run-web-tier-bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
seconds=${2:-5}
ninja -C "$build" -j2 tamovox-web-server tamovox-web-load >/dev/null
server_bin=$build/bin/tamovox-web-server
load_bin=$build/bin/tamovox-web-load
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d)
chmod 755 "$work"
pids=()
pg_pid=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$pg_pid" ] && kill -INT "$pg_pid" 2>/dev/null && wait "$pg_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
as_owner=()
if [ "$(id -u)" -eq 0 ]; then as_owner=(setpriv --reuid nobody --regid nogroup --clear-groups --); fi
mkdir -p "$work/pg/socket"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$work/pg"
"${as_owner[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U tamovox --auth=trust -E UTF8 --locale=C >/dev/null
"${as_owner[@]}" "$pg_bin/postgres" -D "$work/pg/data" -k "$work/pg/socket" -c listen_addresses= >"$work/pg/log" 2>&1 &
pg_pid=$!
until "$pg_bin/pg_isready" -q -h "$work/pg/socket"; do sleep 0.1; done
"$pg_bin/createdb" -h "$work/pg/socket" -U tamovox bench
database="postgresql://tamovox@/bench?host=$work/pg/socket"

# The load's clients share one address: the per-address budgets are lifted for it.
lifted=(--lookups-per-minute 100000000 --connections-per-address 0)
machine=0000000305441741
# start NAME [OPTIONS...]: a server with its own data folder; its port in $port.
start() {
  local name=$1; shift
  "$server_bin" --port 0 --data "$work/$name" "${lifted[@]}" "$@" 2>"$work/$name.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q listening "$work/$name.log" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/.*listening on https:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$work/$name.log")
}
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done
  pids=()
}
paths=("/usb/usb_black.png" "/Hw7rTq2Lmc.php?S=2&I=$machine&V=QUENTAR%200.7.9&A=&F=" "/users/images.php?N=2&F=20001")
labels=("floor (no store)" "lookups" "picture GETs")
# rate LABEL CA PORT...: requests/s for each path, 50 clients split over the ports.
rate() {
  local label=$1 ca=$2; shift 2
  local ports=("$@") clients=$((50 / $#))
  for i in 0 1 2; do
    local total=0 outs=() loads=()
    for port in "${ports[@]}"; do
      out=$(mktemp -p "$work")
      outs+=("$out")
      "$load_bin" "https://localhost:$port${paths[$i]}" "$ca" "$clients" "$seconds" keepalive >"$out" &
      loads+=($!)
    done
    for l in "${loads[@]}"; do wait "$l" || true; done
    for out in "${outs[@]}"; do
      total=$((total + $(sed -n 's/.*: \([0-9]*\) requests\/s.*/\1/p' "$out")))
      grep -q " 0 failed" "$out" || echo "  (failures: $(cat "$out"))"
    done
    printf '%-34s %-18s %8d requests/s\n' "$label" "${labels[$i]}" "$total"
  done
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $seconds s per figure, 50 keep-alive TLS clients"
"$server_bin" enrol --data "$work/sqlite" --machine-id $machine --name Bench >/dev/null
start sqlite
rate "SQLite, one instance" "$work/sqlite/cert.pem" "$port"
stop_all

"$server_bin" enrol --database "$database" --machine-id $machine --name Bench >/dev/null
start pg1 --database "$database"
rate "PostgreSQL, one instance" "$work/pg1/cert.pem" "$port"
stop_all

start pg1 --database "$database"
port1=$port
start pg2 --database "$database" --cert "$work/pg1/cert.pem" --key "$work/pg1/key.pem"
port2=$port
rate "PostgreSQL, two instances" "$work/pg1/cert.pem" "$port1" "$port2"
stop_all
