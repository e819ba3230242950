#!/usr/bin/env bash
# Checks that a Windows DLL exports exactly the names and ordinals of its
# module definition file. Usage: check-exports.sh DLL DEF
set -euo pipefail
dll=$1 def=$2
expected=$(awk '/^ *[A-Za-z_][A-Za-z0-9_]* +@[0-9]+/ {sub("@","",$2); print $2, $1}' "$def" | sort)
# The i686 tools read 32-bit DLLs only, the x86-64 ones 64-bit DLLs only.
dump=$(i686-w64-mingw32-objdump -p "$dll" 2>/dev/null || x86_64-w64-mingw32-objdump -p "$dll")
base=$(awk '/^Ordinal Base/ && !b {print $3; b=1}' <<<"$dump")
actual=$(awk -v base="$base" '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^$/ {t=0} t {gsub(/[\[\]]/,""); print $1+base, $2}' <<<"$dump" | sort)
if [ "$expected" != "$actual" ]; then
  echo "exports of $dll differ from $def:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports of $dll: $(echo "$actual" | wc -l) names with their ordinals, as $def says"
