#!/usr/bin/env bash
# The demonstration itself, run by demo.sh inside kestrel-sim run.
set -u
k=${1:-kestrel}
step() { printf '\n$ kestrel %s\n' "$*"; "$k" "$@"; echo "(exit $?)"; }
# The monitor first: three snapshots of the default mask half a second apart,
# then a short loop without display logged to a CSV file.
step monitor -m 1 -i 500 --grap-count 3
mon=$(mktemp -d)
step monitor -m 3 -i 100 --grap-count 10 -s "$mon/monitor.csv"
printf '\n$ cut -d, -f1-12 monitor.csv | head -4    (%s rows)\n' "$(($(wc -l < "$mon/monitor.csv") - 1))"
cut -d, -f1-12 "$mon/monitor.csv" | head -4
rm -rf "$mon"
step -v
# A clock set in one process and read back in the next.
step frequency -c fclk -m 2 -f 800
step frequency -c fclk -m 0
step frequency -c fclk -m 1
step smn -r 3B10024
step smn -d 1 -r 1000 -V 5 -s 4 -e 7
step smn -d 1 -r 1000
step smn -i conv -V 0xABCD -s 4 -e 11
step msg -m 0x10 -a 1,2,3,4 -t 0 -r 4
step msg -m 2 -t 1
step smn -i mp1smn -r 3B10024
step sid -d 1
step fuse -s 30 -l 4
step tool -f 1
step tool -f 13
step tool -f 17 --limit 95
step tool -f 28 --type 2
step tool -f 17
step tool -f 28 --type 2
step table -t 6
scratch=$(mktemp -d)
step table -t 8 -f "$scratch/coeff.bin"
step table -m 1 -t 8 -f "$scratch/coeff.bin"
step table -t 10 -f "$scratch/ring" -T 1s
printf '%s rows in %s\n' "$(($(wc -l < "$scratch/ring_0.csv") - 1))" "$scratch/ring_0.csv"
rm -rf "$scratch"

# Temperatures and the fan. The die follows power and fan speed with a lag of
# seconds; the emulator's lags are shortened so that changes show at once.
sim=${k%kestrel}kestrel-sim
simctl() { printf '\n$ kestrel-sim ctl $KESTREL_SIM_ROOT %s\n' "$*"; "$sim" ctl "$KESTREL_SIM_ROOT" "$@"; }
simctl plant 0 tau 0.5
simctl plant 0 fan-tau 0.2
simctl thermal 0
step fan -p
step fan -m 1 --spr-duty 90
sleep 2
step fan -p
simctl thermal 0
# The closed loop: a PI controller steers the duty until the hotspot sits at
# 85 C; Ctrl-C (here after five seconds) ends it cleanly, log closed.
trace=$(mktemp)
printf '\n$ kestrel fan -m 6 --tt-i 0.2 --tt-period 100 --tt-log trace.csv    (SIGINT after 5 s)\n'
"$k" fan -m 6 --tt-i 0.2 --tt-period 100 --tt-log "$trace" &
demo=$!
sleep 5
kill -INT "$demo"
wait "$demo"
echo "(exit $?)"
printf '\n$ head -4 trace.csv; tail -2 trace.csv\n'
head -4 "$trace"
tail -2 "$trace"
rm -f "$trace"
simctl thermal 0
# The thermal test handler on loopback: device 0 sits on site 2, whose plate
# lags its set point; sites 1 and 2 share port 5001 and are set together.
simctl thermo listen 127.0.0.1
simctl thermo tau 2
step thermo -f 2 -s 2
step thermo -f 0 -s 1 -t 45 -w 10
step thermo -f 1 -s 2
simctl thermal 0
