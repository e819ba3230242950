#!/usr/bin/env bash
# Runs the Windows suite (and with --bench the Windows benchmark) under Wine:
# installs Wine when it is missing, makes a private 32-bit prefix, and lets
# padrix-winsuite-host serve the simulated PIN-pad to the test programs.
# Needs the Linux build (build/) and the Windows build (build-win/).
# With --win64 (before --bench) the 64-bit DLL of build-win64/ runs under
# 64-bit Wine, in a 64-bit prefix of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=win32 default_win=build-win
if [ "${1:-}" = --win64 ]; then
  arch=win64 default_win=build-win64
  shift
fi
linux=${PADRIX_BUILD_DIR:-build}
win=${PADRIX_WIN_BUILD_DIR:-$default_win}
prefix=${PADRIX_WINEPREFIX:-$PWD/$win/wineprefix}

wine_package=wine32:i386
[ $arch = win64 ] && wine_package=wine64
if ! command -v wine >/dev/null || ! dpkg-query -W -f='${Status}' $wine_package 2>/dev/null | grep -q "install ok installed"; then
  echo "winsuite: installing wine and $wine_package"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  [ $arch = win64 ] || "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    wine $wine_package >/dev/null
fi

export WINEDEBUG=-all WINEARCH=$arch
# 64-bit programs run on Wine's 64-bit loader (the host starts $PADRIX_WINE).
[ $arch = win64 ] && export PADRIX_WINE=${PADRIX_WINE:-/usr/lib/wine/wine64}
# A prefix made before wine32 was there cannot start 32-bit programs.
if [ ! -f "$prefix/system.reg" ] || ! grep -q "#arch=$arch" "$prefix/system.reg"; then
  rm -rf "$prefix"
  echo "winsuite: creating the Wine prefix $prefix"
  WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
fi

program=$win/padrix_winsuite.exe
[ "${1:-}" = --bench ] && program=$win/padrix_winbench.exe
status=0
timeout 600 "$linux/tests/windows/padrix-winsuite-host" --prefix "$prefix" "$program" || status=$?
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
exit $status
