#!/usr/bin/env bash
# Cross-builds the tool and its unit tests for 64-bit ARM Linux into build-aarch64/, runs the
# unit tests under user-mode emulation (qemu-aarch64), then runs the end-to-end tests of this
# machine's Linux test binary (build/, built first when missing) against the ARM tool under
# the same emulation: counts and rewritten bytes must be what they are on x86-64. Run as root
# on Debian, the missing packages are installed first; as another user they are named and the
# script stops. Where the emulator cannot run a program, the script says SKIPPED and why.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${QUILLMAR_JOBS:-$(nproc)}
build="build-aarch64"
linux_build="build"
sysroot=/usr/aarch64-linux-gnu

echo "== aarch64: packages"
packages=(cmake make g++ libgtest-dev g++-aarch64-linux-gnu qemu-user googletest)
# shellcheck source=tests/debian_packages.sh
source tests/debian_packages.sh
ensure_debian_packages "${packages[@]}"
emulator=$(command -v qemu-aarch64 || true)

echo "== aarch64: cross-build into $build/"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$build" -j "$jobs"
if [ -z "$emulator" ] || ! "$emulator" -L "$sysroot" "$build/quillmar" --version >/dev/null 2>&1; then
  echo "SKIPPED: qemu-aarch64 cannot run the ARM build here, so its tests did not run"
  exit 0
fi

echo "== aarch64: unit tests under qemu-aarch64"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$emulator" -L "$sysroot" "$build/tests/quillmar_unit_tests" --gtest_color=no 2>&1 | tee "$log" ||
  status=$?
unit_passed=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\.$/\1/p' "$log")
if [ "$status" != 0 ] || [ -z "$unit_passed" ] || [ "$unit_passed" = 0 ]; then
  echo "aarch64 unit tests failed (exit status $status)" >&2
  exit 1
fi

echo "== aarch64: end-to-end tests against the ARM tool under qemu-aarch64"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=ON >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target quillmar_tests
# The suites of tests/e2e/; those that need the tool itself as a Linux process of this machine
# (a pseudo-terminal, signals, limits, other users) skip with their reason.
suites=$(sed -n 's/^TEST(\([A-Za-z0-9_]*\),.*/\1.*/p' tests/e2e/*.cpp | sort -u | paste -sd: -)
status=0
QUILLMAR_TOOL="$emulator -L $sysroot $root/$build/quillmar" "$linux_build/tests/quillmar_tests" \
  --gtest_color=no --gtest_filter="$suites" 2>&1 | tee "$log" || status=$?
e2e_passed=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\.$/\1/p' "$log")
e2e_skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9][0-9]*\) tests\{0,1\}, listed below:$/\1/p' "$log")
if [ "$status" != 0 ] || [ -z "$e2e_passed" ] || [ "$e2e_passed" = 0 ]; then
  echo "aarch64 end-to-end tests failed (exit status $status)" >&2
  exit 1
fi
echo "== aarch64: $unit_passed unit tests passed under qemu-aarch64; end-to-end against the ARM tool:" \
  "$e2e_passed passed, ${e2e_skipped:-0} skipped (each with its reason above) (${SECONDS}s in all)"
