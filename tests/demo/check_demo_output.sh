#!/bin/bash
# Runs the demo's controller script with --verbose, as scripts/demo
# --verbose does, and checks what it shows besides passing every step: the
# partitions as a table with headings, the NVX0 partition's content before
# and after, the steps of the lookup, statuses by name, and the debug log
# lines of a call right under its check.
#   check_demo_output.sh CONTROLLER_SCRIPT PROTOCOL_LIBRARY APPLICATION [ARGUMENT...]
set -u
controller=$1
shift
output=$("$controller" --verbose "$@" 2>&1)
status=$?
failures=0
# Log lines carry their source line; compare them without it.
output_without_lines=$(sed -E 's/\.cpp\.[0-9]+\./.cpp.#./g' <<<"$output")

# shows TEXT...: the lines, one after the other, appear in the output (a
# log line's source line written as "#").
shows() {
    local text
    text=$(printf '%s\n' "$@")
    if [[ $output_without_lines != *"$text"* ]]; then
        echo "FAILED: the demo does not show:"
        printf '%s\n' "$text" | sed 's/^/  | /'
        failures=$((failures + 1))
    fi
}

if [[ $status -ne 0 ]]; then
    echo "FAILED: the demo ended with $status"
    failures=$((failures + 1))
fi
shows "    LABEL    BITMAP  BIT  SIZE (32K)  SIZE (BYTES)  ATTRIBUTE" \
    "    NVX025   0       15   2048            67108864  1"
shows "  /mmc1/nvx025, the content of the NVX0 partition NVX025 (step 4 writes example.txt):" \
    "    (empty)"
shows "   a. GUID: the Counter protocol is {0x6c0a7e5b, 0x2f1d, 0x4c3e, 0x9a, 0x41, 0x5d, 0x2b, 0x7c, 0x10, 0x83, 0xe4}"
shows "   ok     b. map section: [/usr/lib/protocols/libcounter_protocol.so] carries the GUID" \
    "      with INIT = CounterInit, CLEAN = CounterClean, REFRESH = -, CMD = CounterCommand" \
    "   ok     c. library: none is loaded before the lookup"
shows "   ok     c. library: the registry loaded /usr/lib/protocols/libcounter_protocol.so with INIT, CLEAN and CMD, no REFRESH" \
    "   ok     d. INIT: CounterInit registered the instance; it counts one reference: ours"
shows "   ok     sendCommandByGuid(command 99): 0x80000003 EFI_UNSUPPORTED, the command's own answer"
shows "   ok     novra_fopen_1(NVX025, example.txt, \"w\"): 0x00000000 EFI_SUCCESS" \
    "          log | partition_roots.cpp.#.getNOVRAPartitionRoot: getNOVRAPartitionRoot: Entering NVX025 SUCCESS"
if [[ $output != *"          log | "*"GetCompAccess: Entering GetCompAccess - partitionLabel = nvx025"* ]]; then
    echo "FAILED: the grant's debug log lines are not shown"
    failures=$((failures + 1))
fi
shows "Afterwards /mmc1/nvx025 holds:" "    example.txt       35 bytes"

if ((failures != 0)); then
    echo "The demo's output:"
    printf '%s\n' "$output"
    exit 1
fi
echo "The demo passes every step and shows its tables, steps, statuses and log lines."
