#!/bin/bash
# Checks that a built library or program asks the dynamic loader only for
# what the controller has: symbols of the C library and the loader (all
# versioned GLIBC_*), weak symbols, the platform API (QWIL_* of
# libqwil.so.1, quorprintf of libquordlog.so.1), and what the given
# providers export (libtamblirox.so.1 for a program, say). Anything else,
# such as a symbol of the C++ runtime, would have to come from a library the
# controller does not have. Names every extra symbol.
# With --sanitized, for a build under a sanitizer: its runtime answers the
# C library's calls itself (unversioned), and those are accepted, but never
# a C++ symbol: the library's C++ runtime stays its own there too.
#   check_undefined.sh [--sanitized] NM FILE [PROVIDER...]
set -euo pipefail
sanitized=0
if [[ $1 == --sanitized ]]; then
  sanitized=1
  shift
fi
nm=$1 file=$2
shift 2

provided=$(for provider in "$@"; do "$nm" -D --defined-only "$provider" | awk '{print $3}'; done)
extra=$("$nm" -D --undefined-only "$file" | awk -v provided="$provided" -v sanitized=$sanitized '
  BEGIN { n = split(provided, names, "\n"); for (i = 1; i <= n; i++) known[names[i]] = 1 }
  sanitized && $2 !~ /^_Z/ && $2 !~ /@/ { next }            # answered by the sanitizer runtime
  $1 == "w" || $1 == "v" { next }                          # weak: may stay unresolved
  $2 ~ /@GLIBC_[0-9.]+$/ { next }                           # the C library and the loader
  $2 ~ /^QWIL_[A-Za-z_]+$/ || $2 == "quorprintf" { next }  # the platform API
  $2 in known { next }                                      # the providers
  { print $2 }')
if [[ -n $extra ]]; then
  echo "$file asks for symbols that neither the C library nor the platform has:"
  echo "$extra"
  exit 1
fi
echo "$file: undefined symbols only of the C library, the loader and the platform"
