#!/bin/sh
# Runs one Windows program under Wine for ctest: no debug chatter, no display, and a Wine prefix
# of its own (M1_WINEPREFIX, else ~/.wine-mpeg1plugin).
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -z "$WINEPREFIX" ]; then
  if [ -n "$M1_WINEPREFIX" ]; then
    WINEPREFIX="$M1_WINEPREFIX"
  else
    WINEPREFIX="${HOME:-/tmp}/.wine-mpeg1plugin"
  fi
fi
export WINEPREFIX
mkdir -p "$WINEPREFIX"
# A fresh prefix is set up once; running it here keeps parallel tests from racing to create it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  (flock 9; [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
