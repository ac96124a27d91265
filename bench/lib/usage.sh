# Process figures that load on the machine does not distort: CPU time the process itself used
# (each thread's run time in nanoseconds from schedstat, not the 10 ms ticks of utime + stime),
# context switches (wake-ups) per thread, resident memory. Sourced by the scripts.
#   usage_snapshot PID FILE       one line per thread: tid name cpu-ns switches
#   usage_report PID BEFORE AFTER SECONDS [LABEL]
#                                 the process's CPU share, RSS, and wake-ups/s and CPU by thread name

usage_snapshot() {
  local pid=$1 out=$2 task
  : > "$out"
  for task in /proc/"$pid"/task/*; do
    local tid=${task##*/} name ns switches
    name=$(tr ' ' '_' < "$task/comm" 2>/dev/null) || continue
    ns=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null) || continue
    switches=$(awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s}' "$task/status" 2>/dev/null) || continue
    echo "$tid $name $ns $switches" >> "$out"
  done
}

usage_rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# Threads present at both snapshots; those of one name are summed (the toolkit's pools, the sound
# library's loops). A thread's wake-ups are its context switches: each one ends a sleep or is a preemption.
usage_report() {
  local pid=$1 before=$2 after=$3 seconds=$4 label=${5:-process}
  awk -v s="$seconds" -v label="$label" -v rss="$(usage_rss_kb "$pid")" '
    NR == FNR { t0[$1] = $3; w0[$1] = $4; next }
    ($1 in t0) {
      n = $2; ticks[n] += $3 - t0[$1]; wakes[n] += $4 - w0[$1]; count[n]++
      total += $3 - t0[$1]; allwakes += $4 - w0[$1]
    }
    END {
      printf "%s: %.2f %% of a core over %d s, RSS %.1f MB, %.0f wake-ups/s\n", label, 100 * total / 1e9 / s, s, rss / 1024, allwakes / s
      printf "  %-18s %8s %8s\n", "thread", "wakes/s", "cpu %"
      for (n in ticks) printf "  %-18s %8.1f %8.2f%s\n", n, wakes[n] / s, 100 * ticks[n] / 1e9 / s, (count[n] > 1 ? "  (" count[n] " threads)" : "")
    }' "$before" "$after" | { read -r head; echo "$head"; read -r cols; echo "$cols"; sort -k2 -n -r; }
}
