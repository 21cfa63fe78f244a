#!/usr/bin/env bash
# Builds and runs the benchmarks (optimised, no sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF -DKESTREL_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target kestrel_bench >/dev/null
build/bench/bench/kestrel_bench "$@"
