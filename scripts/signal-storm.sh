#!/usr/bin/env bash
# Signal storms (not part of CI): runs each long-running command against a
# fresh kestrel-sim N times, sends SIGINT, SIGTERM or SIGQUIT at a random
# moment of the run, and checks what it left behind:
#   - the exit status: -signo for table, fan, psmlogger and monitor, 0 with
#     "Received signal" for thermo; 128+signo when the signal came before the
#     command caught signals (counted apart, the device must still be safe);
#   - every CSV file it wrote ends with a whole row and every row has the
#     header's number of fields;
#   - the device is left safe: the firmware's monitor ring off, pad 16
#     high or released, the firmware's I2C and SPI buses given back, no watchdog
#     child left;
#   - no hang: a run still alive 60 s after its signal is killed and counted.
#
#   bash scripts/signal-storm.sh [-n RUNS] [-b BUILD_DIR] [-S SEED] [CASE...]
#
# CASE is one of table, fan, psmlogger, thermo0, thermo3, thermo4, monitor
# (default: all; monitor only when the built tool's monitor takes -s).
# Prints one line per case with the counts, and exits 1 if any run broke a
# check (the failed runs' outputs are kept under the work directory it names).
set -uo pipefail
cd "$(dirname "$0")/.."
runs=100
build=build/asan
seed=$$
cases=()
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    -S) seed=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) cases+=("$1"); shift ;;
  esac
done
RANDOM=$seed
kestrel=$PWD/$build/kestrel
sim=$PWD/$build/kestrel-sim
[ -x "$kestrel" ] && [ -x "$sim" ] || { echo "build $build first (kestrel, kestrel-sim)" >&2; exit 2; }
if [ ${#cases[@]} -eq 0 ]; then
  cases=(table fan psmlogger thermo0 thermo3 thermo4)
  "$kestrel" monitor -h 2>&1 | grep -q -- '-s' && cases+=(monitor)
fi
# Outside /tmp, so that a run under a private /tmp leaves its failed runs
# where they can be read.
mkdir -p "$build/storm"
work=$(mktemp -d "$PWD/$build/storm/run.XXXXXX")
# A loopback address of this run's own for the thermal handler.
handler=127.0.$(( (seed >> 8) % 200 + 20 )).$(( seed % 250 + 2 ))
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
signals=(INT TERM QUIT)
signo() { case $1 in INT) echo 2 ;; TERM) echo 15 ;; QUIT) echo 3 ;; esac; }

simpid=
stop_sim() {
  if [ -n "$simpid" ]; then kill -TERM "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null; fi
  simpid=
}
trap 'stop_sim; exit 130' INT TERM
start_sim() {
  stop_sim
  root=$work/root
  rm -rf "$root"
  "$sim" start --root "$root" "$@" >"$work/sim.log" 2>&1 &
  simpid=$!
  for _ in $(seq 200); do
    "$sim" ctl "$root" devices >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "kestrel-sim did not start: $(cat "$work/sim.log")" >&2
  exit 2
}
ctl() { "$sim" ctl "$root" "$@"; }

# Every file named: ends with a newline, every line has the header's number
# of separators.
csv_whole() {
  local f
  for f in "$@"; do
    [ -s "$f" ] || continue
    [ "$(tail -c1 "$f" | od -An -c | tr -d ' ')" = '\n' ] || { echo "$f: last row cut"; return 1; }
    awk -F, 'NR == 1 { n = NF; next } NF != n { printf "%s: line %d has %d fields, header %d\n", FILENAME, NR, NF, n; bad = 1; exit }
             END { exit bad }' "$f" || return 1
  done
}

device_safe() {
  local r
  r=$(ctl ring 0); case $r in "ok off"*) ;; *) echo "monitor ring left on: $r"; return 1 ;; esac
  r=$(ctl pins 0 gate); case $r in "ok released"*|"ok high"*) ;; *) echo "pad 16 left low: $r"; return 1 ;; esac
  r=$(ctl pmfw 0 i2c.granted); case $r in "ok 0") ;; *) echo "I2C bus 0 not given back: $r"; return 1 ;; esac
  r=$(ctl pmfw 0 spi.granted); case $r in "ok 0") ;; *) echo "SPI bus not given back: $r"; return 1 ;; esac
  return 0
}

# Processes (not zombies) whose environment holds the run's marker.
marked() {
  local e p
  for e in $(grep -lsaF "KESTREL_STORM=$1" /proc/[0-9]*/environ); do
    p=${e#/proc/}; p=${p%/environ}
    [ "$p" = $$ ] && continue
    grep -q ') Z' "/proc/$p/stat" 2>/dev/null || echo "$p"
  done
}

# One case: the command line, the CSV files it writes (globs in $dir), the
# longest random delay before the signal (ms) and the emulator's options.
setup_case() {
  sim_opts=(); delay_ms=2000; csvs=(); expect=signo
  case $1 in
    table) sim_opts=(--set "ring 0 rate 20000" --set "ring 0 capacity 1000000")
           cmd=(table -t 10 -f "$dir/ring"); csvs=("$dir"/ring_*.csv); delay_ms=3000 ;;
    fan) cmd=(fan -m 6 --tt-log "$dir/fan.csv"); csvs=("$dir/fan.csv") ;;
    psmlogger) cmd=(psmlogger -r 1 -l $(( RANDOM % 2 ? 1000 : 0 )) -i 20 -m 1 -o "$dir/psm.csv")
               csvs=("$dir/psm.csv") ;;
    thermo0) sim_opts=(--firmware none --handler "$handler"); cmd=(thermo -a "$handler" -f 0 -t 60 -w 100)
             expect=zero; delay_ms=3000 ;;
    thermo3) sim_opts=(--firmware none --handler "$handler"); cmd=(thermo -a "$handler" -f 3 -P 0.5 -l "$dir/t3.csv")
             csvs=("$dir/t3.csv"); expect=zero; delay_ms=3000 ;;
    thermo4) sim_opts=(--firmware none --handler "$handler"); cmd=(thermo -a "$handler" -f 4 -l "$dir/t4")
             csvs=("$dir"/t4*.csv); expect=zero; delay_ms=3000 ;;
    monitor) cmd=(monitor -m $(( RANDOM % 2 ? 1 : 3 )) -i 50 -s "$dir/mon.csv"); csvs=("$dir/mon.csv") ;;
    *) echo "unknown case $1" >&2; exit 2 ;;
  esac
}

failed=0
for c in "${cases[@]}"; do
  dir=$work/$c; mkdir -p "$dir"
  setup_case "$c"
  start_sim "${sim_opts[@]}"
  stopped=0 early=0 finished=0 bad=0 hung=0
  for i in $(seq "$runs"); do
    rm -f "$dir"/*.csv "$dir"/out "$dir"/err
    setup_case "$c"   # psmlogger draws its loop count per run
    sig=${signals[RANDOM % 3]}
    marker=$$-$c-$i.
    # A background command of a script starts with SIGINT and SIGQUIT
    # ignored; the tool gets them as a terminal would give them.
    (cd "$dir" && exec env --default-signal=INT,QUIT,TERM KESTREL_SYSFS_ROOT="$root" KESTREL_STORM="$marker" \
        "$kestrel" "${cmd[@]}" \
        >"$dir/out" 2>"$dir/err") &
    pid=$!
    # The moment is drawn from the tool's start: until the exec the signal
    # would meet the shell (which ignores SIGINT and SIGQUIT in the
    # background).
    for _ in $(seq 2000); do
      [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$kestrel" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.001
    done
    # One run in five is signalled in its first 50 ms (option parsing,
    # device open, set-up), the others anywhere in the first delay_ms.
    span=$delay_ms
    [ $(( RANDOM % 5 )) -eq 0 ] && span=50
    ms=$(( (RANDOM * 32768 + RANDOM) % span ))
    sleep "$(( ms / 1000 )).$(printf %03d $(( ms % 1000 )))"
    kill -s "$sig" "$pid" 2>/dev/null
    for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    why=
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid"; why="no end 60 s after SIG$sig"; hung=$((hung + 1))
    fi
    wait "$pid"; st=$?
    n=$(signo "$sig")
    if [ -z "$why" ]; then
      if [ "$expect" = signo ] && [ "$st" -eq $(( 256 - n )) ]; then stopped=$((stopped + 1))
      elif [ "$expect" = zero ] && [ "$st" -eq 0 ] && grep -q '^Received signal \[' "$dir/out"; then stopped=$((stopped + 1))
      elif [ "$st" -eq $(( 128 + n )) ] && [ ! -s "$dir/out" ]; then early=$((early + 1))
      elif [ "$st" -eq 0 ] && ! grep -q '^Received signal \[' "$dir/out"; then finished=$((finished + 1))
      else why="status $st after SIG$sig"
      fi
    fi
    files=("$dir"/*.csv)
    [ -e "${files[0]}" ] || files=()
    [ -n "$why" ] || why=$(csv_whole "${files[@]}") || true
    [ -n "$why" ] || why=$(device_safe) || true
    if [ -z "$why" ]; then
      sleep 0.2   # the watchdog's death signal is delivered after its parent's exit
      left=$(marked "$marker")
      [ -z "$left" ] || { why="processes left: $left"; kill -KILL $left 2>/dev/null; }
    fi
    if [ -n "$why" ]; then
      bad=$((bad + 1)); failed=1
      keep=$work/failed-$c-$i; mkdir -p "$keep"; cp -a "$dir"/. "$keep"/
      echo "$c run $i (SIG$sig): $why (kept in $keep)"
    fi
  done
  printf '%-10s runs %d: stopped %d, before the handler %d, finished first %d, broken %d, hung %d\n' \
    "$c" "$runs" "$stopped" "$early" "$finished" "$bad" "$hung"
done
stop_sim
[ "$failed" = 0 ] && rm -rf "$work"
exit $failed
