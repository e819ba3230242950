#!/usr/bin/env bash
# Runs a host program against pinpad-sim: starts the simulator with the
# given options, writes a PADRIX.INI naming its pseudo-terminal (and a trace
# file) into a scratch directory, runs the program there and stops the
# simulator. The program's exit status is the script's.
#
#   run-with-sim.sh [--keep DIR] SIM-OPTIONS... -- PROGRAM ARGS...
#
#   run-with-sim.sh --script swipe-pin.json -- ./padrix-example-host --timeout 20
#
# PINPAD_SIM names the simulator (default: pinpad-sim on the PATH). Files
# named by PADRIX_RUN_FILES (blank-separated) are copied into the scratch
# directory first (e.g. PADRIX-VCB.TXT, PURSE.INI). With --keep DIR the
# scratch directory is DIR and stays: trace.log and sim.err are in it.
set -euo pipefail
sim=${PINPAD_SIM:-pinpad-sim}
keep=
if [ "${1:-}" = --keep ]; then
  keep=$2
  shift 2
fi
sim_args=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  sim_args+=("$1")
  shift
done
[ "${1:-}" = -- ] || { echo "usage: run-with-sim.sh [--keep DIR] SIM-OPTIONS... -- PROGRAM ARGS..." >&2; exit 2; }
shift
[ $# -gt 0 ] || { echo "run-with-sim.sh: no program to run" >&2; exit 2; }
program=$1
shift
case $program in
  */*) program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program") ;;
esac

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  dir=$(cd "$keep" && pwd)
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/padrix-run.XXXXXX")
fi
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  [ -n "$keep" ] || rm -rf "$dir"
}
trap cleanup EXIT

# The simulator prints its pseudo-terminal's path as its first line.
"$sim" "${sim_args[@]}" >"$dir/sim.out" 2>"$dir/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$dir/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
pty=$(head -n 1 "$dir/sim.out" 2>/dev/null || true)
if [ -z "$pty" ]; then
  echo "run-with-sim.sh: pinpad-sim did not start" >&2
  cat "$dir/sim.err" >&2
  exit 1
fi
for f in ${PADRIX_RUN_FILES:-}; do cp "$f" "$dir/"; done
printf '[PinPad]\nDevice=%s\n[Debug]\nFileName=%s\n' "$pty" "$dir/trace.log" >"$dir/PADRIX.INI"
# The purse back office: PURSE.INI is looked up in the profile directory.
export PADRIX_PROFILE_DIR=${PADRIX_PROFILE_DIR:-$dir}
status=0
(cd "$dir" && "$program" "$@") || status=$?
# A script the simulator could not carry out ends its run with status 3 and
# says why on stderr: shown here, and the run fails with it.
kill -TERM "$sim_pid" 2>/dev/null || true
sim_status=0
wait "$sim_pid" 2>/dev/null || sim_status=$?
sim_pid=
if [ "$sim_status" = 3 ]; then
  grep '^pinpad-sim: script' "$dir/sim.err" >&2 || true
  [ "$status" != 0 ] || status=3
fi
exit "$status"
