#!/usr/bin/env bash
# Checks a stripped device file against its symbols file: the same GNU build ID, nothing but
# the loader's part left in the stripped file, each exported function's address in the stripped
# file named by the symbols file with a source line, and no build machine folder in either.
# Usage: check_symbols.sh READELF NM ADDR2LINE STRIPPED SYMBOLS SOURCE_DIR BUILD_DIR
set -u
readelf=$1 nm=$2 addr2line=$3 stripped=$4 symbols=$5 source_dir=$6 build_dir=$7
status=0
fail() { echo "FAIL: $*"; status=1; }
for f in "$stripped" "$symbols"; do
  [ -f "$f" ] || { echo "FAIL: no file at $f"; exit 1; }
done

build_id() { "$readelf" -n "$1" | sed -n 's/^ *Build ID: *//p'; }
id=$(build_id "$stripped")
[ -n "$id" ] || fail "$stripped has no GNU build ID"
[ "$id" = "$(build_id "$symbols")" ] ||
  fail "build IDs differ: $id in $stripped, $(build_id "$symbols") in $symbols"
echo "build ID $id in both files"

sections=$("$readelf" -SW "$stripped")
extra=$(echo "$sections" | grep -oE '\.(symtab|strtab|debug_[a-z_]+)' | sort -u)
[ -z "$extra" ] || fail "$stripped is not stripped: $(echo $extra)"

exports=$("$nm" -D --defined-only "$stripped" | awk '$2 == "T" {print $1, $3}')
[ -n "$exports" ] || fail "no exported function in $stripped"
while read -r address name; do
  answer=$("$addr2line" -f -e "$symbols" "0x$address")
  function=$(echo "$answer" | sed -n 1p) line=$(echo "$answer" | sed -n 2p)
  echo "0x$address: $function at $line"
  [ "$function" = "$name" ] || fail "0x$address is $name in $stripped, $function in $symbols"
  [[ $line =~ ^[^/?].*:[0-9]+$ ]] ||
    fail "no source line relative to the source tree for 0x$address: $line"
done <<<"$exports"

for f in "$stripped" "$symbols"; do
  for dir in "$source_dir" "$build_dir"; do
    count=$(grep -c -a -F "$dir" "$f")
    [ "$count" = 0 ] || fail "$f holds the build machine's $dir ($count lines)"
  done
done

[ $status = 0 ] && echo "symbols of $stripped: OK"
exit $status
