#!/bin/bash
# The bash completion of tamblirox-inspect, sourced into this shell and run
# the way bash runs it (COMP_WORDS, COMP_CWORD), its COMPREPLY compared;
# the result names it offers are checked against the command itself.
#   completion_test.sh COMPLETION_SCRIPT COMMAND [WORD...]
set -u
source "$1"
shift
inspect=("$@")
failures=0

# completes EXPECTED WORD...: completing the last WORD after
# "tamblirox-inspect" and the words before it offers EXPECTED (the replies
# joined by spaces).
completes() {
    local expected=$1
    shift
    COMP_WORDS=(tamblirox-inspect "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tamblirox_inspect
    local got="${COMPREPLY[*]}"
    if [[ $got != "$expected" ]]; then
        echo "FAILED: completing \"$*\" offers \"$got\", not \"$expected\""
        failures=$((failures + 1))
    fi
}

[[ $(complete -p tamblirox-inspect) == "complete -F _tamblirox_inspect tamblirox-inspect" ]] ||
    { echo "FAILED: not registered for tamblirox-inspect"; failures=$((failures + 1)); }

completes "grants map partitions explain guid" ""
completes "grants guid" g
completes "explain" --json --timeout 50 e
completes "--json" --j
completes "--json --timeout --version --help -h" grants -
completes "-h" -h
completes "" --help ""
completes "" -h -
completes "" --json --version g
completes "" --timeout ""
completes "" grants ""
completes "EFI_NOT_FOUND" explain EFI_NOT
completes "null" explain n
completes "" explain -1 ""
completes "" explain -- -1 ""

COMP_WORDS=(tamblirox-inspect explain "")
COMP_CWORD=2
_tamblirox_inspect
for name in "${COMPREPLY[@]}"; do
    "${inspect[@]}" explain "$name" >/dev/null ||
        { echo "FAILED: explain offers $name, which the command does not explain"; failures=$((failures + 1)); }
done

cd "$(mktemp -d)" || exit 1
touch uefi_guid_map other
completes "uefi_guid_map" map u
completes "" map other ""

COMP_WORDS=(tamblirox-inspect guid "")
COMP_CWORD=2
_tamblirox_inspect
if command -v uuidgen >/dev/null; then
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} =~ ^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$ ]] ||
        { echo "FAILED: guid offers \"${COMPREPLY[*]}\", not one fresh GUID"; failures=$((failures + 1)); }
else
    [[ ${#COMPREPLY[@]} -eq 0 ]] ||
        { echo "FAILED: guid offers \"${COMPREPLY[*]}\" without uuidgen"; failures=$((failures + 1)); }
fi

((failures == 0)) && echo "bash completion: every case offers what it should"
exit $((failures != 0))
