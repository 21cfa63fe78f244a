#!/usr/bin/env bash
# Long fuzzing runs (not part of CI): builds the libFuzzer targets with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# while, starting from the saved corpus; prints executions and crashes per
# target at the end.
#
#   bash scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-p PARALLEL] [--merge] [TARGET...]
#
# TARGET is a name under tests/fuzz/corpus (default: all); each runs for
# SECONDS (default 600), PARALLEL targets at a time (default 1), each with
# JOBS workers. New inputs are collected in build/fuzz/work/TARGET; --merge
# adds the ones that reach new code to tests/fuzz/corpus/TARGET (commit them:
# CI replays the corpus). Crashes are left in build/fuzz/crash/TARGET/: once
# the parser is mended, copy each into tests/fuzz/corpus/TARGET so that the
# suite replays it for good.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
jobs=1
parallel=1
merge=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -p) parallel=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
bash scripts/deps.sh
if [ ${#targets[@]} -eq 0 ]; then
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzz}" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
top=$PWD

# One target: its log in build/fuzz/work/TARGET.log, its crashes (and leaks,
# time-outs, memory blow-ups) in build/fuzz/crash/TARGET/.
run_one() {
  local t=$1 work=$top/build/fuzz/work/$1 crash=$top/build/fuzz/crash/$1 run=$top/build/fuzz/run/$1
  rm -rf "$run"
  mkdir -p "$work" "$crash" "$run"
  local par=()
  [ "$jobs" -gt 1 ] && par=(-jobs="$jobs" -workers="$jobs")
  # The parsers report refusals on stdout and stderr: closed, libFuzzer and
  # the sanitizers keep a descriptor of their own.
  (cd "$run" && "$top/build/fuzz/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" "${par[@]}" \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$crash/" \
      "$work" "$top/tests/fuzz/corpus/$t") >"$work.log" 2>&1 || true
  if [ "$merge" = 1 ]; then
    "$top/build/fuzz/tests/fuzz/${t}_fuzz" -merge=1 "$top/tests/fuzz/corpus/$t" "$work" >/dev/null 2>&1 || true
  fi
}

for t in "${targets[@]}"; do rm -rf "build/fuzz/crash/$t"; done
running=0
for t in "${targets[@]}"; do
  echo "== $t: ${seconds}s"
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

status=0
printf '%-18s %14s %8s\n' target executions crashes
for t in "${targets[@]}"; do
  log=build/fuzz/work/$t.log
  # With several workers each writes its own log (fuzz-N.log) and its stats.
  execs=$({ cat "$log" "build/fuzz/run/$t"/fuzz-*.log 2>/dev/null || true; } |
          sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s + 0 }')
  crashes=$({ find "build/fuzz/crash/$t" -type f 2>/dev/null || true; } | wc -l)
  printf '%-18s %14s %8s\n' "$t" "$execs" "$crashes"
  [ "$crashes" -eq 0 ] || status=1
done
exit $status
