#!/usr/bin/env bash
# Builds the packages and checks them as an integrator would use them:
#
#  1. the Debian packages (cpack in the Linux build, installed under /usr):
#     their files and declared dependencies;
#  2. unpacked into a scratch root (dpkg -x): the example host built against
#     that installation with pkg-config and with CMake, and run, with the
#     Python example, against the installed pinpad-sim: a swiped card with
#     PIN entry, an EMV chip card and its removal, a purse card and a debit;
#     a pytest test on the installed python3-padrix and its pinpad fixture;
#  3. installed into and removed from a private dpkg database: nothing left;
#  4. the Windows zip (when the Windows build, build-win, exists): its files
#     (x86/, and x64/ from build-win64 when built), and the example host
#     cross-built against each.
#
# PADRIX_BUILD_DIR (default build), PADRIX_WIN_BUILD_DIR (default build-win)
# and PADRIX_WIN64_BUILD_DIR (default build-win64) name the build directories.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${PADRIX_BUILD_DIR:-build}
winbuild=${PADRIX_WIN_BUILD_DIR:-build-win}
win64build=${PADRIX_WIN64_BUILD_DIR:-build-win64}
case $build in /*) ;; *) build=$root/$build ;; esac
case $winbuild in /*) ;; *) winbuild=$root/$winbuild ;; esac
case $win64build in /*) ;; *) win64build=$root/$win64build ;; esac

packages=(dpkg-dev file pkg-config python3 make gcc cmake ninja-build)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package-check: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/padrix-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "package-check: FAILED: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "package-check: ok: $*"; }

# Every line of the file $2 (a list of paths) must be in the listing $1.
expect_files() {
  local listing=$1 wanted=$2 what=$3 f
  while read -r f; do
    [ -n "$f" ] || continue
    grep -qxF -- "$f" "$listing" || fail "$what lacks $f"
  done <"$wanted"
}

# --------------------------------------------------------- Debian packages
echo "=== Debian packages"
cmake -S . -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DPADRIX_WERROR="${PADRIX_WERROR:-OFF}" \
  ${PADRIX_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" >/dev/null
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
deb() { ls "$build"/packages/"$1"_*.deb; }
for p in libpadrix1 libpadrix-dev padrix-tools python3-padrix; do
  [ -f "$(deb $p)" ] || { fail "no package $p"; continue; }
  dpkg-deb -c "$(deb $p)" | awk '{print $6}' | sed 's|^\./||' >"$scratch/$p.files"
done
cat >"$scratch/want-lib" <<EOF
$lib/libpadrix.so.1
$lib/libpadrix.so.1.0.0
$lib/padrix/libpadrix_tcp.so
$lib/padrix/libpadrix_vcb_file.so
usr/share/padrix/PADRIX.INI
usr/share/padrix/PURSE.INI
usr/share/padrix/PADRIX-VCB.TXT
EOF
cat >"$scratch/want-dev" <<EOF
usr/include/padrix.h
usr/include/padrix_version.h
usr/include/padrix_tcp.h
usr/include/padrix_vcb.h
$lib/libpadrix.so
$lib/pkgconfig/padrix.pc
$lib/cmake/padrix/padrixConfig.cmake
$lib/cmake/padrix/padrixConfigVersion.cmake
$lib/cmake/padrix/padrixTargets.cmake
usr/share/doc/padrix/api.md
usr/share/doc/padrix/testing-with-pinpad-sim.md
usr/share/doc/padrix/examples/host.c
usr/share/doc/padrix/examples/host.py
usr/share/doc/padrix/examples/host_ctypes.py
usr/share/doc/padrix/examples/CMakeLists.txt
usr/share/doc/padrix/examples/Makefile
usr/share/doc/padrix/examples/sim/run-with-sim.sh
EOF
cat >"$scratch/want-tools" <<EOF
usr/bin/padrix
usr/bin/pinpad-sim
usr/bin/padrix-profilegen
usr/share/padrix/cards/emv_credit_pse.json
usr/share/padrix/cards/purse_card.json
usr/share/doc/padrix/sim/README.md
usr/share/doc/padrix/field-replay.md
usr/share/man/man1/padrix.1.gz
usr/share/man/man1/pinpad-sim.1.gz
EOF
expect_files "$scratch/libpadrix1.files" "$scratch/want-lib" libpadrix1
expect_files "$scratch/libpadrix-dev.files" "$scratch/want-dev" libpadrix-dev
expect_files "$scratch/padrix-tools.files" "$scratch/want-tools" padrix-tools
cat >"$scratch/want-python" <<EOF
usr/lib/python3/dist-packages/padrix/__init__.py
usr/lib/python3/dist-packages/padrix/pinpad.py
usr/lib/python3/dist-packages/padrix/sim.py
usr/lib/python3/dist-packages/padrix/pytest_plugin.py
usr/lib/python3/dist-packages/padrix/py.typed
usr/lib/python3/dist-packages/padrix/padrix.h
usr/lib/python3/dist-packages/padrix-1.0.0.dist-info/entry_points.txt
usr/share/doc/python3-padrix/python.md
EOF
expect_files "$scratch/python3-padrix.files" "$scratch/want-python" python3-padrix
# No file in two packages (directories aside).
cat "$scratch"/*.files | grep -v '/$' | sort | uniq -d >"$scratch/dup"
[ ! -s "$scratch/dup" ] || fail "files in two packages: $(tr '\n' ' ' <"$scratch/dup")"
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
depends libpadrix1 | grep 'libc6' >/dev/null || fail "libpadrix1 does not declare libc6"
depends libpadrix1 | grep 'libstdc++6' >/dev/null || fail "libpadrix1 does not declare libstdc++6"
depends libpadrix-dev | grep -F 'libpadrix1 (= 1.0.0)' >/dev/null || fail "libpadrix-dev does not depend on libpadrix1"
depends padrix-tools | grep -F 'libpadrix1 (= 1.0.0)' >/dev/null || fail "padrix-tools does not depend on libpadrix1"
depends padrix-tools | grep 'libssl' >/dev/null || fail "padrix-tools does not declare libssl"
depends python3-padrix | grep -F 'libpadrix1 (= 1.0.0)' >/dev/null || fail "python3-padrix does not depend on libpadrix1"
[ "$(dpkg-deb -f "$(deb python3-padrix)" Architecture)" = all ] || fail "python3-padrix is not Architecture: all"
dpkg-deb -I "$(deb libpadrix1)" shlibs | grep '^libpadrix 1 libpadrix1' >/dev/null ||
  fail "libpadrix1 has no shlibs entry for libpadrix.so.1"
# The guides pinpad-sim --help names are where it says they are.
for doc in $("$build/sim/pinpad-sim" --help | grep -o '/usr/share/doc/[^ )]*\.md'); do
  grep -qxF -- "${doc#/}" "$scratch/padrix-tools.files" || fail "pinpad-sim --help names $doc, not in padrix-tools"
done
# Stripped programs: no symbol table left.
for p in usr/bin/padrix usr/bin/pinpad-sim; do
  dpkg-deb --fsys-tarfile "$(deb padrix-tools)" | tar -xO "./$p" >"$scratch/stripped" 2>/dev/null || continue
  file "$scratch/stripped" | grep -q 'not stripped' && fail "$p is not stripped"
done
ok "packages $(cd "$build/packages" && echo *.deb)"

# ------------------------------------------- the installation in a scratch root
echo "=== example hosts against the unpacked packages"
sysroot=$scratch/root
for p in libpadrix1 libpadrix-dev padrix-tools python3-padrix; do dpkg -x "$(deb $p)" "$sysroot"; done
prefix=$sysroot/usr
examples=$prefix/share/doc/padrix/examples
export LD_LIBRARY_PATH=$sysroot/$lib
export PINPAD_SIM=$prefix/bin/pinpad-sim
# The unpacked Python package (examples/host.py and the pytest test use it).
export PYTHONPATH=$sysroot/usr/lib/python3/dist-packages
"$prefix/bin/padrix" --version | grep '^padrix 1.0.0' >/dev/null || fail "padrix --version"
"$PINPAD_SIM" --version | grep '^pinpad-sim 1.0.0' >/dev/null || fail "pinpad-sim --version"
objdump -p "$sysroot/$lib/libpadrix.so.1.0.0" | grep 'SONAME *libpadrix.so.1$' >/dev/null || fail "SONAME"

# pkg-config, with the .pc file found where it was unpacked (paths relative to it).
cp -r "$examples" "$scratch/with-pkgconfig"
PKG_CONFIG_PATH=$sysroot/$lib/pkgconfig make -s -C "$scratch/with-pkgconfig" CFLAGS="-O2 -Wall -Wextra -Werror" ||
  fail "example host with pkg-config"
[ "$(PKG_CONFIG_PATH=$sysroot/$lib/pkgconfig pkg-config --modversion padrix)" = 1.0.0 ] || fail "pkg-config --modversion"
# CMake, with find_package(padrix).
cmake -S "$examples" -B "$scratch/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS=-Werror >/dev/null &&
  cmake --build "$scratch/with-cmake" >/dev/null || fail "example host with CMake"

# One scenario: run-with-sim.sh with the simulator options; the host's
# output must hold every expected line.
scenario() {
  local name=$1 host=$2 expect=$3
  shift 3
  local out=$scratch/$name.out
  local started=$SECONDS
  if ! PADRIX_RUN_FILES="$scratch/PURSE.INI $prefix/share/padrix/PADRIX-VCB.TXT" \
    timeout 120 "$examples/sim/run-with-sim.sh" "$@" -- $host --timeout 20 >"$out" 2>&1; then
    case $expect in *"sale done"*) fail "$name: exit status $?" ;; esac
  fi
  local line
  while IFS= read -r line; do
    grep -qF -- "$line" "$out" || { fail "$name: no line '$line'"; cat "$out" >&2; return; }
  done <<<"$expect"
  ok "$name ($((SECONDS - started)) s)"
}
printf '[VCB]\nDriver32=%s\n' "$sysroot/$lib/padrix/libpadrix_vcb_file.so" >"$scratch/PURSE.INI"
cards=$prefix/share/padrix/cards
swipe_expect='PP_iGetCard            PP_OK (0)
  card type           1 (magnetic stripe)
PP_iGetPIN             PP_OK (0)
PP_iClose              PP_OK (0)
sale                   done'
chip_expect='PP_iGetCard            PP_OK (0)
  card type           3 (EMV chip)
PP_iGetPIN             PP_OK (0)
PP_iRemoveCard         PP_OK (0)
sale                   done'
# The simulator's purse card takes the debit; its proof is accepted by the
# purse SAM (completion 0).
purse_expect='  card type           4 (purse)
PP_iVCGetBalance       PP_OK (0)
  balance             150.00
PP_iVCDebit            PP_OK (0)
  debit record        without signature, completion 0
PP_iRemoveCard         PP_OK (0)
PP_iClose              PP_OK (0)
sale                   done'
for host in "$scratch/with-pkgconfig/padrix-example-host" "$scratch/with-cmake/padrix-example-host" \
  "python3 $examples/host.py --library $sysroot/$lib/libpadrix.so.1" \
  "python3 $examples/host_ctypes.py --library $sysroot/$lib/libpadrix.so.1"; do
  case $host in
    *host_ctypes.py*) tag=python-ctypes ;;
    python3*) tag=python ;;
    */with-cmake/*) tag=cmake ;;
    *) tag=pkg-config ;;
  esac
  case $tag in python*) ;; *) [ -x "${host%% *}" ] || continue ;; esac
  scenario "$tag swipe+PIN" "$host" "$swipe_expect" --script "$examples/sim/swipe-pin.json"
  scenario "$tag chip" "$host" "$chip_expect" --card "$cards/emv_credit_pse.json" \
    --script "$examples/sim/chip.json"
  scenario "$tag purse" "$host" "$purse_expect" --card "$cards/purse_card.json" \
    --sam1 "$examples/sim/purse-sam.json" --script "$examples/sim/purse.json"
done

# A POS team's test on the installed python3-padrix: the pinpad fixture of
# its pytest plugin (found through the package's entry point), the installed
# simulator and card profiles.
echo "=== a pytest test on the installed python3-padrix"
mkdir "$scratch/pytest"
cat >"$scratch/pytest/test_sale.py" <<EOF
import padrix


def test_sale(pinpad):
    assert padrix.__file__.startswith("$sysroot/")
    pinpad.insert("emv_credit_pse.json").pin("1234", delay_ms=300)
    with pinpad:
        card = pinpad.get_card(timeout=20)
        assert card.card_type == 3 and card.online_pin
        assert len(pinpad.get_pin(card.pan, bytes(16))) == 16
EOF
if (cd "$scratch/pytest" && PADRIX_LIB=$sysroot/$lib/libpadrix.so.1 PADRIX_TEST_INSTALLED=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider test_sale.py >"$scratch/pytest.out" 2>&1); then
  ok "python3-padrix: $(tail -n 1 "$scratch/pytest.out")"
else
  fail "pytest on python3-padrix"
  tail -n 30 "$scratch/pytest.out" >&2
fi

# The worked example of docs/testing-with-pinpad-sim.md, as it stands there,
# with the paths of the unpacked tree.
echo "=== the worked example of the testing guide"
guide=$prefix/share/doc/padrix/testing-with-pinpad-sim.md
python3 - "$guide" "$scratch/guide-ci.sh" <<'PY'
import sys
text = open(sys.argv[1]).read()
start = text.index("```sh\n", text.index("`ci/pinpad-tests.sh`")) + 6
open(sys.argv[2], "w").write(text[start:text.index("\n```\n", start)] + "\n")
PY
sed -i "s|/usr/share/|$sysroot/usr/share/|g" "$scratch/guide-ci.sh"
mkdir "$scratch/guide"
started=$SECONDS
if (cd "$scratch/guide" && PATH=$prefix/bin:$PATH PKG_CONFIG_PATH=$sysroot/$lib/pkgconfig \
  bash "$scratch/guide-ci.sh" >"$scratch/guide.out" 2>&1); then
  ok "the testing guide's ci/pinpad-tests.sh ($((SECONDS - started)) s)"
else
  fail "the testing guide's ci/pinpad-tests.sh"
  tail -n 20 "$scratch/guide.out" >&2
fi

# ------------------------------------------------------- install and remove
echo "=== install and remove with dpkg"
dpkgroot=$scratch/dpkg
mkdir -p "$dpkgroot/var/lib/dpkg/info" "$dpkgroot/var/lib/dpkg/updates" "$dpkgroot/var/lib/dpkg/triggers"
touch "$dpkgroot/var/lib/dpkg/status"
dpkg_local() {
  dpkg --root="$dpkgroot" --admindir="$dpkgroot/var/lib/dpkg" --instdir="$dpkgroot" \
    --force-not-root --force-script-chrootless --force-depends --log=/dev/null "$@"
}
installed_files() { find "$dpkgroot" -path "$dpkgroot/var" -prune -o -type f -print -o -type l -print | sort; }
dpkg_local -i "$(deb libpadrix1)" "$(deb libpadrix-dev)" "$(deb padrix-tools)" "$(deb python3-padrix)" >"$scratch/dpkg.log" 2>&1 ||
  { fail "dpkg -i"; cat "$scratch/dpkg.log" >&2; }
[ -x "$dpkgroot/usr/bin/pinpad-sim" ] && [ -f "$dpkgroot/usr/include/padrix.h" ] || fail "dpkg -i installed nothing"
installed_files >"$scratch/after-install"
dpkg_local -r python3-padrix padrix-tools libpadrix-dev >>"$scratch/dpkg.log" 2>&1 || fail "dpkg -r python3-padrix padrix-tools libpadrix-dev"
installed_files >"$scratch/after-remove"
grep -v '/$' "$scratch/libpadrix1.files" | sed "s|^|$dpkgroot/|" | sort >"$scratch/lib-only"
comm -3 "$scratch/after-remove" "$scratch/lib-only" >"$scratch/left"
[ ! -s "$scratch/left" ] || fail "removing the tools and -dev packages: $(tr -s '\n\t' '  ' <"$scratch/left")"
dpkg_local -r libpadrix1 >>"$scratch/dpkg.log" 2>&1 || fail "dpkg -r libpadrix1"
[ -z "$(installed_files)" ] || fail "removing libpadrix1 left files: $(installed_files | tr '\n' ' ')"
[ -z "$(find "$dpkgroot/usr" -mindepth 1 2>/dev/null)" ] || fail "directories left under /usr"
ok "install $(wc -l <"$scratch/after-install") files, remove all"

# ----------------------------------------------------------------- Windows
if [ -f "$winbuild/PADRIX.DLL" ]; then
  echo "=== Windows zip"
  rm -rf "$winbuild/packages"
  # The 64-bit build's binaries (x64/) and Padrix.Net (dotnet/) join the
  # zip when they are built.
  [ -f "$win64build/PADRIX.DLL" ] && export PADRIX_WIN64_BUILD_DIR=$win64build
  [ -f "$build/dotnet/Padrix.Net.dll" ] && export PADRIX_DOTNET_DIR=$build/dotnet
  (cd "$winbuild" && cpack -G ZIP >"$scratch/cpack-win.log" 2>&1) || { cat "$scratch/cpack-win.log" >&2; exit 1; }
  zip=$(ls "$winbuild"/packages/padrix-*-win32.zip)
  cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | sort >"$scratch/zip.files"
  arches=(x86)
  [ -z "${PADRIX_WIN64_BUILD_DIR:-}" ] || arches+=(x64)
  printf '%s\n' padrix.def padrix.h padrix_version.h PADRIX.INI PURSE.INI PADRIX-VCB.TXT README.txt \
    host.c api.md >"$scratch/want-zip"
  for arch in "${arches[@]}"; do
    printf "$arch/%s\n" PADRIX.DLL PADRIX.lib PADRIX_TCP.DLL PADRIX_VCB_FILE.DLL >>"$scratch/want-zip"
    [ ! -f "$winbuild/tools/cli/padrix.exe" ] || echo "$arch/padrix.exe" >>"$scratch/want-zip"
  done
  [ -z "${PADRIX_DOTNET_DIR:-}" ] || printf 'dotnet/%s\n' Padrix.Net.dll padrix-sale.exe >>"$scratch/want-zip"
  expect_files "$scratch/zip.files" "$scratch/want-zip" "$(basename "$zip")"
  mkdir "$scratch/win" && (cd "$scratch/win" && cmake -E tar xf "$zip")
  windir=$(ls -d "$scratch"/win/padrix-*-win32)
  # The zip's PURSE.INI names the driver DLL of the zip, not a Linux path.
  grep -qx 'Driver32=PADRIX_VCB_FILE.DLL' <(tr -d '\r' <"$windir/PURSE.INI") ||
    fail "the zip's PURSE.INI does not name PADRIX_VCB_FILE.DLL"
  # A host links with the import library of its width, as padrix.h declares the exports.
  for arch in "${arches[@]}"; do
    tool=i686-w64-mingw32 machine='Intel 80386'
    [ "$arch" = x64 ] && tool=x86_64-w64-mingw32 machine='x86-64'
    exe=$scratch/win/padrix-example-host-$arch.exe
    if $tool-gcc -Wall -Wextra -Werror -O2 "$windir/host.c" -I"$windir" "$windir/$arch/PADRIX.lib" -o "$exe" &&
      $tool-objdump -p "$exe" | grep 'DLL Name: PADRIX.DLL' >/dev/null &&
      file "$windir/$arch/PADRIX.DLL" | grep -F "$machine" >/dev/null; then
      ok "$(basename "$zip") $arch/: padrix-example-host-$arch.exe built"
    else
      fail "Windows $arch example host against the zip"
    fi
  done
  ok "$(basename "$zip"): $(wc -l <"$scratch/zip.files") files"
else
  echo "=== Windows zip: skipped ($winbuild/PADRIX.DLL not built)"
fi

if [ "$failures" -gt 0 ]; then
  echo "package-check: $failures failure(s)" >&2
  exit 1
fi
echo "package-check: all checks passed"
