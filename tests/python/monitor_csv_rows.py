#!/usr/bin/env python3
"""Every CSV file the monitor writes, read back with Python's csv module.

Each case runs `kestrel monitor` (or a CAC mode) against a fresh emulator
through `kestrel-sim run`, on an SVI2 and an SVI3 board, and checks that the
run reports no error and that the file parses into a header and one row per
cycle, all of one length.

Known exceptions, each checked as it is rather than skipped:
- Every line, header and rows, ends in a comma: the reader sees one empty
  field past the last column on every line. It must be empty on every line;
  it is then dropped.
- The mini output has no "seq" column; the full logs end with it, and it
  counts the cycles from 0.
The serial column holds the device's own serial, or the one given with -S:
a serial with a comma or a quote is quoted, and reads back whole.
"""
import argparse
import csv
import os
import subprocess
import sys
import tempfile

# Boards of the emulator with their regulators fitted.
BOARDS = [("svi2", ["--board", "17"]), ("svi3", ["--board", "18"])]

# name, monitor arguments (after -s FILE), whether the log counts its cycles
CYCLES = 3
SERIAL = 'SN 7,"B"'
LOOP = ["-m", "1", "-i", "10", "--grap-count", str(CYCLES)]
# The full mask holds every column group the log has, the regulator columns
# included; the smaller masks below show groups beside the default columns.
# A regulator cycle costs a few thousand register accesses, so the full mask
# is the only case that reads the regulators.
CASES = [
    ("default mask", LOOP, True),
    ("full mask", LOOP + ["--monitor-mask", "0xFFFFFFF", "--wait-vr", "32"], True),
    ("mini output", LOOP + ["--mini-output-file"], False),
    ("raw codes", LOOP + ["--monitor-mask", "0x400FFF"], True),
    ("dts", LOOP + ["--monitor-mask", "0x6000FFF"], True),
    ("board sensor", LOOP + ["--monitor-mask", "0x8000FFF"], True),
    ("gc cac", ["-m", "6", "-i", "10", "--grap-count", str(CYCLES)], True),
    ("rsmu cac", ["-m", "8", "-i", "10", "--grap-count", str(CYCLES)], True),
    ("typed serial", LOOP + ["-S", SERIAL], True),
    ("typed serial, rsmu cac", ["-m", "8", "-i", "10", "--grap-count", str(CYCLES), "-S", SERIAL], True),
]


def check_file(path, counted, serial=None):
    """The problems of one log, as a list of text lines (empty: sound)."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f, strict=True))
    if len(rows) != CYCLES + 1:
        return ["%d lines, want a header and %d rows" % (len(rows), CYCLES)]
    problems = []
    for i, r in enumerate(rows):
        if not r or r[-1] != "":
            problems.append("line %d does not end in a comma: %r" % (i + 1, r[-3:]))
    width = len(rows[0])
    for i, r in enumerate(rows[1:], 2):
        if len(r) != width:
            problems.append("line %d has %d fields, the header %d" % (i, len(r), width))
    header = rows[0][:-1]
    if len(set(header) - {"z"}) != len([h for h in header if h != "z"]):
        problems.append("a column name repeats: %s" % ",".join(header))
    if counted:
        if header[-1] != "seq":
            problems.append("last column %r, want seq" % header[-1])
        elif [r[-2] for r in rows[1:]] != [str(i) for i in range(CYCLES)]:
            problems.append("seq column %r" % [r[-2] for r in rows[1:]])
    elif "seq" in header:
        problems.append("the mini output has a seq column")
    if serial is not None:
        at = header.index("VornSID")
        if [r[at] for r in rows[1:]] != [serial] * CYCLES:
            problems.append("serial column %r, want %r" % ([r[at] for r in rows[1:]], serial))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    ap.add_argument("--sim", required=True)
    a = ap.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for board, sim_args in BOARDS:
            for name, args, counted in CASES:
                path = os.path.join(tmp, "%s-%s.csv" % (board, name.replace(" ", "-")))
                cmd = [a.sim, "run"] + sim_args + ["--", a.kestrel, "monitor", "-s", path] + args
                p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
                label = "%s, %s" % (board, name)
                # An error line means a reading was missed (a regulator not
                # answering, say): the row would hold stale values.
                if p.returncode != 0 or "[ERROR]" in p.stderr:
                    print("FAIL %s: status %d\n%s" % (label, p.returncode, p.stderr))
                    failures += 1
                    continue
                problems = check_file(path, counted, SERIAL if "-S" in args else None)
                for line in problems:
                    print("FAIL %s: %s" % (label, line))
                failures += bool(problems)
                if not problems:
                    print("ok   %s" % label)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
