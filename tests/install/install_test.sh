#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds a separate host against the installed package,
# and has it describe a file the installed mpeg1host made. With dpkg-deb at hand, also checks the
# .deb's contents.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$work/prefix/bin/mpeg1host" export "$work/clip.mpg" --pattern 64x48:12 --video-only >/dev/null
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
out=$("$work/consumer/describe" "$work/clip.m1v")
echo "$out"
[ "$out" = "64 x 48, 12 pictures, 24 bits" ]
if command -v pkg-config >/dev/null; then
  include=$(PKG_CONFIG_PATH="$work/prefix/share/pkgconfig" pkg-config --cflags mpeg1plugin)
  include=${include#-I}
  [ -f "${include%% *}/mpeg1plugin/plugin.h" ] || { echo "pkg-config does not find the header"; exit 1; }
fi
if command -v dpkg-deb >/dev/null && command -v cpack >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
  listing=$(dpkg-deb -c "$work"/deb/*.deb)
  for f in lib/mpeg1plugin/libmpeg1plugin.so bin/mpeg1host bin/m1codec include/mpeg1plugin/plugin.h \
           man/man1/mpeg1host.1; do
    echo "$listing" | grep -q "$f" || { echo "the package lacks $f"; exit 1; }
  done
  echo "package lists the plug-in, the programs, the header and the man page"
fi
