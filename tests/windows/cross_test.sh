#!/usr/bin/env bash
# Cross-builds the Windows targets with MinGW-w64 into build-windows/, checks that every program
# built imports no DLL beyond Windows' own, and runs the unit tests under Wine in a fresh prefix.
# Run as root on Debian, the missing packages are installed first; as another user they are named
# and the script stops. Where Wine cannot be had, the build and the import check still run and the
# script ends with a SKIPPED line saying the tests did not run.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QUILLMAR_JOBS:-$(nproc)}
build="build-windows"
wine=${QUILLMAR_WINE:-/usr/lib/wine/wine64}

echo "== Windows: packages"
packages=(cmake make g++-mingw-w64-x86-64-posix wine64 googletest)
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
# With Wine, `ctest --test-dir build-windows` runs the tests under it too.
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
if [ ! -e "${programs[0]}" ]; then
  echo "no .exe in $build/" >&2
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
  echo "SKIPPED: $wine not found, so the Windows unit tests did not run (install wine64)"
  exit 0
fi
prefix=$(mktemp -d)
wineserver=$(dirname "$wine")/wineserver
cleanup() {
  # The prefix's wine server outlives the program by a few seconds; stop it before removing it.
  if [ -x "$wineserver" ]; then
    WINEPREFIX="$prefix" "$wineserver" -k >/dev/null 2>&1 || true
  fi
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and asking to download them would stall the run.
export WINEDLLOVERRIDES="mscoree,mshtml="
log=$prefix/unit_tests.log
status=0
# The program writes Windows line ends; the log keeps the lines without them.
"$wine" "$build/quillmar_unit_tests.exe" --gtest_color=no 2>&1 | tr -d '\r' | tee "$log" || status=$?
# A crash inside Wine, or a run of no tests at all, must not read as a pass.
passed=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\.$/\1/p' "$log")
if [ "$status" != 0 ] || [ -z "$passed" ] || [ "$passed" = 0 ] || grep -q '^\[  FAILED  \]' "$log"; then
  echo "Windows unit tests under Wine failed (exit status $status)" >&2
  exit 1
fi
echo "== Windows: $passed unit tests passed under Wine (${SECONDS}s in all)"
