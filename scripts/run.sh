#!/usr/bin/env bash
# Builds (installing what is missing), lays out run/ as a site has it
# (tavok-host, libtavok.so, config.ini and config/ side by side) and starts
# tavok-host --serve in it, reading commands from the terminal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

build=${BUILD_DIR:-build}
run="$root/run"
mkdir -p "$run/config"
cp "$build/host/tavok-host" "$build/libtavok.so" "$run/"
cp config/config.ini "$run/config.ini"
find config -mindepth 1 -maxdepth 1 ! -name config.ini -exec cp -r {} "$run/config/" \;

cd "$run"
echo "run: commands as cmdcode|params, one a line (e.g. 99|); Ctrl-C or Ctrl-D ends"
exec ./tavok-host --serve "$@"
