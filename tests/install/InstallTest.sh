#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands where;
# then, from the installed tree alone (moved elsewhere first):
# - builds TinyHost.c with gcc and `pkg-config --cflags --libs tavok` and
#   runs it and the installed tavok-host;
# - lays out a site as the README says (a copy of the library and the
#   sample config.ini in a folder of its own, a white-listed card in
#   白名单.txt), serves it with the installed tavok-host started from another
#   folder, swipes the card with the installed tavok-sim and finds the
#   open-door frame (the lists of the first cycle came from the site) and the
#   record in the site's SQLite file;
# - builds the installed example host against the site and runs it with a
#   simulated controller that reports and answers its administration
#   command.
# Arguments: build folder, this folder, library folder name (lib), sanitizer
# ("", address or thread).
set -euo pipefail
build=$1 here=$2 libdir=$3 sanitize=${4:-}

work=$(mktemp -d /tmp/tavok-install-XXXXXX)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
# A port free for TCP and UDP (the service binds both), drawn below the
# kernel's ephemeral range: a port the kernel hands out itself is where the
# outgoing connections of the tests running beside this one take theirs.
free_port() {
  python3 - <<'PY'
import random, socket
low_ephemeral = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
low = 20000 if low_ephemeral > 21024 else 1024
for _ in range(1000):
    port = random.randrange(low, low_ephemeral)
    try:
        for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
            with socket.socket(socket.AF_INET, kind) as s:
                s.bind(("0.0.0.0", port))
    except OSError:
        continue
    print(port)
    break
PY
}
# Waits up to $2 seconds for the file $1 to hold the text $3.
wait_for() {
  for _ in $(seq 1 $(($2 * 10))); do
    grep -q -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=$(printf '%s\n' bin/tavok-host bin/tavok-sim include/tavok/tavok.h \
  "$libdir/libtavok.so.1.0" "$libdir/pkgconfig/tavok.pc" share/tavok/config.ini \
  share/tavok/postgresql.ini share/tavok/tavok.service share/tavok/examples/example-host.c | sort)
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$actual"
cmp -s "$prefix/share/tavok/postgresql.ini" "$here/../../config/postgresql.ini" ||
  fail "share/tavok/postgresql.ini is not config/postgresql.ini"
[ "$(readlink "$prefix/$libdir/libtavok.so.1")" = libtavok.so.1.0 ] || fail "no libtavok.so.1"
[ "$(readlink "$prefix/$libdir/libtavok.so")" = libtavok.so.1 ] || fail "no libtavok.so link"
soname=$(objdump -p "$prefix/$libdir/libtavok.so.1.0" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libtavok.so.1 ] || fail "SONAME is $soname"

# tavok.pc finds its folders from its own place: the tree still builds hosts
# after it is moved whole.
mv "$prefix" "$work/moved"
prefix=$work/moved

# Only the installed tree: no system .pc path, no build-tree include.
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs tavok) || fail "pkg-config finds no tavok"
case $sanitize in
  address) flags="$flags -fsanitize=address,undefined" ;;
  thread) flags="$flags -fsanitize=thread" ;;
esac
# shellcheck disable=SC2086
gcc -std=c99 -pedantic -Wall -Wextra -Werror "$here/TinyHost.c" $flags -o "$work/tiny-host" ||
  fail "TinyHost.c does not build with: $flags"

build_text='^[0-9]+,[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4},[0-9]{2}:[0-9]{2}:[0-9]{2}$'
version=$(pkg-config --modversion tavok)
header_version=$(sed -n 's/^#define TAVOK_VERSION "\(.*\)"$/\1/p' "$prefix/include/tavok/tavok.h")
[ "$version" = "$header_version" ] || fail "tavok.pc says $version, the header $header_version"
mkdir "$work/tiny"
cd "$work/tiny"
output=$(LD_LIBRARY_PATH=$prefix/$libdir "$work/tiny-host") || fail "tiny-host failed: $output"
[[ $output =~ $build_text ]] || fail "tiny-host printed: $output"

# Installed, tavok-host finds the library in the tree's library folder.
hosted=$("$prefix/bin/tavok-host" --call 99 "") || fail "installed tavok-host failed: $hosted"
[ "$hosted" = "$output" ] || fail "installed tavok-host printed: $hosted"

# A site from the installed tree, as the README lays it out.
site=$work/site
mkdir "$site"
cp "$prefix/$libdir/libtavok.so.1.0" "$site/libtavok.so.1"
ln -s libtavok.so.1 "$site/libtavok.so"
port=$(free_port)
sed -e "s/^port=50000\r\?$/port=$port/" -e 's/^server-verify=0/server-verify=3/' \
  -e 's/^server-open=0/server-open=3/' "$prefix/share/tavok/config.ini" >"$site/config.ini"
grep -q "^port=$port" "$site/config.ini" || fail "could not set the port"
printf '12345678=张三\n' | iconv -f utf-8 -t gbk >"$site/白名单.txt"
: >"$site/黑名单.txt"

# Served by the installed tavok-host, started from another folder.
mkdir "$work/elsewhere"
cd "$work/elsewhere"
"$prefix/bin/tavok-host" --library "$site/libtavok.so" --serve --until-signal --quiet \
  </dev/null >"$work/host.out" 2>&1 &
host_pid=$!
wait_for "$work/host.out" 30 "OK-NONE-Success" || fail "the service did not start: $(cat "$work/host.out")"
log=$site/log/运行日志.txt
for _ in $(seq 1 100); do
  iconv -f gbk -t utf-8 <"$log" 2>/dev/null | grep -q 加载黑名单结束 && break
  sleep 0.1
done
iconv -f gbk -t utf-8 <"$log" | grep -q 加载黑名单结束 || fail "no list load in the run log"
grep -q '^12345678$' "$site/data/白名单_running.txt" || fail "no running copy of the white list"

swipe=$("$prefix/bin/tavok-sim" --server "127.0.0.1:$port" --udp --first-address 127.0.78.2 \
  --wait 2 swipe --card 12345678 --not-opened) || fail "tavok-sim failed: $swipe"
grep -q "command 0x10 status 0 length 3 door 1 open 3000 ms" <<<"$swipe" ||
  fail "no open-door frame for the white-listed card: $swipe"
grep -q "command 0x4A" <<<"$swipe" || fail "the swipe was not acknowledged: $swipe"

kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=""
[ "$status" = 0 ] || fail "tavok-host ended with $status: $(cat "$work/host.out")"
grep -q "^14	.*12345678" "$work/host.out" ||
  fail "no report printed: $(cat "$work/host.out")"
stored=$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(
  "select count(*) from records where card_no=?", ("12345678",)).fetchone()[0])' "$site/data/records.db")
[ "$stored" = 1 ] || fail "$stored records of the card stored"
! iconv -f gbk -t utf-8 <"$log" | grep -q '失败' ||
  fail "the run log names failures: $(iconv -f gbk -t utf-8 <"$log" | grep '失败')"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the host's folder got: $(ls -A "$work/elsewhere")"
others=$(ls -A "$prefix/bin" | grep -v '^tavok-\(host\|sim\)$' || true)
[ -z "$others" ] || fail "the installed program folder got: $others"
for folder in data log tmp xml img; do
  [ ! -e "$prefix/$libdir/$folder" ] || fail "the installed library folder got $folder/"
done

# The installed example host, built against the installed tree and run on
# the site's library through its rpath.
# shellcheck disable=SC2086
gcc -std=c99 -pedantic -Wall -Wextra -Werror "$prefix/share/tavok/examples/example-host.c" \
  $flags -Wl,-rpath,"$site" -o "$work/example-host" || fail "example-host.c does not build"
"$work/example-host" 3 127.0.78.3 >"$work/example.out" 2>&1 &
example_pid=$!
wait_for "$work/example.out" 30 "cmdcode 0: OK-NONE-Success" ||
  fail "example-host did not start: $(cat "$work/example.out")"
controller=$("$prefix/bin/tavok-sim" --server "127.0.0.1:$port" --udp --first-address 127.0.78.3 \
  --admin --wait 8 heartbeat --device-id EXAMPLE) || fail "tavok-sim failed: $controller"
status=0
wait "$example_pid" || status=$?
[ "$status" = 0 ] || fail "example-host ended with $status: $(cat "$work/example.out")"
grep -q "^tavok $version$" "$work/example.out" || fail "example-host: $(cat "$work/example.out")"
grep -q "^report 12 .*EXAMPLE" "$work/example.out" ||
  fail "example-host printed no report: $(cat "$work/example.out")"
grep -q "^cmdcode 15: OK-ACKOK-Success-" "$work/example.out" ||
  fail "the controller's clock was not read: $(cat "$work/example.out")"
grep -q "^cmdcode 1: OK-NONE-Success$" "$work/example.out" || fail "example-host did not stop"

echo "installed into a temporary prefix; a site from it served, stored and opened the door;" \
  "tiny-host printed $output; example-host ran"
