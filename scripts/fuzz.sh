#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each in turn in fork mode, starting
# from the committed seed corpus; prints per target the executions, the
# coverage (edges, features), the corpus size and the findings.
#
#   scripts/fuzz.sh [seconds-per-target] [target ...]
#
# PADRIX_FUZZ_JOBS   worker processes (default: the cores, at most 4)
# PADRIX_FUZZ_BUILD  build directory (default: build-fuzz)
# The growing corpus of each target is kept in <build>/corpus/<target>, the
# findings in <build>/findings/<target>, and every run's executions are
# added to <build>/fuzz-totals.txt. Exit status 1 when a target found
# something: keep the input in fuzz/findings/<target>/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
all=(frame device atr getcard_chip purse config bintable data trace oda)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
build=${PADRIX_FUZZ_BUILD:-build-fuzz}
jobs=${PADRIX_FUZZ_JOBS:-$(nproc)}
[ "$jobs" -le 4 ] || jobs=4

# clang and its runtime libraries (libFuzzer, the sanitizers) of the same version.
sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
install() {
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@"
}
need=()
command -v clang++ >/dev/null || need+=(clang)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
[ ${#need[@]} -eq 0 ] || install "${need[@]}"
resource=$(clang++ -print-resource-dir)
if ! ls "$resource"/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  install "libclang-rt-$major-dev"
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DPADRIX_FUZZ=ON -DPADRIX_TESTS=OFF \
  -DPADRIX_WERROR="${PADRIX_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null
build=$(cd "$build" && pwd)
src=$PWD

# Short allocation stacks: the targets allocate in every run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=4}
found=0
rows=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  log="$build/fuzz-$t.log"
  mkdir -p "$corpus" "$findings"
  echo "fuzz: $t for ${seconds}s on $jobs workers (log: $log)"
  # New inputs go to the first directory; the committed seeds and past
  # findings are read only.
  dirs=("$corpus" "$src/fuzz/corpus/$t")
  [ ! -d "$src/fuzz/findings/$t" ] || dirs+=("$src/fuzz/findings/$t")
  # In the build directory, which holds no PADRIX.INI of a person trying the
  # library by hand; every path absolute.
  (cd "$build" && "$bin" -fork="$jobs" -ignore_crashes=1 -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
    "${dirs[@]}") >"$log" 2>&1 || true
  # Fork mode reports "#<execs>: cov: <edges> ft: <features> corp: <n> ... crash: a/b/c".
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(find "$corpus" -type f | wc -l)
  new=$(find "$findings" -type f | wc -l)
  [ -n "$execs" ] || execs=0
  echo "$t $execs" >>"$build/fuzz-totals.txt"
  total=$(awk -v t="$t" '$1 == t { s += $2 } END { print s + 0 }' "$build/fuzz-totals.txt")
  rows+=("$(printf '%-13s %12s %12s %6s %7s %7s %5s' "$t" "$execs" "$total" "${cov:-?}" "${ft:-?}" "$corp" "$new")")
  [ "$new" -eq 0 ] || found=1
done
echo
printf '%-13s %12s %12s %6s %7s %7s %5s\n' target executions "all runs" edges features corpus finds
printf '%s\n' "${rows[@]}"
if [ "$found" -ne 0 ]; then
  echo "fuzz: findings in $build/findings/ (reproduce: $build/fuzz/fuzz_<target> <file>)"
  exit 1
fi
