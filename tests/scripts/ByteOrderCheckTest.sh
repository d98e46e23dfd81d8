#!/usr/bin/env bash
# scripts/check-byte-order.py on the sources as they are (clean), then on a
# small tree of its own: each line of a local byte-order helper alone makes
# it fail and is named; what is not a helper of ours passes.
# Argument: source folder.
set -euo pipefail
source=$1
check="$source/scripts/check-byte-order.py"

work=$(mktemp -d /tmp/tavok-byte-order-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

output=$(python3 "$check") || fail "the sources have local byte order: $output"

mkdir -p "$work/utility/wire" "$work/sdk/admin" "$work/tests/unit" "$work/utility/codec"
# The home of byte order and the tests are not read.
echo 'inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }' \
  >"$work/utility/codec/ByteOrder.h"
echo 'uint8_t hi = uint8_t(v >> 8);' >"$work/tests/unit/FrameTest.cpp"

caught=(
  'return uint16_t(p[0] << 8 | p[1]);'
  'return uint32_t(b[0])<<24 | uint32_t(b[1])<<16;'
  'for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));'
  'out += char(value >> (i * 8));'
  'uint32_t myNtohl(uint32_t v);'
  'static inline uint16_t swap16(uint16_t v) { return v; }'
  'void writeLittleEndian32(uint8_t* at, uint32_t value);'
  'auto bigEndian = [](const uint8_t* p) { return p[0]; };'
  '#define HTONS16(x) (x)'
)
for line in "${caught[@]}"; do
  printf 'int a;\n%s\n' "$line" >"$work/sdk/admin/Frame.cpp"
  if output=$(python3 "$check" --root "$work"); then fail "not caught: $line"; fi
  grep -qF "sdk/admin/Frame.cpp:2:" <<<"$output" || fail "not named: $line -> $output"
done

passed=(
  'putBe16(p, v); uint32_t flag = le32(frame + 4);'
  'address.sin_port = htons(uint16_t(port));  // the system'"'"'s own'
  '// the length, hi << 8 | lo, big-endian'
  'uint32_t facility = 3; int shift = 4;'
)
for line in "${passed[@]}"; do
  printf 'int a;\n%s\n' "$line" >"$work/sdk/admin/Frame.cpp"
  output=$(python3 "$check" --root "$work") || fail "caught: $line -> $output"
done
# An allowed line passes in its own file only.
printf '%s\n' 'uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];' \
  >"$work/utility/wire/Base64.cpp"
output=$(python3 "$check" --root "$work") || fail "the allowed line was caught: $output"
mv "$work/utility/wire/Base64.cpp" "$work/utility/wire/Frame.cpp"
if python3 "$check" --root "$work" >/dev/null; then fail "the allowed line passed in another file"; fi
echo "check-byte-order.py finds local byte order and passes the rest"
