#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time. Usage: scripts/fuzz.sh [seconds per target, default 60]
# Exits non-zero when a target crashes or a sanitizer reports.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
root="$PWD"
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j8

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in fuzz_report_parser fuzz_id_frame fuzz_http_command fuzz_admin_reply \
    fuzz_record_server_answer fuzz_area_server fuzz_http_answer_head; do
  seeds="$root/fuzz/corpus/${target#fuzz_}"
  corpus="$work/$target"
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  # Run inside the scratch folder: the parsers' relative paths land there.
  # The run log echoes to standard output, which is dropped.
  (cd "$work" && "$build/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$seeds" >/dev/null)
done
echo "fuzzing finished without findings"
