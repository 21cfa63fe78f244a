#!/bin/sh
# Runs a program in a private mount namespace with a /tmp of its own, so
# that tests which plant files there or hold the shared lock files on purpose
# never meet other processes' lock files. Directories named in KEEP (the
# source and build trees, which may themselves lie under /tmp) stay reachable
# at their paths. The source tree this script belongs to is always kept, so
# a clone under /tmp still finds its programs and scripts.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd -P)
KEEP="$here ${KEEP:-}"
export KEEP
exec unshare -m sh -c '
  set -e
  mkdir -p /run/kestrel-keep
  i=0
  for d in $KEEP; do
    case "$d" in /tmp/*)
      mkdir -p /run/kestrel-keep/$i
      mount --bind "$d" /run/kestrel-keep/$i
      i=$((i+1));;
    esac
  done
  mount -t tmpfs tmpfs /tmp
  i=0
  for d in $KEEP; do
    case "$d" in /tmp/*)
      mkdir -p "$d"
      mount --bind /run/kestrel-keep/$i "$d"
      i=$((i+1));;
    esac
  done
  exec "$@"' sh "$@"
