# bash completion for tamblirox-inspect: options, commands, files for map,
# result names for explain, a fresh GUID (from uuidgen) for guid. Plain
# bash: it needs nothing of the bash-completion package.

_tamblirox_inspect() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if [[ $prev == --timeout ]]; then
        return 0 # milliseconds: nothing to offer
    fi

    # The command and the number of its arguments before the current word.
    # After --help or --version the command does nothing else.
    local command= arguments=0 i word options_end=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $options_end && $word =~ ^(-h|--help|--version)$ ]]; then
            return 0
        elif [[ -z $options_end && $word == --timeout ]]; then
            ((i++))
        elif [[ -z $options_end && $word == -- ]]; then
            options_end=1
        elif [[ -n $options_end || $word != -* || $word =~ ^-[0-9] ]]; then
            if [[ -z $command ]]; then
                command=$word
            else
                ((arguments++))
            fi
        fi
    done

    if [[ -z $options_end && $cur == -* && ! $cur =~ ^-[0-9] ]]; then
        COMPREPLY=($(compgen -W '--json --timeout --version --help -h' -- "$cur"))
        return 0
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'grants map partitions explain guid' -- "$cur"))
        return 0
    fi
    ((arguments == 0)) || return 0
    case $command in
        map)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            ;;
        explain)
            COMPREPLY=($(compgen -W 'EFI_SUCCESS EFI_INVALID_PARAMETER EFI_UNSUPPORTED
                EFI_DEVICE_ERROR EFI_OUT_OF_RESOURCES EFI_NOT_FOUND EFI_ACCESS_DENIED
                EFI_ABORTED null' -- "$cur"))
            ;;
        guid)
            if [[ -z $cur ]] && command -v uuidgen >/dev/null 2>&1; then
                COMPREPLY=("$(uuidgen)")
            fi
            ;;
    esac
    return 0
}

complete -F _tamblirox_inspect tamblirox-inspect
