#!/usr/bin/env bash
# Builds and runs the benchmarks (optimised, no sanitizers) and prints one
# table: every figure beside its target and the ratio that decides it.
#   bash scripts/bench.sh [--figures-only] [Google Benchmark options]
# --figures-only skips the Google Benchmark runs and prints the table alone.
# Runs as root (a private mount namespace keeps other processes' lock files
# out of the measurements).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
B=build/bench
cmake -S . -B $B -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF -DKESTREL_BENCH=ON >/dev/null
cmake --build $B -j"$(nproc)" --target kestrel kestrel-sim kestrel_bench kestrel_minimal >/dev/null
K=$PWD/$B/kestrel
SIM=$PWD/$B/kestrel-sim
work=$(mktemp -d /tmp/kestrel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
figures=$work/figures

# Register access and whole runs, measured interleaved by the benchmark, with
# a /tmp of its own: another process on the machine holding a lock file
# would otherwise be measured as the tool's wait.
KEEP=$work sh tests/isolated/private-tmp.sh $B/bench/kestrel_bench "$@" | tee "$work/bench.out" | grep -v '^FIGURE' || true
grep '^FIGURE' "$work/bench.out" >"$figures" || true

# Peak resident memory (GNU time) of the representative runs of every built
# command, each against a fresh emulator; the table is the one the resource
# test walks.
max=0 maxrun="" runs=0 wrong=""
sets=()
while read -r line; do
  case "$line" in
  '' | '#'*) continue ;;
  'ctl '*) sets+=(--set "${line#ctl }"); continue ;;
  esac
  read -r want shown <<<"$line"
  status=0
  # shellcheck disable=SC2086 # the arguments are words of the table
  "$SIM" run "${sets[@]}" -- /usr/bin/time -f %M -o "$work/rss" "$K" ${shown//@DIR@/$work} >/dev/null 2>&1 || status=$?
  sets=()
  [ "$status" = "$want" ] || wrong+=" [kestrel $shown: status $status, not $want]"
  kib=$(tail -n 1 "$work/rss")
  runs=$((runs + 1))
  if [ "$kib" -gt "$max" ]; then max=$kib maxrun="kestrel ${shown//@DIR@\//}"; fi
done <tests/data/perf/invocations
[ -z "$wrong" ] || echo "resident memory runs that did not do their work:$wrong" >&2
printf 'FIGURE\tpeak resident memory, %d runs of every command\t%.2f MiB (%s)%s\t<= 4 MiB\t%.3f\t1\n' \
  "$runs" "$(echo "$max" | awk '{print $1 / 1024}')" "$maxrun" "${wrong:+, some runs failed}" \
  "$(echo "$max" | awk '{print $1 / 4096}')" >>"$figures"

# System calls of one SMN access on the mapped path: a field write is a read
# and a write; everything from the first lock to the last unlock is counted.
dev=$work/sys/bus/pci/devices/0000:07:00.0
mkdir -p "$dev"
printf '0x%x\n' "$(sed -n 's/^KESTREL_MAKER_VENDOR_ID:STRING=//p' $B/CMakeCache.txt)" >"$dev/vendor"
echo 0x6410 >"$dev/device"
echo 0x120000 >"$dev/class"
echo 1 >"$dev/enable"
truncate -s $((0x80000)) "$dev/resource5"
# A /tmp of its own: no other process's access holds the lock meanwhile.
KESTREL_SYSFS_ROOT=$work/sys KEEP=$work sh tests/isolated/private-tmp.sh \
  strace -qq -o "$work/trace" "$K" smn -r 3B10024 -V 1 -s 8 -e 15 >/dev/null
awk -F'[(,]' '
  $1 == "openat" && /"\/tmp\/0-1-qzlock"/ { fd = $NF; sub(/.*= /, "", fd) }
  { call[n++] = $0 }
  END {
    for (i = 0; i < n; i++) if (call[i] ~ "^fcntl\\(" fd ", F_SETLKW?, \\{l_type=F_WRLCK") { first = i; break }
    for (i = n - 1; i >= 0; i--) if (call[i] ~ "^fcntl\\(" fd ", F_SETLKW?, \\{l_type=F_UNLCK") { last = i; break }
    locks = 0
    for (i = first; i <= last; i++) if (call[i] ~ "^fcntl\\(" fd ", F_SETLKW?, \\{l_type=F_WRLCK") locks++
    per = locks ? (last - first + 1) / locks : 0
    printf "FIGURE\tsystem calls per SMN access, mapped path\t%g (%d accesses)\t= 2, the two fcntl calls\t%.3f\t1\n", per, locks, per / 2
  }' "$work/trace" >>"$figures"

# The table.
echo
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) CPUs," \
  "$(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end of the run"
echo
awk -F'\t' '
  BEGIN { printf "| %-50s | %-46s | %-28s | %-6s | %-6s |\n", "figure", "measured", "target", "ratio", "met";
          printf "|%s|%s|%s|%s|%s|\n", "----------------------------------------------------", "------------------------------------------------", "------------------------------", "--------", "--------" }
  { printf "| %-50s | %-46s | %-28s | %-6.2f | %-6s |\n", $2, $3, $4, $5, ($5 <= $6 + 1e-9 ? "yes" : "NO") }
' "$figures"
