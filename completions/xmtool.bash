# Bash completion for xmtool: its commands, each command's options, the values of the options that take
# one of a few words, and XM modules (or any file for the outputs). Works with or without the
# bash-completion package; installed as share/bash-completion/completions/xmtool.

_xmtool_options() {
    case $1 in
        play) echo "--device --stereo --loop --interpolation --separation --tempo --pitch --help" ;;
        render)
            echo "-o --output --seconds --raw --format --rate --mono --stems --all-subsongs --stereo --timeline" \
                "--jobs --subsong --start --repeat --gain --fade-out --mute --solo --interpolation --separation" \
                "--tempo --pitch --help"
            ;;
        info) echo "--json --rows --subsong --help" ;;
        patterns) echo "--order --pattern --json --help" ;;
        samples) echo "-o --output --help" ;;
    esac
}

_xmtool() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command: the first word after the program's name that is not an option.
    local command= index options_ended=
    for ((index = 1; index < COMP_CWORD; index++)); do
        case ${COMP_WORDS[index]} in
            -*) ;;
            *)
                command=${COMP_WORDS[index]}
                break
                ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "play render info patterns samples --help --version" -- "$cur"))
        return 0
    fi
    for ((index++; index < COMP_CWORD; index++)); do
        [[ ${COMP_WORDS[index]} == -- ]] && options_ended=1
    done

    if [[ -z $options_ended ]]; then
        case $prev in
            --device)
                COMPREPLY=($(compgen -W "default system null" -- "$cur"))
                return 0
                ;;
            --stereo)
                COMPREPLY=($(compgen -W "normal reversed" -- "$cur"))
                return 0
                ;;
            --format)
                COMPREPLY=($(compgen -W "wav flac raw ogg opus mp3 s16 s24 f32" -- "$cur"))
                return 0
                ;;
            --interpolation)
                COMPREPLY=($(compgen -W "nearest linear cubic sinc" -- "$cur"))
                return 0
                ;;
            -o | --output | --timeline)
                compopt -o filenames 2>/dev/null || true  # bash 4 and later, inside completion
                COMPREPLY=($(compgen -f -- "$cur"))
                return 0
                ;;
            --seconds | --rate | --jobs | --subsong | --start | --repeat | --gain | --fade-out | --mute | --solo | \
                --order | --pattern | --separation | --tempo | --pitch)
                return 0  # a number or a list of the user's
                ;;
        esac
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$(_xmtool_options "$command")" -- "$cur"))
            return 0
        fi
    fi

    # Modules, and folders to find them in.
    compopt -o filenames 2>/dev/null || true  # bash 4 and later, inside completion
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.[xX][mM]' -- "$cur"))
    return 0
}

complete -F _xmtool xmtool
