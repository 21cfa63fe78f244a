#!/bin/bash
# Installs the built tree with cmake --install, packs it with CPack and
# checks the four .deb files (tool, emulator, metrics module, plots): their
# contents, that Depends names the package of every shared library a binary
# needs, that the tool as shipped carries its C++ runtime, that dpkg
# installs them into a scratch root where the installed tool runs against
# the installed emulator, loads its metrics module, finds its man pages and
# completes, that each carries its copyright file (with the notice of each
# library whose code its binaries contain), and what lintian says.
#   deb_test.sh BUILD_DIR
set -u
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# cmake --install into a prefix of our own: everything lands below it.
cmake --install "$build" --prefix "$scratch/prefix" > "$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
for f in sbin/kestrel bin/kestrel-sim share/man/man8/kestrel.8.gz share/man/man1/kestrel-sim.1.gz \
         share/bash-completion/completions/kestrel share/bash-completion/completions/kestrel-sim \
         lib/kestrel/modules/kestrel-prom.so bin/kestrel-plot share/man/man1/kestrel-plot.1.gz \
         share/doc/kestrel/copyright share/doc/kestrel-sim/copyright share/doc/kestrel-plot/copyright \
         share/doc/kestrel-prometheus/copyright; do
  [ -s "$scratch/prefix/$f" ] || fail "cmake --install did not install $f"
done

(cd "$build" && cpack -G DEB -B "$scratch/pkg" > "$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
contents() { dpkg-deb -c "$1" | awk '{print $NF}'; }
# The ELF files below DIR: the programs and the module (a shared object is
# not executable in a package).
elf_files() {
  find "$1" -type f -exec sh -c 'for f; do [ "$(head -c 4 "$f" | od -An -c | tr -d " ")" = 177ELF ] && echo "$f"; done' sh {} +
}
# A copyright FILE with a Files paragraph naming HOLDER under the Expat
# licence, and that licence's text with its notice clause standing alone.
expat_notice() {
  awk -v holder="$2" 'BEGIN { RS = "" }
    /^Files: / && index($0, holder) && /\nLicense: Expat(\n|$)/ { files = 1 }
    /^License: Expat\n/ && index($0, "The above copyright notice and this permission notice shall be included") { text = 1 }
    END { exit !(files && text) }' "$1"
}
tool=$(ls "$scratch"/pkg/kestrel_*.deb 2>/dev/null)
sim=$(ls "$scratch"/pkg/kestrel-sim_*.deb 2>/dev/null)
prom=$(ls "$scratch"/pkg/kestrel-prometheus_*.deb 2>/dev/null)
plot=$(ls "$scratch"/pkg/kestrel-plot_*_all.deb 2>/dev/null)
[ -f "$tool" ] && [ -f "$sim" ] && [ -f "$prom" ] && [ -f "$plot" ] ||
  { ls -R "$scratch/pkg"; echo "FAIL: the four packages were not made"; exit 1; }
for f in ./usr/bin/kestrel-plot ./usr/share/man/man1/kestrel-plot.1.gz; do
  contents "$plot" | grep -qx "$f" || fail "kestrel-plot package lacks $f"
done
# Each package's copyright file, in the machine-readable format.
for deb in "$tool" "$sim" "$prom" "$plot"; do
  pkg=$(dpkg-deb -f "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$pkg/copyright" > "$scratch/copyright" 2>/dev/null ||
    { fail "$pkg package lacks /usr/share/doc/$pkg/copyright"; continue; }
  head -1 "$scratch/copyright" | grep -q '^Format: .*copyright-format/1\.0/$' ||
    fail "$pkg: the copyright file is not in the machine-readable format"
  grep -q '^Files: \*$' "$scratch/copyright" && grep -q '^License: ' "$scratch/copyright" ||
    fail "$pkg: the copyright file has no Files and License"
  grep -q '^Copyright: [0-9]' "$scratch/copyright" || fail "$pkg: the copyright file has no year"
  # A binary with code compiled from the JSON library's headers (its
  # namespace is in the type names, stripped or not), or one defining the
  # metrics library's inline functions, carries that library's notice.
  x="$scratch/copyright.x"
  rm -rf "$x" && mkdir -p "$x" && dpkg-deb -x "$deb" "$x"
  json=0 metrics=0
  for bin in $(elf_files "$x"); do
    grep -q nlohmann "$bin" && json=1
    readelf --dyn-syms -W "$bin" 2>/dev/null | awk '$7 != "UND" && $8 ~ /^_ZN10prometheus/' | grep -q . && metrics=1
  done
  if [ "$json" = 1 ]; then
    expat_notice "$scratch/copyright" "Niels Lohmann" || fail "$pkg: the JSON library's code without its notice"
  fi
  if [ "$metrics" = 1 ]; then
    expat_notice "$scratch/copyright" "Jupp Mueller" || fail "$pkg: the metrics library's code without its notice"
  fi
  case $pkg in
    kestrel) [ "$json" = 1 ] || fail "kestrel: no JSON library code found in the tool" ;;
    kestrel-prometheus) [ "$metrics" = 1 ] || fail "kestrel-prometheus: no metrics library code found in the module" ;;
  esac
done
dpkg-deb -f "$plot" Depends | grep -q 'python3' || fail "kestrel-plot does not depend on python3"

for f in ./usr/sbin/kestrel ./usr/share/man/man8/kestrel.8.gz ./usr/share/bash-completion/completions/kestrel \
         ./usr/share/doc/kestrel/changelog.gz; do
  contents "$tool" | grep -qx "$f" || fail "kestrel package lacks $f"
done
for f in ./usr/bin/kestrel-sim ./usr/share/man/man1/kestrel-sim.1.gz ./usr/share/doc/kestrel-sim/changelog.gz \
         ./usr/share/bash-completion/completions/kestrel-sim; do
  contents "$sim" | grep -qx "$f" || fail "kestrel-sim package lacks $f"
done
contents "$sim" | grep -q '/sbin/kestrel$' && fail "kestrel-sim package carries the tool"
contents "$prom" | grep -q '^\./usr/lib/.*kestrel/modules/kestrel-prom\.so$' || fail "kestrel-prometheus package lacks the module"
contents "$tool" | grep -q 'kestrel-prom\.so$' && fail "kestrel package carries the metrics module"
dpkg-deb -f "$prom" Depends | grep -q 'kestrel (= ' || fail "kestrel-prometheus does not depend on its kestrel"
[ "$(dpkg-deb -f "$tool" Package)" = kestrel ] || fail "tool package name"
[ "$(dpkg-deb -f "$sim" Package)" = kestrel-sim ] || fail "emulator package name"

# Depends must name the package of every library a shipped binary needs.
for deb in "$tool" "$sim" "$prom"; do
  x="$scratch/x/$(basename "$deb")"
  mkdir -p "$x" && dpkg-deb -x "$deb" "$x"
  depends=$(dpkg-deb -f "$deb" Depends)
  [ -n "$depends" ] || fail "$(basename "$deb") has no Depends"
  for bin in $(elf_files "$x"); do
    for so in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      path=$(ldconfig -p | awk -v so="$so" '$1 == so && /x86-64|64bit/ {print $NF; exit}')
      [ -n "$path" ] || path=$(ldconfig -p | awk -v so="$so" '$1 == so {print $NF; exit}')
      owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)
      [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
      [ -n "$owner" ] || { fail "$(basename "$bin") needs $so, which no package owns"; continue; }
      echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$owner" ||
        fail "$(basename "$bin") needs $so from $owner, which Depends ($depends) does not name"
    done
  done
done

# The tool as it ships (also from a sanitized tree, which packs its plain
# build) carries the C++ runtime: only the C library is left.
shipped=$scratch/x/$(basename "$tool")/usr/sbin/kestrel
[ "$(dpkg-deb -f "$tool" Depends | sed 's/ *(.*//')" = libc6 ] ||
  fail "kestrel depends on more than the C library: $(dpkg-deb -f "$tool" Depends)"
readelf -d "$shipped" | grep NEEDED | grep -Eq 'libstdc\+\+|libgcc_s' &&
  fail "$shipped needs the shared C++ runtime: $(readelf -d "$shipped" | grep NEEDED)"

# dpkg installs both into a scratch root.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" && touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$tool" "$sim" "$prom" "$plot" > "$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "dpkg -i into a scratch root"; }
dpkg --root="$root" -s kestrel 2>/dev/null | grep -q '^Status: install ok installed' || fail "kestrel not installed"
dpkg --root="$root" -s kestrel-sim 2>/dev/null | grep -q '^Status: install ok installed' || fail "kestrel-sim not installed"

# The installed tool reads a register of the installed emulator.
out=$("$root/usr/bin/kestrel-sim" run --set 'smn 0 3B10024 5a5a1234' -- "$root/usr/sbin/kestrel" smn -r 3B10024 2>&1)
echo "$out" | grep -qi '5a5a1234' || fail "installed kestrel against installed kestrel-sim: $out"
# ... and finds the installed metrics module for monitor --prometheus.
out=$("$root/usr/bin/kestrel-sim" run -- "$root/usr/sbin/kestrel" monitor -m 3 --grap-count 1 --prometheus "$scratch/m.prom" 2>&1)
grep -q '^kestrel_.*{device=' "$scratch/m.prom" 2>/dev/null ||
  fail "installed kestrel monitor --prometheus with the installed module: $out"

# The man pages are found through the installed tree; the emulator's is
# the tool's page, the plotter has its own.
for page in "8 kestrel:kestrel-sim" "1 kestrel-sim:kestrel-sim" "1 kestrel-plot:gnuplot"; do
  shown=${page#*:} page=${page%%:*}
  text=$(MANWIDTH=80 man --warnings -M "$root/usr/share/man" $page 2>"$scratch/man.err")
  [ -s "$scratch/man.err" ] && fail "man $page: $(cat "$scratch/man.err")"
  echo "$text" | grep -q "$shown" || fail "man $page shows no page"
done

# The installed completion completes a command.
got=$(bash --norc --noprofile -c '. "$1"; COMP_WORDS=(kestrel sm); COMP_CWORD=1; _kestrel; echo "${COMPREPLY[*]}"' \
        sh "$root/usr/share/bash-completion/completions/kestrel")
[ "$got" = smn ] || fail "installed completion of 'kestrel sm' gave '$got'"
# ... and bash-completion's own loader finds both scripts by the command's
# name under the installed data directory.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  for cmd in kestrel kestrel-sim; do
    bash --norc --noprofile -c 'export XDG_DATA_DIRS="$1/usr/share"; . /usr/share/bash-completion/bash_completion
      __load_completion "$2" && complete -p "$2"' sh "$root" "$cmd" 2>&1 | grep -q -- "-F _${cmd//-/_} $cmd\$" ||
      fail "bash-completion does not load the completion of $cmd from the package"
  done
fi

# lintian, where installed: no error (a missing copyright file is one),
# no copyright file without a year, no missing manual page; the warnings
# are shown.
if command -v lintian > /dev/null; then
  lintian "$tool" "$sim" "$prom" "$plot" > "$scratch/lintian.log" 2>&1
  errors=$(grep -E '^E: | no-copyright-file$| copyright-without-copyright-notice$| binary-without-manpage ' "$scratch/lintian.log")
  [ -n "$errors" ] && fail "lintian: $errors"
  grep '^[EW]: ' "$scratch/lintian.log"
fi

[ "$fails" = 0 ] && echo "packages: $(basename "$tool") $(basename "$sim") $(basename "$prom") $(basename "$plot")"
exit $((fails != 0))
