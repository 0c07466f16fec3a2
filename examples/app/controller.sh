#!/bin/bash
# Sets the sandbox up as a controller would be and runs the example
# application in it: the GUID map file, the Counter protocol's library at
# the path the map file gives, the NVX0 partition's directory under /mmc1
# and the storage service stand-in's partition list. Runs only inside
# build/<dir>/run-in-sandbox, whose private /mmc1 it checks for.
#   controller.sh PROTOCOL_LIBRARY APPLICATION [ARGUMENT...]
# APPLICATION may be preceded by an emulator (qemu-arm -L SYSROOT).
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: controller.sh PROTOCOL_LIBRARY APPLICATION [ARGUMENT...]" >&2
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

echo "The controller in this sandbox:"
echo "  $map, the GUID map file:"
sed 's/^/    | /' "$map"
echo "  $section, the Counter protocol's library"
echo "  the storage service's partitions (bitmap, bit, label, size in 32 KiB, attribute):"
grep -v '^#' "$QWIL_SIM_PARTITIONS" | sed 's/^/    /'
echo "  /mmc1/nvx025, the content of the NVX0 partition NVX025"

status=0
"$@" || status=$?
if [[ $status -ne 0 ]]; then
  echo
  echo "The platform debug log of the run:"
  cat "$QUORDLOG_FILE"
fi
exit "$status"
