# Bash completion for quadrillette-cli: its options, the values they take and the pictures it reads.
# Installed as share/bash-completion/completions/quadrillette-cli, loaded on first use.

_quadrillette_cli() {
    local cur prev words cword
    _init_completion -n = || return

    # A value written after "=" is completed as if it were the next word.
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi

    # The program being completed says what it takes, so the completion never lags behind it: first
    # "pictures" and the extensions it reads, then one line per option: its kind (flag, text,
    # words, file or folder), its names joined by "," and the words or the files' extension offered.
    local program=${words[0]} described
    __expand_tilde_by_ref program
    described=$("$program" --completion 2>/dev/null) || described=$(quadrillette-cli --completion 2>/dev/null)

    local kind names offered options=() named pictures='' taking='' offer='' ext letter i
    while read -r kind names offered; do
        if [[ $kind == pictures ]]; then
            # The program reads the extensions in any case: each letter matches both of its cases.
            for ext in $names $offered; do
                pictures+=${pictures:+|}
                for ((i = 0; i < ${#ext}; i++)); do
                    letter=${ext:i:1}
                    pictures+="[${letter,}${letter^}]"
                done
            done
        elif [[ $kind ]]; then
            IFS=, read -ra named <<<"$names"
            options+=("${named[@]}")
            if [[ ,$names, == *,"$prev",* ]]; then
                taking=$kind
                offer=$offered
            fi
        fi
    done <<<"$described"

    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir ${pictures:+"@($pictures)"}
            return
        fi
    done

    case $taking in
        words)
            COMPREPLY=($(compgen -W "$offer" -- "$cur"))
            return
            ;;
        file)
            _filedir ${offer:+"$offer"}
            return
            ;;
        folder)
            _filedir -d
            return
            ;;
        text)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options[*]}" -- "$cur"))
        return
    fi
    _filedir ${pictures:+"@($pictures)"}
} &&
    complete -F _quadrillette_cli quadrillette-cli
