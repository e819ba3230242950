#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need
# (only those missing), then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev help2man
          libssl-dev openssl libcli11-dev nlohmann-json3-dev libncurses-dev)
if [ "${PADRIX_WINDOWS:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64)
fi
# The Python and .NET bindings: their tests, the package build, Mono's compiler.
if [ "${PADRIX_BINDINGS:-0}" = 1 ]; then
  packages+=(python3-pytest python3-setuptools mono-devel)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${PADRIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DPADRIX_WERROR="${PADRIX_WERROR:-OFF}" ${PADRIX_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
