#!/usr/bin/env bash
# The demonstration itself, run by demo.sh inside kestrel-sim run.
set -u
k=${1:-kestrel}
step() { printf '\n$ kestrel %s\n' "$*"; "$k" "$@"; echo "(exit $?)"; }
step -v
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
