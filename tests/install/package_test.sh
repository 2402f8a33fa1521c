#!/bin/sh
# cpack -G DEB makes a Debian package that holds exactly the program in /usr/bin, the
# compressed manual page in /usr/share/man/man1 naming the samples in
# /usr/share/doc/vostrel/examples, the copyright and the changelog, all owned by root with
# Debian's modes; its version is the program's and the changelog's, and lintian reports no
# error on it.
#   package_test.sh BUILD_DIR
set -eu
build=$1
. "$(dirname "$0")/scratch.sh"
command -v lintian >/dev/null 2>&1 || fail "lintian is missing (scripts/test installs it)"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
deb=$(ls "$scratch"/*.deb)

# Every file and directory with its mode and owner, nothing else.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3 >"$scratch/contents"
cat >"$scratch/expected" <<'EOF'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/vostrel
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/vostrel/
-rw-r--r-- root/root ./usr/share/doc/vostrel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/vostrel/copyright
drwxr-xr-x root/root ./usr/share/doc/vostrel/examples/
-rw-r--r-- root/root ./usr/share/doc/vostrel/examples/README
-rw-r--r-- root/root ./usr/share/doc/vostrel/examples/all.cfg
-rw-r--r-- root/root ./usr/share/doc/vostrel/examples/node1.cfg
-rw-r--r-- root/root ./usr/share/doc/vostrel/examples/node2.cfg
-rw-r--r-- root/root ./usr/share/doc/vostrel/examples/node3.cfg
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/vostrel.1.gz
EOF
sort -k3 "$scratch/expected" | diff -u - "$scratch/contents" >&2 || fail "the package holds other files"

# The version is the one the program shows and the changelog's latest.
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package)" = vostrel ] || fail "not the vostrel package"
dpkg-deb -f "$deb" Depends | grep -q "libc6" || fail "no dependency on libc6"
dpkg-deb -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/vostrel" --version | grep -q -x "Vostrel V$version" ||
  fail "package version $version is not the program's"
gzip -dc "$scratch/root/usr/share/doc/vostrel/changelog.gz" | head -n 1 |
  grep -q "^vostrel ($version) " || fail "the changelog's latest entry is not $version"
gzip -dc "$scratch/root/usr/share/man/man1/vostrel.1.gz" |
  grep -q -F "/usr/share/doc/vostrel/examples/" || fail "the manual page does not name /usr/share/doc/vostrel/examples/"

# lintian exits non-zero on an error; its warnings are shown.
lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
  fail "lintian reports errors: $(cat "$scratch/lintian.log")"
grep "^W:" "$scratch/lintian.log" >&2 || true
echo "package_test: ok ($(basename "$deb"))"
