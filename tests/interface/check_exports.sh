#!/bin/bash
# Checks the built library's outside: its dynamic symbols are exactly those
# of the version script, its soname is libtamblirox.so.1, and it links the
# controller's platform libraries by soname.
set -euo pipefail
readelf=$1 nm=$2 library=$3 map=$4

expected=$(sed -e 's|/\*.*\*/||g' "$map" | sed -n '/global:/,/local:/p' |
  grep -v -e 'global:' -e 'local:' | tr ';' '\n' | tr -d ' \t' | grep -v '^$' | sort)
actual=$("$nm" -D --defined-only "$library" | awk '{print $3}' | sort)
if [[ $expected != "$actual" ]]; then
  echo "exported symbols differ from the version script (< listed, > exported):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

soname=$("$readelf" -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [[ $soname != libtamblirox.so.1 ]]; then
  echo "SONAME is '$soname', not libtamblirox.so.1"
  exit 1
fi

needed=$("$readelf" -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for platform in libqwil.so.1 libquordlog.so.1; do
  if ! grep -qx "$platform" <<<"$needed"; then
    echo "the library does not link $platform by soname"
    exit 1
  fi
done
echo "exports and soname as expected, platform libraries linked by soname"
