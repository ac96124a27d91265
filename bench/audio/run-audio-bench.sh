#!/usr/bin/env bash
# Builds the client, the voice server and the call benchmark in release mode and runs it: in each
# latency mode, with and without 20 ms of network jitter, mouth-to-ear latency over 20 presses,
# gaps in a held tone, client CPU, memory and wake-ups by thread. About two minutes per case.
#   bench/audio/run-audio-bench.sh [BUILD_DIR] [-- audio_call_bench options]
#   e.g. bench/audio/run-audio-bench.sh build/release -- --modes low --jitter 0 --presses 10
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 audio_call_bench
echo "load before: $(uptime)"
"$build/bench/audio_call_bench" "$@"
