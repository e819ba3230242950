#!/usr/bin/env bash
# Runs the Python binding's tests (python/tests) with pytest against the
# Linux build's libpadrix and pinpad-sim, and prints pytest's closing line;
# then installs the package with pip (offline, Debian's setuptools) into a
# scratch folder and imports it from there. Installs python3-pytest when
# missing. PADRIX_BUILD_DIR names the build; a build with sanitizers is
# skipped (its library cannot be loaded into an interpreter without them).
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
if grep -q '^PADRIX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "python: skipped in the sanitizer build"
  exit 0
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/padrix-pytest.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
log=$scratch/pytest.log
status=0
PADRIX_LIB=$build/libpadrix.so.1 PINPAD_SIM=$build/sim/pinpad-sim PADRIX_BUILD_DIR=$build \
  $python -m pytest -q -p no:cacheprovider python/tests >"$log" 2>&1 || status=$?
[ $status = 0 ] || cat "$log"
echo "python: $(tail -n 1 "$log")"

# pip install ./python works without the network and carries padrix.h.
if $python -m pip --version >/dev/null 2>&1; then
  if $python -m pip install -q --no-build-isolation --no-index --target "$scratch/site" ./python \
      >"$scratch/pip.log" 2>&1 &&
    (cd "$scratch" && PYTHONPATH=$scratch/site PADRIX_HEADER= $python -c \
      'import padrix, os; assert padrix.__file__.startswith(os.getcwd()); assert padrix.code("TIMEOUT") == -3'); then
    echo "python: pip install ./python: ok"
    rm -rf python/build python/padrix.egg-info
  else
    cat "$scratch/pip.log"
    echo "python: pip install ./python: FAILED"
    status=1
  fi
fi
exit $status
