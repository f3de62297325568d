# Bash completion for quadrillette-cli: its options, the values they take and the pictures it reads.
# Installed as share/bash-completion/completions/quadrillette-cli, loaded on first use.

_quadrillette_cli() {
    local cur prev words cword
    _init_completion -n = || return

    local options='--grid --tile-size --overlap --skip-uniform --lossless --format --quality --compression --prefix --numbering --digits
        --output-dir --jobs --no-auto-orient --keep-metadata --manifest --dry-run --json --quiet --help --version
        -g -f -p -n -o -j -q -h'
    # The formats are those the installed program registers, as its usage line lists them.
    local formats
    formats=$("${words[0]}" --help 2>/dev/null | sed -n 's/.*\[-f \([a-z0-9|]*\)\].*/\1/p' | tr '|' ' ')
    [[ $formats ]] || formats='bmp jpg gif png webp'
    local pictures='@(bmp|dib|jpg|jpeg|jpe|jfif|gif|png|ico|BMP|DIB|JPG|JPEG|JPE|JFIF|GIF|PNG|ICO)'

    # A value written after "=" is completed as if it were the next word.
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi

    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir "$pictures"
            return
        fi
    done

    case $prev in
        --format | -f)
            COMPREPLY=($(compgen -W "$formats" -- "$cur"))
            return
            ;;
        --numbering | -n)
            COMPREPLY=($(compgen -W 'linear xy' -- "$cur"))
            return
            ;;
        --digits)
            COMPREPLY=($(compgen -W 'auto 1 2 3 4' -- "$cur"))
            return
            ;;
        --compression)
            COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 7 8 9' -- "$cur"))
            return
            ;;
        --manifest)
            _filedir json
            return
            ;;
        --output-dir | -o)
            _filedir -d
            return
            ;;
        --grid | -g | --tile-size | --overlap | --quality | --prefix | -p | --jobs | -j)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir "$pictures"
} &&
    complete -F _quadrillette_cli quadrillette-cli
