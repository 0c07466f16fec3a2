#!/bin/bash
# Sets the sandbox up as a controller would be and runs the example
# application in it: the GUID map file, the Counter protocol's library at
# the path the map file gives, the NVX0 partition's directory under /mmc1
# and the storage service stand-in's partition list. Runs only inside
# build/<dir>/run-in-sandbox, whose private /mmc1 it checks for. With
# --verbose the application shows under each check the lines it added to
# the platform debug log and the standard error stream; without it, the log
# is shown only when a check failed.
#   controller.sh [--verbose] PROTOCOL_LIBRARY APPLICATION [ARGUMENT...]
# APPLICATION may be preceded by an emulator (qemu-arm -L SYSROOT).
set -euo pipefail
verbose=
if [[ ${1:-} == --verbose ]]; then
  verbose=1
  shift
fi
if [[ $# -lt 2 ]]; then
  echo "usage: controller.sh [--verbose] PROTOCOL_LIBRARY APPLICATION [ARGUMENT...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
library=$1
shift

if ! awk '$5 == "/mmc1" && / - tmpfs tbx-mmc1 / {inside = 1} END {exit !inside}' \
  /proc/self/mountinfo; then
  echo "controller.sh: not inside run-in-sandbox; it would change this machine's /etc and /mmc1" >&2
  exit 2
fi

map=/etc/uefi_guid_map
sample=$here/../protocols/uefi_guid_map.sample
section=$(sed -n 's/^\[\(\/[^]]*\)\][[:space:]]*$/\1/p' "$sample" | head -n 1)
install -D -m 0644 "$sample" "$map"
install -D -m 0755 "$library" "$section"
mkdir -p /mmc1/nvx025
export QWIL_SIM_PARTITIONS=$here/partitions.txt
QUORDLOG_FILE=$(mktemp /tmp/debug-log.XXXXXX)
export QUORDLOG_FILE

# The entries of a directory, one per line with its size, or "(empty)".
show_directory() {
  local entries
  entries=$(find "$1" -mindepth 1 -maxdepth 1 -printf '    %-16f  %s bytes\n' | sort)
  echo "${entries:-    (empty)}"
}

echo "The controller in this sandbox:"
echo "  $map, the GUID map file:"
sed 's/^/    | /' "$map"
echo "  $section, the Counter protocol's library"
echo "  the storage service's partitions ($QWIL_SIM_PARTITIONS):"
awk 'BEGIN { printf "    %-7s  %-6s  %-3s  %-10s  %12s  %s\n", "LABEL", "BITMAP", "BIT",
               "SIZE (32K)", "SIZE (BYTES)", "ATTRIBUTE" }
     !/^#/ && NF == 5 { printf "    %-7s  %-6s  %-3s  %-10s  %12d  %s\n", $3, $1, $2, $4,
                              $4 * 32768, $5 }' "$QWIL_SIM_PARTITIONS"
echo "  /mmc1/nvx025, the content of the NVX0 partition NVX025 (step 4 writes example.txt):"
show_directory /mmc1/nvx025

status=0
if [[ -n $verbose ]]; then
  # The registry writes to the standard error stream: into the same file,
  # in order, so that the application shows it under the check it belongs to.
  EXAMPLE_APP_LOG=$QUORDLOG_FILE "$@" 2>>"$QUORDLOG_FILE" || status=$?
else
  "$@" || status=$?
fi
echo
echo "Afterwards /mmc1/nvx025 holds:"
show_directory /mmc1/nvx025
if [[ $status -ne 0 && -z $verbose ]]; then
  echo
  echo "The platform debug log of the run:"
  cat "$QUORDLOG_FILE"
fi
exit "$status"
