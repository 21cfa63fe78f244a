#!/usr/bin/env bash
# Long fuzzing runs (not part of CI): builds the libFuzzer targets with clang
# and runs each for a while, starting from the saved corpus.
#
#   bash scripts/fuzz.sh [-t SECONDS] [-j JOBS] [--merge] [TARGET...]
#
# TARGET is a name under tests/fuzz/corpus (default: all). New inputs are
# collected in build/fuzz/work/TARGET; --merge adds the ones that reach new
# code to tests/fuzz/corpus/TARGET (commit them: CI replays the corpus).
# Crashes are left as build/fuzz/crash-* files.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
jobs=1
merge=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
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
status=0
for t in "${targets[@]}"; do
  work=build/fuzz/work/$t
  mkdir -p "$work"
  echo "== $t: ${seconds}s"
  par=()
  [ "$jobs" -gt 1 ] && par=(-jobs="$jobs" -workers="$jobs")
  (cd build/fuzz && "./tests/fuzz/${t}_fuzz" -max_total_time="$seconds" "${par[@]}" \
      -artifact_prefix="$PWD/" "$PWD/../../$work" "$PWD/../../tests/fuzz/corpus/$t") || status=1
  if [ "$merge" = 1 ]; then
    "build/fuzz/tests/fuzz/${t}_fuzz" -merge=1 "tests/fuzz/corpus/$t" "$work" >/dev/null 2>&1 || status=1
  fi
done
exit $status
