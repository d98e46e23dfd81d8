#!/usr/bin/env bash
# Builds what it runs (installing what is missing), lays out run/ as a site
# has it (tavok-host, libtavok.so, config.ini and config/ side by side) and
# starts tavok-host --serve in it, reading commands from the terminal.
# The programs are replaced by the fresh build at every run; config.ini and
# the files under config/ are copied from the sample only where they are
# missing, so what an operator edits in run/ stays.
# Arguments go to tavok-host (e.g. --quiet, --until-signal). BUILD_DIR: the
# build (default build/, build-address/ or build-thread/ with TAVOK_SANITIZE, as
# setup.sh); RUN_DIR: the site folder (default run/);
# TAVOK_NO_BUILD=1: use the build as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sanitize=${TAVOK_SANITIZE:-}
build=${BUILD_DIR:-build${sanitize:+-$sanitize}}
if [ -z "${TAVOK_NO_BUILD:-}" ]; then
  BUILD_DIR=$build bash scripts/setup.sh tavok tavok-host tavok-sim
fi

run=${RUN_DIR:-$root/run}
mkdir -p "$run/config"
# A new file in place of the old one: a tavok-host still running from run/
# keeps the files it has open.
cp --remove-destination "$build/host/tavok-host" "$run/tavok-host"
cp --remove-destination -L "$build/libtavok.so" "$run/libtavok.so"
[ -e "$run/config.ini" ] || cp config/config.ini "$run/config.ini"
for file in config/*; do
  name=$(basename "$file")
  [ "$name" = config.ini ] || [ -e "$run/config/$name" ] || cp -r "$file" "$run/config/$name"
done

cd "$run"
echo "run: settings in $run/config.ini; commands as cmdcode|params, one a line (e.g. 99|);" \
  "Ctrl-C or Ctrl-D ends" >&2
exec ./tavok-host --serve "$@"
