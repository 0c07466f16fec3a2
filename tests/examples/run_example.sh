#!/bin/bash
# Runs one example program inside the sandbox and compares what it prints
# with the output its folder shows; it must also exit 0.
#   run_example.sh EXPECTED_OUTPUT [--map MAP_FILE] -- COMMAND [ARG...]
# --map installs MAP_FILE as the sandbox's /etc/uefi_guid_map first.
set -euo pipefail
expected=$1
shift
if [[ ${1:-} == --map ]]; then
  install -m 0644 "$2" /etc/uefi_guid_map
  shift 2
fi
[[ ${1:-} == -- ]] && shift

output=$(mktemp /tmp/example-output.XXXXXX)
QUORDLOG_FILE=$(mktemp /tmp/debug-log.XXXXXX)
export QUORDLOG_FILE
status=0
"$@" >"$output" || status=$?
if ! diff -u "$expected" "$output"; then
  echo "the example's output differs from $expected (- expected, + printed)"
  status=1
elif [[ $status -ne 0 ]]; then
  echo "the example printed what was expected but exited with $status"
fi
if [[ $status -ne 0 ]]; then
  echo "The platform debug log of the run:"
  cat "$QUORDLOG_FILE"
fi
exit "$status"
