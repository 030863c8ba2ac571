#!/usr/bin/env bash
# Builds the fuzz harnesses with clang and runs each for a few seconds on its corpus; fails
# when a harness finds a fault. Without clang or its libFuzzer runtime it says so and passes.
#   QUILLMAR_FUZZ_BUILD   build folder (default: build-fuzz in the repository)
#   QUILLMAR_FUZZ_SECONDS time per harness (default: 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMAR_FUZZ_BUILD:-$root/build-fuzz}
seconds=${QUILLMAR_FUZZ_SECONDS:-10}
harnesses=(search_fuzz stream_fuzz cli_fuzz mask_fuzz)

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang not found; the fuzz harnesses are not built or run"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
  >"$probe/log" 2>&1; then
  echo "fuzz: clang++ cannot link libFuzzer (Debian: libclang-rt-<version>-dev); harnesses skipped"
  sed 's/^/  /' "$probe/log"
  exit 0
fi

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DQUILLMAR_FUZZ=ON \
  -DQUILLMAR_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$build" --target "${harnesses[@]}" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=()
for h in "${harnesses[@]}"; do
  # New inputs go to a scratch folder, never into the committed corpus.
  scratch="$probe/$h"
  mkdir -p "$scratch"
  dict=()
  case $h in
    cli_fuzz) dict=(-dict="$root/fuzz/cli.dict") ;;
    mask_fuzz) dict=(-dict="$root/fuzz/mask.dict") ;;
  esac
  echo "fuzz: $h for ${seconds}s"
  if ! "$build/fuzz/$h" -max_total_time="$seconds" -runs=5000000 -max_len=4096 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" -artifact_prefix="$artifacts/$h-" \
    "$scratch" "$root/fuzz/corpus/$h" >"$probe/$h.log" 2>&1; then
    tail -n 60 "$probe/$h.log"
    failed+=("$h")
    continue
  fi
  grep -E '^(stat::number_of_executed_units|#[0-9]+[[:space:]]+DONE)' "$probe/$h.log" | sed 's/^/  /'
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: faults found by: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "fuzz: every harness passed"
