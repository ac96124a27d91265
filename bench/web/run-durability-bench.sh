#!/usr/bin/env bash
# What durable writes cost and what a backup takes, on the disk that holds the data folder:
# the disk's floor (4 KB written and flushed) and the database's commits in each way of making them
# durable; colour posts per second from 1 and 20 TLS clients, against this server and against an
# older one (before durable writes) when given; then a database of BACKUP_MB megabytes made, copied
# with cp and sync (the disk's floor), backed up alone, and backed up again while 20 clients post
# colours to a server running on it, and the copy checked.
# Usage: bench/web/run-durability-bench.sh [BUILD_DIR] [SECONDS] [OLD_SERVER_BINARY] [BACKUP_MB]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
seconds=${2:-10}
old_server=${3:-}
backup_mb=${4:-1000}
ninja -C "$build" -j2 tamovox-web-server tamovox-web-load tamovox-sync-modes tamovox-make-database >/dev/null
server_bin=$build/bin/tamovox-web-server
# On the disk, not in a tmpfs, where a flush costs nothing.
work=$(mktemp -d -p "${TMPDIR:-/var/tmp}")
server_pid=
load_pid=
trap '[ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null; [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
echo "--- the data on $(df --output=source,fstype "$work" | tail -1)"
"$build/bin/tamovox-sync-modes" "$work" 5

start_server() {  # binary, data folder
  "$1" --port 0 --data "$2" --lookups-per-minute 100000000 --connections-per-address 0 2>"$2.log" &
  server_pid=$!
  for _ in $(seq 100); do grep -q listening "$2.log" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/.*listening on https:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$2.log")
  url=https://localhost:$port
  ca=$2/cert.pem
}
stop_server() {
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
}

colour_posts() {  # label, server binary
  local data=$work/colours-$1
  local account
  account=$("$2" enrol --data "$data" --machine-id 0000000305441741 --name Bench)
  start_server "$2" "$data"
  curl -s -o /dev/null --cacert "$ca" "$url/Hw7rTq2Lmc.php?S=2&I=0000000305441741&V=QUENTAR%200.7.9&A=&F="
  echo "--- colour posts, $1 ($2)"
  for clients in 1 20; do
    "$build/bin/tamovox-web-load" "$url/users/params.php" "$ca" "$clients" "$seconds" keepalive "colour:$account" || true
  done
  stop_server
}
colour_posts "durable writes" "$server_bin"
if [ -n "$old_server" ]; then colour_posts "older server" "$old_server"; fi

echo "--- backup of a $backup_mb MB database"
big=$work/big
mkdir -p "$big"
"$build/bin/tamovox-make-database" "$big" "$backup_mb"
ls -l --block-size=M "$big/tamovox-web.sqlite" | awk '{print "database file: " $5}'
sync
start=$(date +%s%N)
cp "$big/tamovox-web.sqlite" "$work/floor-copy.sqlite" && sync -f "$work/floor-copy.sqlite"
echo "floor: cp and sync of the file: $(( ($(date +%s%N) - start) / 1000000 )) ms"
rm -f "$work/floor-copy.sqlite"
"$server_bin" backup --data "$big" --to "$work/alone.sqlite" 2>&1 | tail -1
rm -f "$work/alone.sqlite"
account=$("$server_bin" enrol --data "$big" --machine-id 0000000305441741 --name Bench)
start_server "$server_bin" "$big"
curl -s -o /dev/null --cacert "$ca" "$url/Hw7rTq2Lmc.php?S=2&I=0000000305441741&V=QUENTAR%200.7.9&A=&F="
"$build/bin/tamovox-web-load" "$url/users/params.php" "$ca" 20 120 keepalive "colour:$account" >"$work/load.log" 2>&1 &
load_pid=$!
sleep 2
echo "while 20 clients post colours:"
"$server_bin" backup --data "$big" --to "$work/busy.sqlite" 2>&1 | tail -1
kill "$load_pid" 2>/dev/null; wait "$load_pid" 2>/dev/null || true; load_pid=
stop_server
grep -c " POST /users/params.php -> 200" "$big.log" | sed "s/^/colours acknowledged from 2 s before the backup to its end: /" || true
"$server_bin" check --file "$work/busy.sqlite"
