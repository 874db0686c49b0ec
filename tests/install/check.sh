#!/usr/bin/env bash
# Checks what a user installs, from a built tree:
#   - `cmake --install` into a temporary DESTDIR puts pier, its manual page,
#     README and licence where they belong, and the installed pier serves;
#   - `cpack -G DEB` makes a package with the expected files, fields and
#     library dependencies, without lintian errors, whose pier serves too;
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

echo "-- cmake --install into a DESTDIR"
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr/local >/dev/null
for file in bin/pier share/man/man1/pier.1.gz share/doc/pier/README.md share/doc/pier/copyright; do
  [ -f "$work/dest/usr/local/$file" ] || fail "cmake --install left out /usr/local/$file"
done
[ -x "$work/dest/usr/local/bin/pier" ] || fail "the installed pier is not executable"
cmp -s "$work/dest/usr/local/share/doc/pier/copyright" "$repo/LICENSE" || fail "the installed copyright file is not LICENSE"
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
serves "$work/unpacked/usr/bin/pier"
if command -v lintian >/dev/null; then
  # lintian warns when it runs as root; that line is not about the package.
  lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    fail "lintian reports errors in the package"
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
echo "install, package and manual page: fine"
