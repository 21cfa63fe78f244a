#!/usr/bin/env python3
"""Checks the JSON lines of a monitor run with failing readings against a
run without faults: the samples named fail (null in every family that has
them) on the lines given, and every other sample of every line is what the
run without faults read (the snapshot's time and number aside).

usage: json_nulls_check.py GOOD FAULTY LINE:KEY[:PART]...
  GOOD    JSON lines of a run without faults (its first line is compared)
  FAULTY  JSON lines of the run with faults
  LINE:KEY  the sample KEY (a rail "vr0_1", a diode "extdiode1") is null
            on line LINE of FAULTY; with PART only in the families whose
            name holds PART ("output_voltage")
Prints what differs and exits 1, or exits 0."""
import json
import math
import sys

SKIP = {"time", "kestrel_monitor_sequence"}


def load(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(l) for l in f.read().splitlines()]


def samples(obj):
    """(family, key) -> value; key None for a family without labels."""
    out = {}
    for name, v in obj.items():
        if name in SKIP:
            continue
        if isinstance(v, dict):
            for k, x in v.items():
                out[(name, k)] = x
        else:
            out[(name, None)] = v
    return out


def same(a, b):
    if all(isinstance(x, (int, float)) and not isinstance(x, bool) for x in (a, b)):
        return math.isclose(a, b, rel_tol=1e-9)
    return a == b


good_path, faulty_path, specs = sys.argv[1], sys.argv[2], sys.argv[3:]
errors = []
good = samples(load(good_path)[0])
faulty = load(faulty_path)
failing = {}  # line -> {(key, part)}
for s in specs:
    line, key, part = (s.split(":") + [""])[:3]
    failing.setdefault(int(line), set()).add((key, part))


def fails(line, name, key):
    return any(k == key and part in name for k, part in failing.get(line, ()))


for line, keys in failing.items():
    for key, part in keys:
        have = [v for (name, k), v in good.items() if k == key and part in name]
        if not have or any(v is None for v in have):
            errors.append(f"{key} {part}: not read in every family of the run without faults: {have}")

if max(failing, default=0) >= len(faulty):
    errors.append(f"{len(faulty)} lines, line {max(failing)} named")
for n, obj in enumerate(faulty):
    got = samples(obj)
    if set(got) != set(good):
        errors.append(f"line {n}: samples {sorted(set(got) ^ set(good))} differ from the run without faults")
    for (name, key), v in sorted(got.items(), key=str):
        want = good.get((name, key))
        if fails(n, name, key):
            if v is not None:
                errors.append(f"line {n}: {name}[{key}] is {v}, not null")
        elif not same(v, want):
            errors.append(f"line {n}: {name}[{key}] is {v}, without faults {want}")

for e in errors:
    print(e)
sys.exit(1 if errors else 0)
