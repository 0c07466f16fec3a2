#!/bin/bash
# Installs the build into a scratch prefix and builds a small C program
# against it with pkg-config and with CMake's find_package, then runs both.
set -euo pipefail
cmake=$1 build=$2 consumer=$3 cc=$4

scratch=$(mktemp -d /tmp/install-check.XXXXXX)
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
"$cmake" --install "$build" --prefix "$prefix" --component platform >/dev/null
libdir=$(dirname "$(find "$prefix" -name libtamblirox.so.1 | head -n 1)")
for file in "$libdir/libtamblirox.so.1" "$libdir/libtamblirox.so" "$prefix/include/tamblirox.h" \
  "$libdir/pkgconfig/tamblirox.pc" "$libdir/cmake/tamblirox/tamblirox-config.cmake"; do
  [[ -e $file ]] || { echo "missing after install: $file"; exit 1; }
done

export LD_LIBRARY_PATH=$libdir
# shellcheck disable=SC2046
"$cc" -std=c99 -o "$scratch/with-pkg-config" "$consumer/main.c" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs tamblirox) -Wl,-rpath-link,"$libdir"
"$scratch/with-pkg-config" | grep -qx 'tamblirox consumer: ok'

"$cmake" -S "$consumer" -B "$scratch/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" >/dev/null
"$cmake" --build "$scratch/consumer-build" >/dev/null
"$scratch/consumer-build/consumer" | grep -qx 'tamblirox consumer: ok'
echo "installed package usable with pkg-config and find_package"
