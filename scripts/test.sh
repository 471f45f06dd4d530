#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh                    Release build in build/, all tests
#   scripts/test.sh --sanitize=thread  ThreadSanitizer build in build-tsan/
#   scripts/test.sh --sanitize=address AddressSanitizer+UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

# The sanitizer builds leave out the benchmarks. Every sanitizer report ends
# the process at once with status 66, which no program of ours uses: a test
# that runs a program and expects its refusal (status 1) fails too when that
# program hit a fault instead of refusing cleanly.
sanitizer_exit=66

build_dir=build
extra=()
for arg in "$@"; do
  case "$arg" in
    --sanitize=thread)
      build_dir=build-tsan
      # Without the desktop program: Qt's own threads are not instrumented, so
      # the sanitizer would only report Qt's internals.
      extra=(-DQARV_SANITIZE=thread -DQARV_BUILD_BENCHMARKS=OFF -DQARV_BUILD_GUI=OFF)
      export TSAN_OPTIONS="halt_on_error=1 exitcode=$sanitizer_exit second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
      ;;
    --sanitize=address)
      build_dir=build-asan
      extra=(-DQARV_SANITIZE=address -DQARV_BUILD_BENCHMARKS=OFF)
      export ASAN_OPTIONS="halt_on_error=1 exitcode=$sanitizer_exit detect_leaks=1 detect_stack_use_after_return=1 ${ASAN_OPTIONS:-}"
      export UBSAN_OPTIONS="halt_on_error=1 exitcode=$sanitizer_exit print_stacktrace=1 ${UBSAN_OPTIONS:-}"
      # The libraries named in scripts/lsan.supp keep allocations of their own
      # for the life of the process; only those leak reports are dropped.
      export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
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
