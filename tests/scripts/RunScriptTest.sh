#!/usr/bin/env bash
# scripts/run.sh twice on a site folder of its own: the first run lays the
# site out from the sample, an operator edits its config.ini, and the
# second run serves on the edited settings and leaves the file as edited.
# Arguments: source folder, build folder.
set -euo pipefail
source=$1 build=$2

work=$(mktemp -d /tmp/tavok-run-script-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export TAVOK_NO_BUILD=1 BUILD_DIR=$build RUN_DIR=$work/run

# First run: the host is told to load no library, so nothing serves; the
# layout is what counts.
bash "$source/scripts/run.sh" --library /nonexistent >/dev/null 2>&1 && fail "first run served"
for file in tavok-host libtavok.so config.ini; do
  [ -f "$RUN_DIR/$file" ] || fail "run/$file not laid out"
done
cmp -s "$source/config/config.ini" "$RUN_DIR/config.ini" || fail "run/config.ini is not the sample"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/^port=50000\r\?$/port=$port/" "$RUN_DIR/config.ini"
grep -q "^port=$port" "$RUN_DIR/config.ini" || fail "could not edit run/config.ini"
cp "$RUN_DIR/config.ini" "$work/edited.ini"

output=$(bash "$source/scripts/run.sh" --call 99 "" </dev/null 2>&1) || fail "second run failed: $output"
cmp -s "$work/edited.ini" "$RUN_DIR/config.ini" || fail "run.sh changed the edited run/config.ini"
grep -q "open service port $port" <<<"$output" || fail "the service did not serve on port $port: $output"
echo "run.sh kept the edited run/config.ini and served on port $port"
