#!/usr/bin/env bash
# Builds the client, the voice server and the call benchmark in release mode and runs it: in each
# latency mode, with and without 20 ms of network jitter, and each of those again under the stall
# maker (bench/stall: every core taken for 25-75 ms about twice a second): mouth-to-ear latency over
# 20 presses, gaps in a held tone, client CPU, memory and wake-ups by thread. The machine's floor,
# calm and stalled, comes first. About two minutes per case, twenty minutes in all. Run as root (the
# stall maker needs real-time priority).
#   bench/audio/run-audio-bench.sh [BUILD_DIR] [-- audio_call_bench options]
#   e.g. bench/audio/run-audio-bench.sh build/release -- --modes low --jitter 0 --stalls on --presses 10
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOVOX_TESTS=ON -DTAMOVOX_BENCH=ON >/dev/null  # the bench uses the test support
ninja -C "$build" -j2 audio_call_bench stall_maker
echo "load before: $(uptime)"
"$build/bench/audio_call_bench" "$@"
