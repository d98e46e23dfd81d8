#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what lands where, builds
# TinyHost.c with gcc and `pkg-config --cflags --libs tavok` against the
# installed tree alone (moved elsewhere first), and runs it and the installed
# tavok-host.
# Arguments: build folder, this folder, library folder name (lib), sanitizer
# ("", address or thread).
set -euo pipefail
build=$1 here=$2 libdir=$3 sanitize=${4:-}

work=$(mktemp -d /tmp/tavok-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=$(printf '%s\n' bin/tavok-host bin/tavok-sim include/tavok/tavok.h \
  "$libdir/libtavok.so" "$libdir/pkgconfig/tavok.pc" share/tavok/config.ini | sort)
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$actual"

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
mkdir "$work/site"
cd "$work/site"
output=$(LD_LIBRARY_PATH=$prefix/$libdir "$work/tiny-host") || fail "tiny-host failed: $output"
[[ $output =~ $build_text ]] || fail "tiny-host printed: $output"
[ "${output%%,*}" = "$version" ] || fail "build ${output%%,*}, tavok.pc says $version"

# Installed, tavok-host finds the library in the tree's library folder.
hosted=$("$prefix/bin/tavok-host" --call 99 "") || fail "installed tavok-host failed: $hosted"
[ "$hosted" = "$output" ] || fail "installed tavok-host printed: $hosted"

echo "installed into a temporary prefix; tiny-host printed $output"
