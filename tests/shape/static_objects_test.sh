#!/bin/sh
# The objects of static storage that the program can change (.data, .bss and their thread-local
# kin; not .data.rel.ro, .rodata, vtables, typeinfo or guard variables) in the given static
# libraries: any not on the allow-list fails the test, named with its library. Entries of the
# list that are gone are noted, so that the list can shrink.
#   static_objects_test.sh ALLOW_LIST LIBRARY...
set -eu
allowed_file=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# objdump -t: the address, seven flag characters (the seventh 'O' for an object, blank for a
# thread-local one, 'd' for a section's own symbol), the section, a tab, the size and the
# (demangled) name, ".hidden " before a hidden one's.
for library in "$@"; do
  objdump -t -C "$library" | awk -v library="$(basename "$library")" '
    substr($0, 24, 1) == "O" || (substr($0, 26) ~ /^\.t(bss|data)/ && substr($0, 23, 1) != "d") {
      split(substr($0, 26), field, "\t")
      section = field[1]
      name = substr(field[2], index(field[2], " ") + 1)
      sub(/^\.hidden /, "", name)
      if (section !~ /^\.(data|bss|tdata|tbss)(\.|$)/ || section ~ /^\.data\.rel\.ro/) next
      # Bookkeeping of the compiler and the sanitizers, no object of the program.
      if (name ~ /^(DW\.ref\.|guard variable for |_*(asan|odr_asan|ubsan|sancov))/) next
      print library "\t" name
    }'
done | sort -u >"$work/found"

grep -v -e '^#' -e '^[[:space:]]*$' "$allowed_file" | sort -u >"$work/allowed"

status=0
while IFS="$(printf '\t')" read -r library name; do
  if ! grep -qxF -- "$name" "$work/allowed"; then
    echo "static_objects_test: $library: a changeable object of static storage: $name" >&2
    status=1
  fi
done <"$work/found"
cut -f2 "$work/found" | sort -u >"$work/names"
while IFS= read -r name; do
  grep -qxF -- "$name" "$work/names" || echo "note: gone, can leave the allow-list: $name"
done <"$work/allowed"
if [ "$status" -ne 0 ]; then
  echo "static_objects_test: such state belongs in an object; see $allowed_file" >&2
fi
exit "$status"
