#!/usr/bin/env bash
# scripts/check-directions.py and the folder level of scripts/include-cycles.py
# on a small tree of their own: a table of two layers, files that keep it,
# then one fault at a time, each of which must fail with its file and line.
# Argument: source folder.
set -euo pipefail
source=$1

work=$(mktemp -d /tmp/tavok-directions-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/scripts" "$work/utility/low" "$work/utility/mid" "$work/utility/top" \
  "$work/service/a" "$work/service/b" "$work/service/c"
cp "$source/scripts/check-directions.py" "$source/scripts/include-cycles.py" "$work/scripts/"
cat >"$work/scripts/directions.txt" <<'EOF'
layers utility service
folder utility/low: utility/low/**
folder utility/mid: utility/mid/**
folder utility/top: utility/top/**
utility/top -> utility/mid -> utility/low
folder service/roof: service/Run service/Both.cpp
folder service/floor: service/*
folder service/a: service/a/**
folder service/b: service/b/**
folder service/c: service/c/**
service/roof -> service/a, service/b, service/c
service/a -> service/floor
service/b -> service/floor
service/c -> service/floor
only service/a/Search -> service/b: the one reason
EOF
put() { printf '%s\n' "$2" >"$work/$1"; }
put utility/low/Low.h '#pragma once'
put utility/mid/Mid.h '#include "utility/low/Low.h"'
put utility/top/Top.cpp $'#include "utility/mid/Mid.h"\n#include "utility/low/Low.h"\n#include "Top.h"'
put utility/top/Top.h '#pragma once'
put service/Floor.h '#include "utility/top/Top.h"'
put service/Run.cpp $'#include "service/a/A.h"\n#include "service/Floor.h"'
put service/a/A.h '#include "service/Floor.h"'
put service/a/Search.cpp '#include "service/b/B.h"'
put service/b/B.h '#include "utility/low/Low.h"'
put service/c/C.h '#pragma once'
# Both.h is on the floor, its source in the roof.
put service/Both.h '#pragma once'
put service/Both.cpp $'#include "service/Both.h"\n#include "service/c/C.h"'

directions() { python3 "$work/scripts/check-directions.py" --root "$work" 2>&1; }
cycles() { python3 "$work/scripts/include-cycles.py" utility service 2>&1; }

out=$(directions) || fail "a tree that keeps the table fails: $out"
grep -q "0 against the table, 0 file(s) in no folder" <<<"$out" || fail "unexpected count: $out"
out=$(cycles) || fail "a tree without circles fails: $out"

# Each fault alone: the file and line it must name.
check_fault() {
  local file=$1 text=$2 expected=$3 saved
  saved=$(cat "$work/$file" 2>/dev/null || true)
  printf '%s\n' "$text" >>"$work/$file"
  out=$(directions) && fail "$file: '$text' passes: $out"
  grep -qF "$expected" <<<"$out" || fail "$file: '$text' is not reported as '$expected': $out"
  if [ -n "$saved" ]; then printf '%s\n' "$saved" >"$work/$file"; else rm "$work/$file"; fi
}
check_fault utility/low/Low.h '#include "utility/mid/Mid.h"' \
  'utility/low/Low.h:2: #include "utility/mid/Mid.h" (utility/low -> utility/mid)'
check_fault utility/top/Top.h '#include "service/Floor.h"' \
  'utility/top/Top.h:2: #include "service/Floor.h" (utility/top -> service/floor)'
check_fault service/b/B.h '#include "service/c/C.h"' \
  'service/b/B.h:2: #include "service/c/C.h" (service/b -> service/c)'
check_fault service/Floor.h '#include "service/a/A.h"' \
  'service/Floor.h:2: #include "service/a/A.h" (service/floor -> service/a)'
check_fault service/a/A.h '#include "service/b/B.h"' \
  'service/a/A.h:2: #include "service/b/B.h" (service/a -> service/b)'
check_fault service/Both.h '#include "service/c/C.h"' \
  'service/Both.h:2: #include "service/c/C.h" (service/floor -> service/c)'
check_fault service/a/A.h '#include "../Run.cpp"' \
  'service/a/A.h:2: #include "../Run.cpp" (service/a -> service/roof)'
mkdir -p "$work/service/d"
check_fault service/d/Stray.h '#pragma once' 'service/d/Stray.h: in no folder'

# A circle of folders that the table would not allow is found by the
# folder level alone (no two files or units include each other).
put utility/top/Other.h '#pragma once'
printf '#include "utility/top/Other.h"\n' >>"$work/utility/low/Low.h"
out=$(cycles) && fail "a folder circle passes: $out"
grep -q "folders: .* 1 circle(s)" <<<"$out" || fail "the folder circle is not counted: $out"
grep -q "units: .* 0 circle(s)" <<<"$out" || fail "the fixture has a unit circle: $out"
grep -q "utility/low -> utility/top -> utility/low" <<<"$out" ||
  fail "the folder circle is not shown: $out"
printf '#pragma once\n' >"$work/utility/low/Low.h"

# A table that is wrong itself is refused (status 2), whatever the files.
table=$(cat "$work/scripts/directions.txt")
for bad in 'utility/low -> utility/top' 'service/a -> utility/low' 'utility/top -> nowhere' \
  'only service/a/Search -> service/c' 'only service/a/Nothing -> service/c: no such unit'; do
  printf '%s\n%s\n' "$table" "$bad" >"$work/scripts/directions.txt"
  status=0
  out=$(directions) || status=$?
  [ "$status" -eq 2 ] || fail "the table line '$bad' is taken (status $status): $out"
done
echo "the direction and circle checks pass the fixture and fail each fault at its line"
