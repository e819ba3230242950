#!/usr/bin/env bash
# Builds Padrix.Net with Mono's C# compiler (Debian mono-devel) and, with
# --test, runs its tests and its example (a chip sale) under Mono against the
# Linux build's libpadrix and pinpad-sim. Output in $PADRIX_BUILD_DIR/dotnet (default build/dotnet):
#   Padrix.Net.dll (+ .dll.config), padrix-sale.exe (the example),
#   Padrix.Net.Tests.exe, and the record layouts of padrix.h for 64-bit
#   Linux, 32-bit and 64-bit Windows (layout-*.bin, made by each target's
#   compiler) that the tests compare with the declared records.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${PADRIX_BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
out=$build/dotnet
mkdir -p "$out"

if ! command -v mcs >/dev/null; then
  echo "dotnet: installing mono-devel"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends mono-devel >/dev/null
fi

python3 dotnet/gen-results.py include/padrix.h "$out/Results.g.cs"
mcs -nologo -target:library -warnaserror -out:"$out/Padrix.Net.dll" -doc:"$out/Padrix.Net.xml" -nowarn:1591 \
  dotnet/src/*.cs "$out/Results.g.cs"
cp dotnet/src/Padrix.Net.dll.config "$out/"
mcs -nologo -warnaserror -out:"$out/padrix-sale.exe" -r:"$out/Padrix.Net.dll" dotnet/example/Sale.cs
mcs -nologo -warnaserror -out:"$out/Padrix.Net.Tests.exe" -r:"$out/Padrix.Net.dll" -r:System.Core.dll \
  dotnet/tests/Tests.cs

# The layouts of padrix.h on each target, from that target's compiler.
layout() {
  local name=$1 cc=$2 objcopy=$3
  command -v "$cc" >/dev/null || { echo "dotnet: no $cc, layout-$name.bin not made"; return; }
  "$cc" -c -Iinclude dotnet/tests/layout.c -o "$out/layout-$name.o"
  "$objcopy" -O binary -j .pplay "$out/layout-$name.o" "$out/layout-$name.bin"
}
layout linux64 gcc objcopy
layout win32 i686-w64-mingw32-gcc i686-w64-mingw32-objcopy
layout win64 x86_64-w64-mingw32-gcc x86_64-w64-mingw32-objcopy
echo "dotnet: built $out/Padrix.Net.dll"

[ "${1:-}" = --test ] || exit 0
export PADRIX_LIB=$build/libpadrix.so.1
export PINPAD_SIM=$build/sim/pinpad-sim
export PINPAD_SIM_CARDS=$root/sim/cards
export PADRIX_VCB_DRIVER=$build/plugins/vcb/libpadrix_vcb_file.so
export PADRIX_VCB_TXT=$root/examples/config/PADRIX-VCB.TXT
export PADRIX_LAYOUT_DIR=$out
mono "$out/Padrix.Net.Tests.exe" && status=0 || status=$?

# The example, one chip sale against the simulator.
example=$(PINPAD_SIM=$PINPAD_SIM timeout 120 examples/sim/run-with-sim.sh --card sim/cards/emv_credit_pse.json \
  --script examples/sim/chip.json -- mono "$out/padrix-sale.exe" 2>&1) || true
if grep -q '^sale                done' <<<"$example"; then
  echo "dotnet: padrix-sale.exe: a chip sale done"
else
  echo "$example"
  echo "dotnet: padrix-sale.exe: FAILED"
  status=1
fi
exit $status
