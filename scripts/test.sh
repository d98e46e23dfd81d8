#!/usr/bin/env bash
# Builds (installing what is missing) and runs every test with CTest.
# TAVOK_SANITIZE=address|thread runs the same tests on a sanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
sanitize=${TAVOK_SANITIZE:-}
# The sources keep the house format (.clang-format), their byte order in
# utility/codec/ByteOrder.h, the library's includes keep the directions of
# scripts/directions.txt, and no includes make a circle of files, units or
# folders; checked once, on the plain build.
if [ -z "$sanitize" ]; then
  bash scripts/format.sh --check
  python3 scripts/check-byte-order.py
  python3 scripts/check-directions.py
  python3 scripts/include-cycles.py
fi
build=${BUILD_DIR:-build${sanitize:+-$sanitize}}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
