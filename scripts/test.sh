#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh                    Release build in build/, all tests
#   scripts/test.sh --sanitize=thread  ThreadSanitizer build in build-tsan/
#   scripts/test.sh --sanitize=address AddressSanitizer+UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

build_dir=build
extra=()
for arg in "$@"; do
  case "$arg" in
    --sanitize=thread)
      build_dir=build-tsan
      extra=(-DQARV_SANITIZE=thread -DQARV_BUILD_BENCHMARKS=OFF)
      export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
      ;;
    --sanitize=address)
      build_dir=build-asan
      extra=(-DQARV_SANITIZE=address -DQARV_BUILD_BENCHMARKS=OFF)
      export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
      export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
      ;;
    -h|--help)
      sed -n '2,5p' "$0"; exit 0 ;;
    *)
      echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

qarv_install_packages
qarv_build "$build_dir" "${extra[@]}"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure
