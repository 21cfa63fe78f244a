#!/usr/bin/env bash
# Builds kestrel and kestrel-sim and shows kestrel at work on a fresh
# emulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
exec build/release/kestrel-sim run --devices 2 --bus 83,07 --board 17 -- bash scripts/demo-steps.sh build/release/kestrel
