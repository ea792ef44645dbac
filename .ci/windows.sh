#!/usr/bin/env bash
# The Windows build: the 32-bit DLL cross-built with mingw-w64, its tests run under Wine without
# a display. Installs what is missing (non-interactive), configures build/win32 with the "win32"
# preset, checks the DLL's exports and imports, and runs ctest with Wine as the emulator. Tests
# that need a visible window skip themselves and say so.
# M1_WIN32_XVFB=1 then runs the window tests again under xvfb-run, where they do not skip.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
need=()
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-i686-posix)
command -v i686-w64-mingw32-windres >/dev/null 2>&1 || need+=(binutils-mingw-w64-i686)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v wine >/dev/null 2>&1 || need+=(wine)
# 32-bit programs need the i386 half of Wine, which has no candidate until i386 is enabled.
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
if [ ${#need[@]} -gt 0 ]; then
  echo "windows: installing ${need[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# A Wine prefix of the build's own, set up once before the tests start in parallel.
export WINEDEBUG=-all
export M1_WINEPREFIX="${M1_WINEPREFIX:-$HOME/.wine-mpeg1plugin}"
export WINEPREFIX="$M1_WINEPREFIX"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows: setting up the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi

# With a native build beside it, the Windows build must write the same bytes.
extra=()
if [ -x build/release/bin/mpeg1host ]; then
  extra+=("-DM1_NATIVE_BIN_DIR=$PWD/build/release/bin")
fi
cmake --preset win32 "${extra[@]}"
cmake --build --preset win32

dll=build/win32/bin/mpeg1plugin.dll
echo "windows: exports and imports of $dll"
exports=$(i686-w64-mingw32-objdump -p "$dll" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {on=0} on {print $NF}')
echo "  exports: $exports"
if [ "$exports" != "PluginEntry" ]; then
  echo "windows: FAIL: the DLL must export PluginEntry and nothing else" >&2
  exit 1
fi
imports=$(i686-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ {print $3}' | tr '\n' ' ')
echo "  imports: $imports"
for i in $imports; do
  case "${i,,}" in
    kernel32.dll | user32.dll | gdi32.dll | winmm.dll | comctl32.dll | msvcrt.dll | advapi32.dll | shell32.dll) ;;
    *) echo "windows: FAIL: the DLL needs $i, which is not a system DLL" >&2; exit 1 ;;
  esac
done

ctest --preset win32
# With a virtual display the window tests run too. Only those: elsewhere a failure's real message
# box would wait for a user.
if [ "${M1_WIN32_XVFB:-0}" = 1 ] && command -v xvfb-run >/dev/null 2>&1; then
  echo "windows: the window tests under a virtual display"
  xvfb-run -a ctest --preset win32 -R '^win32_(platform|presenter|module)_tests$'
fi
wineserver -k >/dev/null 2>&1 || true
