#!/usr/bin/env bash
# Cross-builds quillmar.exe, the Windows unit tests and the test helpers with MinGW-w64 into
# build-windows/, checks that every program built imports no DLL beyond Windows' own, runs the
# unit tests and the console checks (tests/windows/console_check.sh) under Wine in a fresh
# prefix, then runs the end-to-end tests of the Linux test binary (build/, built first when
# missing) against quillmar.exe under Wine, and ends with one summary line. Run as root on
# Debian, the missing packages are installed first; as another user they are named and the
# script stops. Where Wine cannot be had, the build and the import check still run and the
# script ends with a SKIPPED line saying the tests did not run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
# The machine is shared: two compiler jobs at most unless told otherwise.
jobs=${QUILLMAR_JOBS:-2}
build="build-windows"
linux_build="build"
wine=${QUILLMAR_WINE:-/usr/lib/wine/wine64}

echo "== Windows: packages"
packages=(cmake make g++ libgtest-dev g++-mingw-w64-x86-64-posix wine64 googletest)
# shellcheck source=tests/debian_packages.sh
source tests/debian_packages.sh
ensure_debian_packages "${packages[@]}"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo "x86_64-w64-mingw32-g++-posix not found: install g++-mingw-w64-x86-64-posix" >&2
  exit 1
fi
have_wine=0
[ -x "$wine" ] && have_wine=1

echo "== Windows: cross-build into $build/"
configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
  -DQUILLMAR_TESTS=ON)
# With Wine, `ctest --test-dir build-windows` runs the unit tests under it too.
if [ "$have_wine" = 1 ]; then
  configure+=(-DCMAKE_CROSSCOMPILING_EMULATOR="$wine")
else
  configure+=(-UCMAKE_CROSSCOMPILING_EMULATOR)
fi
cmake --no-warn-unused-cli -S . -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

# Every import must be one of Windows' own DLLs: a MinGW runtime DLL (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll) would make the program fail to start on a machine
# without MinGW.
echo "== Windows: imported DLLs"
windows_dll='^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|user32|advapi32|shell32|ole32|oleaut32|shlwapi|ws2_32|bcrypt|userenv)\.dll$'
programs=("$build"/*.exe)
if [ ! -e "$build/quillmar.exe" ]; then
  echo "no quillmar.exe in $build/" >&2
  exit 1
fi
foreign=0
for program in "${programs[@]}"; do
  mapfile -t dlls < <(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "$program: ${dlls[*]}"
  if [ ${#dlls[@]} -eq 0 ]; then
    echo "$program: objdump listed no imported DLL; cannot check it" >&2
    foreign=1
  fi
  for dll in "${dlls[@]}"; do
    if ! printf '%s\n' "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$windows_dll"; then
      echo "$program imports $dll, which Windows does not provide" >&2
      foreign=1
    fi
  done
done
[ "$foreign" = 0 ] || exit 1

echo "== Windows: unit tests under Wine"
if [ "$have_wine" = 0 ]; then
  echo "SKIPPED: $wine not found, so the Windows unit and end-to-end tests did not run (install wine64)"
  exit 0
fi
prefix=$(mktemp -d /tmp/quillmar-wineprefix-XXXXXX)
wineserver=$(dirname "$wine")/wineserver
cleanup() {
  # The prefix's wine server outlives the programs (and was told to stay): stop it before the
  # prefix is removed.
  if [ -x "$wineserver" ]; then
    WINEPREFIX="$prefix" "$wineserver" -k >/dev/null 2>&1 || true
  fi
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and asking to download them would stall the run.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns the words of a Linux command line into UTF-16 by the locale's character set.
export LC_ALL=C.UTF-8
# One wine server stays for every program of the run, so that each start of quillmar.exe does
# not pay for a server of its own; then the prefix is made, once.
"$wineserver" -p
# Making a prefix has been seen to fail now and then on a busy machine (Wine could not load its
# own kernel32.dll in the new prefix): a second fresh prefix is tried before giving up.
for attempt in 1 2; do
  if "$wine" wineboot --init >"$prefix/wineboot.log" 2>&1; then
    break
  fi
  cat "$prefix/wineboot.log" >&2
  echo "wineboot could not make the Wine prefix $prefix (attempt $attempt of 2)" >&2
  [ "$attempt" = 1 ] || exit 1
  cleanup
  prefix=$(mktemp -d /tmp/quillmar-wineprefix-XXXXXX)
  export WINEPREFIX=$prefix
  "$wineserver" -p
done

log=$prefix/unit_tests.log
status=0
# The program writes Windows line ends; the log keeps the lines without them.
"$wine" "$build/quillmar_unit_tests.exe" --gtest_color=no 2>&1 | tr -d '\r' | tee "$log" || status=$?
# A crash inside Wine, or a run of no tests at all, must not read as a pass.
unit_passed=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\.$/\1/p' "$log")
if [ "$status" != 0 ] || [ -z "$unit_passed" ] || [ "$unit_passed" = 0 ] ||
  grep -q '^\[  FAILED  \]' "$log"; then
  echo "Windows unit tests under Wine failed (exit status $status)" >&2
  exit 1
fi

echo "== Windows: console checks under Wine"
# The console side through a real process, in the same prefix and with the same server.
console_status=0
bash tests/windows/console_check.sh "$build/console_driver.exe" || console_status=$?
if [ "$console_status" != 0 ]; then
  echo "Windows console checks under Wine failed (exit status $console_status)" >&2
  exit 1
fi

echo "== Windows: end-to-end tests against quillmar.exe under Wine"
# The Linux build of tests/run_all.sh: made when missing, brought up to date when present.
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=ON >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target quillmar_tests
# The suites of tests/e2e/; the Linux binary's unit tests test Linux code and are left out.
suites=$(sed -n 's/^TEST(\([A-Za-z0-9_]*\),.*/\1.*/p' tests/e2e/*.cpp | sort -u | paste -sd: -)
e2e_log=$prefix/e2e.log
status=0
QUILLMAR_TOOL="$wine $root/$build/quillmar.exe" "$linux_build/tests/quillmar_tests" \
  --gtest_color=no --gtest_filter="$suites" 2>&1 | tee "$e2e_log" || status=$?
e2e_passed=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\.$/\1/p' "$e2e_log")
e2e_skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9][0-9]*\) tests\{0,1\}, listed below:$/\1/p' "$e2e_log")
e2e_failed=$(sed -n 's/^ *\([0-9][0-9]*\) FAILED TESTS\{0,1\}$/\1/p' "$e2e_log")
if [ "$status" != 0 ] || [ -z "$e2e_passed" ] || [ "$e2e_passed" = 0 ] || [ -n "$e2e_failed" ]; then
  echo "Windows end-to-end tests under Wine failed (exit status $status, ${e2e_failed:-no} failed)" >&2
  exit 1
fi
echo "== Windows: $unit_passed unit tests and the console checks passed under Wine; end-to-end against quillmar.exe:" \
  "$e2e_passed passed, ${e2e_skipped:-0} skipped (each with its reason above) (${SECONDS}s in all)"
