#!/bin/bash
# Checks that a built library exports only symbols matching one pattern (an
# extended regular expression), so that it can supply nothing else to what
# is linked against it. Names every other exported symbol.
#   check_defined.sh NM FILE PATTERN
set -euo pipefail
nm=$1 file=$2 pattern=$3

if extra=$("$nm" -D --defined-only "$file" | awk '{print $3}' | grep -Ev "^($pattern)\$"); then
  echo "$file exports more than its API:"
  echo "$extra"
  exit 1
fi
echo "$file exports only its API"
