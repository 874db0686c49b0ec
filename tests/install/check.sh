#!/usr/bin/env bash
# Checks what a user installs, from a built tree:
#   - a configure without GoogleTest works, and leaves the tests out;
#   - `cmake --install` into a temporary DESTDIR puts pier, its manual page,
#     README and licence where they belong, the installed pier serves, and
#     the uninstall target takes it all away again;
#   - `cpack -G DEB` makes a package with the expected files, fields and
#     library dependencies, a hardened binary without a .comment section, a
#     machine-readable copyright file and a README that points only at what
#     is installed, without lintian errors or warnings, whose pier serves too;
#   - the manual page renders without a warning and names this version.
#
#   tests/install/check.sh <build directory>
#
# A pier under test runs in a private network namespace (netns_run.sh), so
# that it can own port 9000 whatever else runs on the machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

fail() { echo "install check FAILED: $*" >&2; exit 1; }

# Inner mode, inside the namespace: start <pier> in <tree> with an argument
# that it must ignore, fetch a file over IPv4 and IPv6, compare the bytes and
# the log entry, and stop it.
if [ "${1:-}" = "--serve" ]; then
  pier="$2" tree="$3" log="$4"
  cd "$tree"
  "$pier" --help 2>"$log" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    curl -s -o /dev/null http://127.0.0.1:9000/ && break
    kill -0 "$pid" 2>/dev/null || fail "$pier ended at start: $(cat "$log")"
    sleep 0.05
  done
  for host in 127.0.0.1 '[::1]'; do
    curl -sf "http://$host:9000/docs/hello.txt" -o "$tree/fetched" || fail "$pier did not serve /docs/hello.txt on $host"
    cmp -s "$tree/fetched" "$tree/docs/hello.txt" || fail "$pier served other bytes for /docs/hello.txt on $host"
  done
  grep -q '^[0-9/]* [0-9:]* Serving file: /docs/hello.txt$' "$log" || fail "$pier logged no entry for the file: $(cat "$log")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  exit 0
fi

build="$(cd "${1:?usage: check.sh <build directory>}" && pwd)"
version="$(sed -n 's/^project(pier VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")"
[ -n "$version" ] || fail "no version in CMakeLists.txt"
work="$(mktemp -d /tmp/pier-install-check.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/docs"
printf 'hello from an installed pier\n' >"$work/tree/docs/hello.txt"

serves() {  # <pier binary>
  "$repo/tests/e2e/netns_run.sh" "$here/check.sh" --serve "$1" "$work/tree" "$work/pier.log"
}

installed_readme_fits() {  # <installed README.md>
  grep -q '^## Before you start$' "$1" || fail "$1 lacks the section \"Before you start\""
  ! grep -q 'source tree only' "$1" || fail "$1 keeps a section that needs the source tree"
  # Relative links, and the directories of the checkout, are not installed.
  local stray
  stray="$(grep -nE '\]\([^h#]|\b(scripts|docs|bench|tests|examples|cmake)/' "$1" || true)"
  [ -z "$stray" ] || fail "$1 points at what is not installed: $stray"
}

echo "-- a configure without GoogleTest"
configure_log="$(cmake -S "$repo" -B "$work/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1)" ||
  fail "configuring without GoogleTest failed: $configure_log"
grep -q 'GoogleTest not found: the tests are not built' <<<"$configure_log" ||
  fail "configuring without GoogleTest did not say that the tests are left out: $configure_log"
[ ! -e "$work/no-gtest/tests" ] || fail "configuring without GoogleTest still set up the tests"

echo "-- cmake --install into a DESTDIR"
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr/local >/dev/null
for file in bin/pier share/man/man1/pier.1.gz share/doc/pier/README.md share/doc/pier/copyright; do
  [ -f "$work/dest/usr/local/$file" ] || fail "cmake --install left out /usr/local/$file"
done
[ -x "$work/dest/usr/local/bin/pier" ] || fail "the installed pier is not executable"
installed_readme_fits "$work/dest/usr/local/share/doc/pier/README.md"
serves "$work/dest/usr/local/bin/pier"

echo "-- the Debian package"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null)
deb="$(ls "$work"/package/pier_"$version"_*.deb)"
dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort >"$work/contents"
printf '%s\n' ./usr/bin/pier ./usr/share/doc/pier/README.md ./usr/share/doc/pier/changelog.gz \
  ./usr/share/doc/pier/copyright ./usr/share/man/man1/pier.1.gz >"$work/expected"
diff -u "$work/expected" "$work/contents" >&2 || fail "the package holds other files than expected"
[ "$(dpkg-deb -f "$deb" Package)" = pier ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"
[ "$(dpkg-deb -f "$deb" Section)" = httpd ] || fail "package section"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer field"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "package architecture"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libssl3 libstdc++6; do
  [[ ", $depends," == *", $library "* ]] || fail "Depends lacks $library: $depends"
done
dpkg-deb -x "$deb" "$work/unpacked"
binary="$work/unpacked/usr/bin/pier"
# Captured first: grep -q ending a pipe early would fail it under pipefail.
elf_header="$(readelf -hW "$binary")" elf_dynamic="$(readelf -dW "$binary")"
elf_segments="$(readelf -lW "$binary")" elf_symbols="$(readelf -W --dyn-syms "$binary")"
elf_sections="$(readelf -SW "$binary")"
grep -q 'Type: *DYN' <<<"$elf_header" || fail "the packaged pier is not position-independent"
grep -q 'FLAGS.*BIND_NOW' <<<"$elf_dynamic" || fail "the packaged pier does not bind at once (-z now)"
grep -q GNU_RELRO <<<"$elf_segments" || fail "the packaged pier has no read-only relocations (-z relro)"
grep -q '__stack_chk_fail' <<<"$elf_symbols" || fail "the packaged pier has no stack protector"
grep -q '__[a-z]*_chk@' <<<"$elf_symbols" || fail "the packaged pier calls no checked libc function (_FORTIFY_SOURCE)"
! grep -q '\.comment' <<<"$elf_sections" || fail "the packaged pier keeps its .comment section"
copyright="$work/unpacked/usr/share/doc/pier/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
# Debian's own parser, strict, from python3-debian (the system's Python has it).
if /usr/bin/python3 -c 'import debian.copyright' 2>/dev/null; then
  /usr/bin/python3 - "$copyright" "$repo/LICENSE" <<'PYTHON' || fail "the copyright file does not parse, or does not hold LICENSE"
import sys
import debian.copyright

with open(sys.argv[1]) as f:
    parsed = debian.copyright.Copyright(f, strict=True)
with open(sys.argv[2]) as f:
    licence = f.read()
(files,) = parsed.all_files_paragraphs()
assert files.files == ("*",) and files.license.synopsis == "Expat", (files.files, files.license.synopsis)
assert " ".join(files.license.text.split()) in " ".join(licence.split()), "licence text differs from LICENSE"
assert files.copyright in licence, files.copyright
PYTHON
else
  echo "python3-debian is not installed; the copyright file is not parsed (scripts/setup --tests installs it)"
fi
installed_readme_fits "$work/unpacked/usr/share/doc/pier/README.md"
serves "$binary"
if command -v lintian >/dev/null; then
  # lintian warns when it runs as root; that line is not about the package.
  lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    fail "lintian reports errors or warnings in the package"
else
  echo "lintian is not installed; the package is not linted (scripts/setup --tests installs it)"
fi

echo "-- the manual page"
page="$repo/docs/pier.1"
grep -q "^\.TH PIER 1 [0-9-]* \"pier $version\"" "$page" || fail "docs/pier.1 does not name version $version in .TH"
warnings="$(groff -ww -man -z "$page" 2>&1)"
[ -z "$warnings" ] || fail "groff warns about docs/pier.1: $warnings"
if command -v mandoc >/dev/null; then
  warnings="$(mandoc -T lint "$page" 2>&1)" || true
  [ -z "$warnings" ] || fail "mandoc warns about docs/pier.1: $warnings"
fi
zcat "$work/dest/usr/local/share/man/man1/pier.1.gz" | cmp -s - "$page" || fail "the installed manual page differs from docs/pier.1"

echo "-- the uninstall target"
DESTDIR="$work/dest" cmake --build "$build" --target uninstall >/dev/null
left="$(find "$work/dest" -type f)"
[ -z "$left" ] || fail "the uninstall target left files behind: $left"
[ ! -e "$work/dest/usr/local/share/doc/pier" ] || fail "the uninstall target left share/doc/pier"
echo "install, uninstall, package and manual page: fine"
