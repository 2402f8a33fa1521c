#!/bin/sh
# cmake --install into a temporary prefix yields bin/vostrel, the manual page vostrel(1) that
# man renders, and the sample configuration for three nodes with its README.
#   install_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "install_test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/vostrel" ] || fail "no bin/vostrel"
page="$prefix/share/man/man1/vostrel.1"
[ -f "$page" ] || fail "no share/man/man1/vostrel.1"
for f in README node1.cfg node2.cfg node3.cfg; do
  [ -f "$prefix/share/doc/vostrel/examples/$f" ] || fail "no share/doc/vostrel/examples/$f"
done

if command -v man >/dev/null 2>&1; then
  rendered=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l failed: $rendered"
  for text in "vostrel - multi-node split-screen chat door" "EXIT STATUS" "VOSTREL_LOG"; do
    echo "$rendered" | grep -q -- "$text" || fail "manual page lacks '$text'"
  done
fi

"$prefix/bin/vostrel" --version | grep -q "Vostrel V2.0" || fail "--version"
"$prefix/bin/vostrel" --help | grep -q "^Usage: vostrel CONFIG" || fail "--help"

# The samples are three nodes of one chat: three windows, each its own node.
for n in 1 2 3; do
  cfg="$prefix/share/doc/vostrel/examples/node$n.cfg"
  [ "$(sed -n 6p "$cfg")" = 3 ] || fail "node$n.cfg: not three windows"
  [ "$(sed -n 8p "$cfg")" = "$n" ] || fail "node$n.cfg: not node $n"
done
echo "install_test: ok"
