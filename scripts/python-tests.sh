#!/usr/bin/env bash
# Runs the Python binding's tests (python/tests) with pytest against the
# Linux build's libpadrix and pinpad-sim, and prints pytest's closing line.
# Installs python3-pytest when missing. PADRIX_BUILD_DIR names the build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PADRIX_BUILD_DIR:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
# Debian's interpreter, where python3-pytest installs pytest.
python=/usr/bin/python3
[ -x $python ] || python=python3
if ! $python -c 'import pytest' 2>/dev/null; then
  echo "python-tests: installing python3-pytest"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends python3-pytest >/dev/null
fi
log=$(mktemp "${TMPDIR:-/tmp}/padrix-pytest.XXXXXX")
trap 'rm -f "$log"' EXIT
status=0
PADRIX_LIB=$build/libpadrix.so.1 PINPAD_SIM=$build/sim/pinpad-sim PADRIX_BUILD_DIR=$build \
  $python -m pytest -q -p no:cacheprovider python/tests >"$log" 2>&1 || status=$?
[ $status = 0 ] || cat "$log"
echo "python: $(tail -n 1 "$log")"
exit $status
