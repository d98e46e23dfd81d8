#!/usr/bin/env bash
# Formats every C and C++ source the repository tracks with clang-format
# (.clang-format at the top). With --check it changes nothing and fails,
# listing the files, when any source is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c' '*.inc' 2>/dev/null || true)
if [ ${#sources[@]} -eq 0 ]; then
  # Not a git checkout: every source below the top folder.
  mapfile -t sources < <(find platform utility service sdk host sim tests bench fuzz include \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.inc' \) 2>/dev/null)
fi
if [ "${1:-}" = "--check" ]; then
  unformatted=()
  for f in "${sources[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if [ ${#unformatted[@]} -gt 0 ]; then
    echo "format: ${#unformatted[@]} file(s) not formatted (run bash scripts/format.sh):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
  fi
  echo "format: ${#sources[@]} files formatted"
else
  clang-format -i "${sources[@]}"
  echo "format: formatted ${#sources[@]} files"
fi
