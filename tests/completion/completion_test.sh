#!/usr/bin/env bash
# Drives the bash completion of quillmar in a real bash: sources the completion file, finds the
# function through `complete -p quillmar`, and for each command line of the table sets
# COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT, calls the function and compares COMPREPLY.
#
# Usage: completion_test.sh COMPLETION_FILE plain|bash-completion
#   plain            the completion file alone (its own folder completion)
#   bash-completion  with the bash-completion package loaded first (its _filedir); skipped
#                    with status 77 when that package is not installed
set -uo pipefail

completion_file=$1
mode=$2
framework=/usr/share/bash-completion/bash_completion

if [ "$mode" = bash-completion ]; then
  if [ ! -r "$framework" ]; then
    echo "SKIP: $framework not found (the bash-completion package is not installed)"
    exit 77
  fi
  # bash_completion reads unset variables and returns non-zero on purpose here and there.
  set +u
  # shellcheck disable=SC1090
  source "$framework"
  set -u
fi
# shellcheck disable=SC1090
source "$completion_file" || { echo "FAIL: cannot source $completion_file"; exit 1; }

spec=$(complete -p quillmar 2>/dev/null) || { echo "FAIL: no completion registered for quillmar"; exit 1; }
function_name=$(sed -n 's/.*-F \([^ ]*\).*/\1/p' <<<"$spec")
if [ -z "$function_name" ] || ! declare -F "$function_name" >/dev/null; then
  echo "FAIL: 'complete -p quillmar' names no function: $spec"
  exit 1
fi

# Folders for the dir cases; the test works inside its own temporary folder.
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/alpha/inner" "$fixture/alps" "$fixture/beta" "$fixture/my folder" "$fixture/.hidden"
: >"$fixture/alpha.txt"
: >"$fixture/bravo.txt"
cd "$fixture" || exit 1

failures=0
cases=0

# check LINE EXPECTED: completes at the end of LINE (a trailing blank starts an empty word);
# EXPECTED is the offered words, in any order, separated by commas (empty: nothing offered).
check() {
  local line=$1 expected=$2
  local -a words
  read -ra words <<<"$line"
  [[ $line == *' ' ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  local cur=${words[COMP_CWORD]} prev=${words[COMP_CWORD - 1]}
  "$function_name" quillmar "$cur" "$prev"
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd, -)
  want=$(tr ',' '\n' <<<"$expected" | sed '/^$/d' | LC_ALL=C sort | paste -sd, -)
  cases=$((cases + 1))
  if [ "$got" != "$want" ]; then
    echo "FAIL [$mode] '$line': offered '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

#     command line                                       offered
check 'quillmar '                                        'find,replace,undo,--help,--version'
check 'quillmar u'                                       'undo'
check 'quillmar undo '                                   ''
check 'quillmar UNDO d'                                  ''
check 'quillmar f'                                       'find'
check 'quillmar re'                                      'replace'
check 'quillmar --'                                      '--help,--version'
check 'quillmar find '                                   'dir,mask,ss,sub,sen,r'
check 'quillmar FIND '                                   'dir,mask,ss,sub,sen,r'
check 'quillmar replace '                                'dir,mask,ss,sr,sub,sen,r'
check 'quillmar replace s'                               'ss,sr,sub,sen'
check 'quillmar find dir x ss foo '                      'mask,sub,sen,r'
check 'quillmar find DIR x Sub 0 '                       'mask,ss,sen,r'
check 'quillmar replace ss a sr b '                      'dir,mask,sub,sen,r'
check 'quillmar find dir a mask m ss s sub 1 sen 1 r 0 ' ''
check 'quillmar find ss dir '                            'dir,mask,sub,sen,r'
check 'quillmar find foo '                               'dir,mask,ss,sub,sen,r'
check 'quillmar find foo dir '                           '.hidden,alpha,alps,beta,my folder'
check 'quillmar search '                                 ''
check 'quillmar --help '                                 ''
check 'quillmar find sub '                               '0,1'
check 'quillmar find sen 1 r '                           '0,1'
check 'quillmar replace r 0 sen '                        '0,1'
check 'quillmar find sub 1'                              '1'
check 'quillmar find mask '                              ''
check 'quillmar replace ss '                             ''
check 'quillmar replace sr '                             ''
check 'quillmar find dir '                               '.hidden,alpha,alps,beta,my folder'
check 'quillmar find dir al'                             'alpha,alps'
check 'quillmar find dir alpha/'                         'alpha/inner'
check 'quillmar find dir my'                             'my folder'
check 'quillmar find dir .h'                             '.hidden'
check 'quillmar find dir bravo'                          ''
check 'quillmar find ss x dir b'                         'beta'
# Verbs and keys in any case, as the tool reads them.
check 'quillmar F'                                       'Find'
check 'quillmar REP'                                     'REPLACE'
check 'quillmar --HE'                                    '--HELP'
check 'quillmar find DI'                                 'DIR'
check 'quillmar find Ma'                                 'Mask'
check 'quillmar Replace S'                               'Ss,Sr,Sub,Sen'
check 'quillmar replace SE'                              'SEN'
check 'quillmar replace sS'                              'sS'

echo "$cases cases, $failures failed [$mode]"
[ "$failures" -eq 0 ]
