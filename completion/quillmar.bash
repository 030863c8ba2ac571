# bash completion for quillmar                                     -*- shell-script -*-
#
# First word: the verbs and --help, --version. After find or replace: the keys not yet given
# (sr only after replace, where it does something), 0 or 1 after a flag key, folders after dir.
# After undo, which takes no keys: nothing.
# Verbs and keys complete in any case, as the tool reads them: what was typed keeps its case,
# and a word begun with two capitals or more is completed in capitals.
# The words before the cursor are read as the tool reads them: a known key takes the next word
# as its value, whatever it is, and an unknown word is skipped alone.

_quillmar() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local cword=$COMP_CWORD
    COMPREPLY=()

    if ((cword == 1)); then
        _quillmar_offer find replace undo --help --version
        return 0
    fi

    local verb=${COMP_WORDS[1],,}
    local offered
    case $verb in
        find) offered='dir mask ss sub sen r' ;;
        replace) offered='dir mask ss sr sub sen r' ;;
        *) return 0 ;;  # undo, or no verb: nothing to offer
    esac

    local -A given=()
    local i=2 word
    while ((i < cword)); do
        word=${COMP_WORDS[i],,}
        case $word in
            dir | mask | ss | sr | sub | sen | r)
                if ((i + 1 == cword)); then
                    _quillmar_value "$word"
                    return 0
                fi
                given[$word]=1
                ((i += 2))
                ;;
            *) ((i += 1)) ;;
        esac
    done

    local key candidates=()
    for key in $offered; do
        [[ -n ${given[$key]-} ]] || candidates+=("$key")
    done
    _quillmar_offer "${candidates[@]}"
    return 0
}

# Offers the words (written in lower case) that begin with the word under the cursor, `cur`
# from _quillmar, compared without regard to case.
_quillmar_offer() {
    local lower=${cur,,} capitals=0 word
    [[ ${#cur} -ge 2 && $cur != "$lower" && $cur == "${cur^^}" ]] && capitals=1
    COMPREPLY=()
    for word in "$@"; do
        [[ $word == "$lower"* ]] || continue
        ((capitals)) && word=${word^^}
        COMPREPLY+=("$cur${word:${#cur}}")
    done
}

# The value of one key; `cur` is the word under the cursor, from _quillmar.
_quillmar_value() {
    case $1 in
        sub | sen | r)
            mapfile -t COMPREPLY < <(compgen -W '0 1' -- "$cur")
            ;;
        dir)
            if declare -F _filedir >/dev/null; then
                _filedir -d  # bash-completion's, which also handles quoted names
            else
                # compopt fails when no completion is running (a test calling the function).
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            fi
            ;;
        *) ;;  # mask, ss and sr are free text
    esac
}

complete -F _quillmar quillmar
