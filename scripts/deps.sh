#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
need=()
for p in cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev clang strace time \
         groff-base man-db dpkg-dev lintian bash-completion python3 \
         prometheus-cpp-dev nlohmann-json3-dev prometheus gnuplot-nox; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${need[@]}"
fi
