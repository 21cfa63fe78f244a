#!/usr/bin/env python3
"""Checks a monitor run's JSON lines against its exposition file and its CSV
log: every line one JSON object, the same metric names and (for the last
snapshot, which the exposition file holds) the same values, and the units
converted from the CSV's MHz.

usage: metrics_check.py PROM JSON CSV SNAPSHOTS
Prints what differs and exits 1, or exits 0."""
import csv
import json
import math
import re
import sys

prom_path, json_path, csv_path, want = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
errors = []

with open(json_path, encoding="utf-8") as f:
    lines = f.read().split("\n")
if lines[-1] != "":
    errors.append("the JSON file does not end with a newline")
objs = [json.loads(l) for l in lines[:-1]]
if len(objs) != want:
    errors.append(f"{len(objs)} JSON lines, {want} snapshots")

sample = re.compile(r'^([a-z_]+)\{(.*)\} (\S+)$')
label = re.compile(r'([a-z_]+)="((?:[^"\\]|\\.)*)"')
types, samples = set(), []
with open(prom_path, encoding="utf-8") as f:
    for l in f.read().splitlines():
        if l.startswith("# TYPE "):
            name, kind = l.split()[2:4]
            types.add(name)
            if kind != "gauge":
                errors.append(f"{name} is a {kind}")
        elif l and not l.startswith("#"):
            m = sample.match(l)
            if not m:
                errors.append(f"not a sample: {l}")
                continue
            samples.append((m.group(1), label.findall(m.group(2)), float(m.group(3))))

last = objs[-1] if objs else {}
meta = {"time", "device", "board"}
families = set(last) - meta
if types - families:
    errors.append(f"in the exposition file only: {sorted(types - families)}")
# A family whose every reading failed is absent from the exposition file.
for name in families - types:
    v = last[name]
    if not (v is None or (isinstance(v, dict) and all(x is None for x in v.values()))):
        errors.append(f"in the JSON line only: {name}")

for name, labels, value in samples:
    labels = dict(labels)
    if labels.get("device") != last.get("device") or labels.get("board") != last.get("board"):
        errors.append(f"{name}: device labels {labels} against {last.get('device')}, {last.get('board')}")
    own = [v for k, v in labels.items() if k not in ("device", "board")]
    got = last.get(name)
    if own:
        got = got.get(own[0]) if isinstance(got, dict) else None
    if got is None or not math.isclose(got, value, rel_tol=1e-9, abs_tol=1e-12):
        errors.append(f"{name}{own}: JSON {got}, exposition {value}")

# The CSV log's figures of the same snapshots, in its units.
with open(csv_path, newline="") as f:
    rows = list(csv.DictReader(f))
if len(rows) != len(objs):
    errors.append(f"{len(rows)} CSV rows, {len(objs)} JSON lines")
for row, obj in zip(rows, objs):
    checks = [("Freq", 1e6, obj["kestrel_clock_frequency_hertz"]["gfxclk"]),
              ("setFreq", 1e6, obj["kestrel_clock_setting_hertz"]["gfxclk"]),
              ("HotPot", 1, obj["kestrel_hotspot_celsius"]),
              ("BoardPower", 1, obj["kestrel_board_power_watts"])]
    for col, scale, got in checks:
        if not math.isclose(float(row[col]) * scale, got, rel_tol=1e-6):
            errors.append(f"snapshot {obj['kestrel_monitor_sequence']}: CSV {col} {row[col]}, JSON {got}")

for e in errors:
    print(e)
sys.exit(1 if errors else 0)
