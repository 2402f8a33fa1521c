#!/bin/sh
# cmake --install into a temporary prefix yields bin/vostrel, the compressed manual page
# vostrel(1) that man renders and that names the samples where this prefix holds them, the
# sample configuration for three nodes with its README, the copyright and the changelog. The
# page and --help both tell every command of the chat's table, every ALT key the door installs,
# every VOSTREL_* setting the program reads, and the files it reads and writes.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
. "$(dirname "$0")/scratch.sh"

cmake --install "$build" --prefix "$scratch" >/dev/null

[ -x "$scratch/bin/vostrel" ] || fail "no bin/vostrel"
doc="$scratch/share/doc/vostrel"
page="$scratch/share/man/man1/vostrel.1.gz"
[ -f "$page" ] || fail "no share/man/man1/vostrel.1.gz"
for f in examples/README examples/all.cfg examples/node1.cfg examples/node2.cfg \
  examples/node3.cfg copyright changelog.gz; do
  [ -f "$doc/$f" ] || fail "no share/doc/vostrel/$f"
done
gzip -t "$page" "$doc/changelog.gz" || fail "a compressed file is not whole"

rendered=$(MANWIDTH=80 man --warnings --nh --nj -l "$page" 2>&1) || fail "man -l failed: $rendered"
case "$rendered" in
  *warning:* | *error:*) fail "man warns: $rendered" ;;
  *@*@*) fail "the manual page keeps a placeholder" ;;
esac
# The page names the samples where this install put them; man may hyphenate a long path, so
# the path is looked for in the page's source.
gzip -dc "$page" | grep -q -F "$doc/examples/" || fail "the manual page does not name $doc/examples/"
usage=$("$scratch/bin/vostrel" --help)
echo "$usage" | grep -q "^Usage: vostrel " || fail "--help"
"$scratch/bin/vostrel" --version | grep -q "Vostrel V2.0" || fail "--version"

# Terms both texts must hold: the commands from the chat's table (every name of every
# command), the ALT keys from their handlers, the settings the program reads, the options of
# the command line's table, the drop files of the formats' table, and a fixed list of the rest
# (the sections, the arrows, the files, the exit code of a bad setting).
commands=$(sed -n 's/^ *{{\("\/[A-Z]*"\(, "\/[A-Z]*"\)*\)},$/\1/p' "$source/src/chat/commands.cpp" |
  tr -d '",')
[ -n "$commands" ] || fail "no command table in src/chat/commands.cpp"
alt_keys=$(grep -rho "SetAltKeyHandler('[A-Z]'" "$source/src" | sed "s/.*('\(.\)'.*/ALT-\1/")
[ -n "$alt_keys" ] || fail "no ALT key handlers in src/"
settings=$(grep -rho '"VOSTREL_[A-Z0-9_]*' "$source/src" | tr -d '"' | sort -u)
[ -n "$settings" ] || fail "no settings in src/"
options=$(grep -o '{"--[a-z-]*", Option::' "$source/src/door/command_line.cpp" | cut -d'"' -f2)
[ -n "$options" ] || fail "no options in src/door/command_line.cpp"
drop_files=$(sed -n 's/^ *{"\([A-Za-z0-9.]*\)", [0-9, ]*Read[A-Za-z0-9]*},$/\1/p' "$source/src/door/drop_file.cpp")
[ -n "$drop_files" ] || fail "no drop-file formats in src/door/drop_file.cpp"
sysop_byte=$(sed -n 's/.*kSysopAvailableByte = \([0-9]*\);.*/\1/p' "$source/src/door/node_dat.cpp")
[ -n "$sysop_byte" ] || fail "no kSysopAvailableByte in src/door/node_dat.cpp"
for term in $commands $alt_keys $settings "$sysop_byte" node.dat mwork/whoson.N mwork/page.NNN \
  CHAT.DAT CHATLIVE.DAT $drop_files DORINFO1.DEF $options /L /F \
  Up Down vostrel\(1\); do
  echo "$usage" | grep -q -F -- "$term" || fail "--help lacks '$term'"
done
for term in $commands $alt_keys $settings "byte $sysop_byte" node.dat mwork/whoson.N \
  mwork/page.NNN CHAT.DAT CHATLIVE.DAT $drop_files DORINFO1.DEF $options \
  "Up arrow" "Down arrow" "vostrel - multi-node split-screen chat door" COMMANDS \
  "SYSOP KEYS" FILES ENVIRONMENT "EXIT STATUS"; do
  # A term may stand at a line's end: lines are joined before the search.
  echo "$rendered" | tr -s ' \n' ' ' | grep -q -F -- "$term" || fail "manual page lacks '$term'"
done

# The samples are three nodes of one chat: three windows, each its own node; all.cfg is the
# same chat for every node, each in the lowest free window.
for n in 1 2 3; do
  cfg="$doc/examples/node$n.cfg"
  [ "$(sed -n 6p "$cfg")" = 3 ] || fail "node$n.cfg: not three windows"
  [ "$(sed -n 8p "$cfg")" = "$n" ] || fail "node$n.cfg: not node $n"
done
all="$doc/examples/all.cfg"
[ "$(sed -n 8p "$all")" = auto ] || fail "all.cfg: line 8 is not auto"
for line in 1 2 3 4 5 6 7 10 11 12 13 14 15; do
  [ "$(sed -n ${line}p "$all")" = "$(sed -n ${line}p "$doc/examples/node1.cfg")" ] ||
    fail "all.cfg: line $line is not the chat of node1.cfg"
done
# The README's launch recipes name the sample for every node.
grep -q "/all.cfg" "$source/README.md" || fail "README.md names no all.cfg"
# The sample starts a node: on auto it takes the lowest free window.
sed -e "s|^/srv/bbs\$|$scratch/bbs|" -e "s|^/var/lib/vostrel/\$|$scratch/chat/|" "$all" \
  >"$scratch/all.cfg"
mkdir -p "$scratch/bbs/mwork" "$scratch/chat" "$scratch/drop"
printf '0\r\n0\r\n0\r\nBBS\r\n1\r\nIan Install\r\nian\r\n10\r\n45\r\n1\r\n12\r\n' \
  >"$scratch/drop/door32.sys"
VOSTREL_CONSOLE=none VOSTREL_SPEAKER=none VOSTREL_LOG="$scratch/vostrel.log" \
  "$scratch/bin/vostrel" "$scratch/all.cfg" --dropfile "$scratch/drop/door32.sys" \
  </dev/null >/dev/null 2>&1 &
door=$!
for _ in $(seq 100); do
  grep -q "Window 1 of 3" "$scratch/vostrel.log" 2>/dev/null && break
  sleep 0.1
done
kill "$door" 2>/dev/null || true
wait "$door" || true
grep -q "node 12, IAN INSTALL: Window 1 of 3, the lowest free one" "$scratch/vostrel.log" ||
  fail "all.cfg did not take the lowest free window: $(cat "$scratch/vostrel.log" 2>/dev/null)"

echo "install_test: ok"
