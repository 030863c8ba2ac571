#!/usr/bin/env bash
# Checks the console side of the Windows platform layer under Wine, through a real process
# (tests/windows/console_driver.cpp, built for Windows): how the command line is split into
# words, what reaches a pipe, keys and the end of input from a pipe, a file and NUL, missing
# standard handles, Ctrl-C, and keys typed on a console (through a pseudo-terminal, where Wine
# gives the program a console).
#   bash tests/windows/console_check.sh path/to/console_driver.exe
# Uses $WINEPREFIX when set (a fresh one otherwise) and $QUILLMAR_WINE (default
# /usr/lib/wine/wine64). Prints one line per check; exits 1 when any failed. Without Wine it
# says SKIPPED and exits 0; without `script` the console checks say SKIPPED.
set -uo pipefail
driver=${1:?usage: console_check.sh path/to/console_driver.exe}
driver=$(realpath "$driver")
wine=${QUILLMAR_WINE:-/usr/lib/wine/wine64}
if [ ! -x "$wine" ]; then
  echo "SKIPPED: $wine not found, so the console checks did not run (install wine64)"
  exit 0
fi
work=$(mktemp -d)
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/prefix
  own_prefix=1
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  if [ "$own_prefix" = 1 ]; then
    WINEPREFIX="$WINEPREFIX" "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
# check NAME EXPECTED ACTUAL
check() {
  if [ "$2" == "$3" ]; then
    echo "ok - $1"
  else
    echo "FAIL - $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    failed=1
  fi
}
run() {
  "$wine" "$driver" "$@"
}

# Words given by a Linux program reach the tool whole, whatever they hold.
# shellcheck disable=SC1003  # the backslashes are Windows paths, not escapes
check "words from Wine's command line" \
  "$(printf '%s\n' '[a]' '[b c]' '[d"e]' '[]' '[é漢😀]' '[tail\]' '[\\server\x]')" \
  "$(run words a "b c" 'd"e' '' 'é漢😀' 'tail\' '\\server\x' </dev/null | tr -d '\r')"

# A raw Windows command line, split by Windows' rules.
spawn_case() {
  check "raw command line: $1" "$2" "$(run spawn_words "$1" </dev/null | tr -d '\r')"
}
spawn_case 'a"b c"d' '[ab cd]'
spawn_case '"a\"b"' '[a"b]'
spawn_case 'a\\\"b' '[a\"b]'
spawn_case 'a\\b  "c d\\" e' "$(printf '%s\n' '[a\\b]' '[c d\]' '[e]')"
spawn_case '  lead   trail  ' "$(printf '%s\n' '[lead]' '[trail]')"
spawn_case '"unclosed q' '[unclosed q]'
spawn_case '"é 漢" 😀 ""' "$(printf '%s\n' '[é 漢]' '[😀]' '[]')"

# A pipe receives the UTF-8 bytes as they are, with no line-end translation.
check "UTF-8 bytes to a pipe" "68 c3 a9 20 e6 bc a2 20 f0 9f 98 80 20 ed b0 80 0a" \
  "$(run write </dev/null 2>/dev/null | od -An -tx1 | xargs)"
check "standard error to a pipe" "err" "$(run write </dev/null 2>&1 >/dev/null)"
status=$(run write </dev/null >/dev/null 2>&1; echo $?)
check "a write to a file succeeds" 0 "$status"

# A reader that goes away makes the next write fail with EPIPE.
flood_error=$( { run flood </dev/null 2>&3 | head -n 1 >/dev/null; } 3>&1 )
check "a closed pipe is EPIPE" "write error 32" "$(printf '%s' "$flood_error" | tr -d '\r')"

# Standard input that is no console gives one byte per key, then the end of input.
check "keys from a pipe" "$(printf '%s\n' 'not terminal' 'key 121 stop 0' 'key 10 stop 0' 'key -1 stop 0')" \
  "$(echo y | run keys 5 | tr -d '\r')"
printf 'Q' >"$work/input"
check "keys from a file" "$(printf '%s\n' 'not terminal' 'key 81 stop 0' 'key -1 stop 0')" \
  "$(run keys 5 <"$work/input" | tr -d '\r')"
check "keys from NUL" "$(printf '%s\n' 'not terminal' 'key -1 stop 0')" \
  "$(run keys 5 </dev/null | tr -d '\r')"

# Missing standard handles get the NUL device (a character device, type 2).
# shellcheck disable=SC1003  # the backslashes are Windows paths, not escapes
run spawn_missing 'Z:'"$(printf '%s' "$work/handles" | tr / '\\')" </dev/null >/dev/null 2>&1
check "missing standard handles become NUL" \
  "$(printf '%s\n' 'type 2 error 0' 'type 2 error 0' 'type 2 error 0')" \
  "$(tr -d '\r' <"$work/handles" 2>/dev/null)"

# Wine turns SIGINT into the console's Ctrl-C: the stop is seen, and the status is
# STATUS_CONTROL_C_EXIT (of which Wine passes on the low byte, 0x3A).
mkfifo "$work/stop_out"
# Started directly, not through a function, so that $! is the program itself.
"$wine" "$driver" wait_stop </dev/null >"$work/stop_out" &
stopped=$!
exec 4<"$work/stop_out"
read -r first <&4
if [ "$(printf '%s' "$first" | tr -d '\r')" = waiting ]; then
  kill -INT "$stopped"
fi
read -r second <&4
exec 4<&-
wait "$stopped"
stop_status=$?
check "Ctrl-C is a stop" "outcome 3 stop 2" "$(printf '%s' "$second" | tr -d '\r')"
check "a stop ends with STATUS_CONTROL_C_EXIT" 58 "$stop_status"

# Keys typed on a console: a pseudo-terminal gives the program one under Wine.
if ! command -v script >/dev/null 2>&1; then
  echo "SKIPPED: console keys (no \`script\` to give the program a pseudo-terminal)"
else
  # Waits, without a time limit, for a line to be on the screen or the program to be gone.
  wait_for_screen() {
    until grep -q "$1" "$work/screen" || ! kill -0 "$console" 2>/dev/null; do sleep 0.2; done
  }
  # One try: the program on a pseudo-terminal, and keys typed to it. Returns 1 when the
  # program ended before it said it had a console, which is Wine failing to start it there.
  type_keys() {
    rm -f "$work/typed"
    mkfifo "$work/typed"
    : >"$work/screen"
    script -qfec "$wine $driver keys 9" /dev/null <"$work/typed" >"$work/screen" 2>&1 &
    console=$!
    exec 5>"$work/typed"
    wait_for_screen 'terminal'
    if ! grep -q 'terminal' "$work/screen"; then
      exec 5>&-
      wait "$console"
      return 1
    fi
    # A letter, an arrow (several bytes on the terminal, one key on the console), a letter
    # beyond ASCII; then Ctrl-C while a key is awaited. A program that has ended makes a write
    # fail, and the check below then shows what the screen holds.
    printf 'y\033[A\303\251' >&5 2>/dev/null
    wait_for_screen 'key 233 '
    printf '\003' >&5 2>/dev/null
    wait "$console"
    exec 5>&-
    return 0
  }
  # A write to a program that has ended must fail a check, not end this script.
  trap '' PIPE
  if ! type_keys; then
    echo "note: Wine ended the program on a pseudo-terminal before it started; tried again. It showed:"
    sed 's/^/    /' "$work/screen"
    type_keys || true
  fi
  trap - PIPE
  check "keys on a console" \
    "$(printf '%s\n' terminal 'key 121 stop 0' 'key 27 stop 0' 'key 233 stop 0' 'key -1 stop 2')" \
    "$(tr -d '\r' <"$work/screen" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | grep -E '^(terminal|key )')"
fi

# shellcheck disable=SC1003  # the backslashes are Windows paths, not escapes
check "root folder and a name in it" "$(printf '%s\n' 'Z:\' 'Z:\name')" \
  "$(cd / && run root </dev/null | tr -d '\r')"

if [ "$failed" != 0 ]; then
  echo "console checks under Wine failed" >&2
  exit 1
fi
echo "== console checks under Wine passed"
