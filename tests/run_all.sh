#!/usr/bin/env bash
# Builds and runs every test: the plain suite, the suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, the suite under ThreadSanitizer, and a short run of each fuzz
# harness on its corpus. Set QUILLMAR_QUICK=1 to run the plain suite only.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Set-up on a Debian machine: what the builds, the tests and the fuzz runs need. Run as root, the
# missing packages are installed; as another user they are named and the script stops.
packages=(cmake make g++ git libgtest-dev libgmock-dev clang clang-format libclang-rt-14-dev acl attr e2fsprogs
  pkg-config libfuse3-dev fuse3
  mandoc groff-base bash-completion shellcheck)
# shellcheck source=tests/debian_packages.sh
source tests/debian_packages.sh
ensure_debian_packages "${packages[@]}"

# Each suite is compiled as a unity build: the sources of a target are compiled a few at a
# time, so that the test framework's headers are read once per few files. On two cores that
# takes the compile time of a build from about 2 min 40 s to 1 min 20 s.
suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}
# The sanitizer builds optimise less and keep line tables only: their reports still name the
# file and line, and they compile in far less time than with full optimisation and debug data.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")

echo "== formatting"
if command -v clang-format >/dev/null 2>&1; then
  git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' |
    xargs clang-format --dry-run --Werror
else
  echo "clang-format not found: formatting not checked"
fi
echo "== shell scripts"
git ls-files '*.sh' .ci/run | xargs shellcheck -x

echo "== plain build"
suite build -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=ON
[ "${QUILLMAR_QUICK:-0}" = 1 ] && exit 0

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  suite build-asan "${sanitizer_flags[@]}" -DQUILLMAR_SANITIZE=address -DQUILLMAR_TESTS=ON

echo "== ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 suite build-tsan "${sanitizer_flags[@]}" -DQUILLMAR_SANITIZE=thread -DQUILLMAR_TESTS=ON

if [ -x fuzz/run_short.sh ]; then
  echo "== fuzz harnesses, short runs"
  fuzz/run_short.sh
fi
echo "== all tests passed"
