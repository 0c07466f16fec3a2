#!/bin/bash
# Checks that a built library or program needs, at run time, only libraries
# the controller has: the C library (with libpthread, libdl and librt, which
# are libraries of their own before glibc 2.34), its loader, and those named
# on the command line (each a soname pattern, an extended regular expression).
#   check_needed.sh READELF FILE SONAME_PATTERN...
set -euo pipefail
readelf=$1 file=$2
shift 2

allowed='libc\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux[-a-z0-9_]*\.so\.[0-9]+'
for pattern in "$@"; do
  allowed+="|$pattern"
done
needed=$("$readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
if extra=$(grep -Ev "^($allowed)\$" <<<"$needed"); then
  echo "$file needs more than the controller has:"
  echo "$extra"
  exit 1
fi
echo "$file needs only:" $needed
