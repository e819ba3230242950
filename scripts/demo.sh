#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a card acquisition
# (PP_iGetCard) on the simulated PIN-pad, where a scripted cardholder swipes
# a card once the display invites it; prints what the host receives.
#   demo.sh        a magnetic-stripe card (scripts/demo-swipe.json)
#   demo.sh chip   a whole EMV payment (padrix pay) with a chip card
#                  (sim/cards/emv_credit_pse.json, scripts/demo-chip.json)
#                  and the simulated issuer of scripts/demo-issuer.json,
#                  and the EMV steps of the library's trace
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
kind=${1:-swipe}
case $kind in
  swipe | chip) ;;
  *) echo "usage: demo.sh [swipe|chip]" >&2; exit 2 ;;
esac
bash scripts/setup.sh
build=${PADRIX_BUILD_DIR:-build}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/padrix-demo.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# pinpad-sim prints the pseudo-terminal's path as its first line.
"$build/sim/pinpad-sim" --script "$root/scripts/demo-$kind.json" \
  >"$scratch/sim.out" 2>"$scratch/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
pty=$(head -n 1 "$scratch/sim.out" 2>/dev/null || true)
if [ -z "$pty" ]; then
  echo "demo: pinpad-sim did not start" >&2
  cat "$scratch/sim.err" >&2
  exit 1
fi

printf '[PinPad]\nDevice=%s\n[Debug]\nFileName=%s\n' "$pty" "$scratch/trace.log" \
  >"$scratch/PADRIX.INI"
if [ "$kind" = chip ]; then
  echo "demo: pinpad-sim serves $pty; its cardholder inserts a chip card when the PIN-pad asks"
else
  echo "demo: pinpad-sim serves $pty; its cardholder swipes a card when the PIN-pad asks"
fi
status=0
if [ "$kind" = chip ]; then
  echo "demo: padrix pay of 25.00 BRL, the simulated issuer answering (from a directory whose"
  echo "      PADRIX.INI names that line)"
  (cd "$scratch" && "$build/tools/cli/padrix" pay --amount 2500 --timeout 20 \
    --date "$(date +%Y%m%d)" --issuer "$root/scripts/demo-issuer.json") || status=$?
else
  echo "demo: padrix getcard (from a directory whose PADRIX.INI names that line)"
  (cd "$scratch" && "$build/tools/cli/padrix" getcard --timeout 20 --date "$(date +%Y%m%d)") ||
    status=$?
fi
if [ "$kind" = chip ]; then
  echo
  echo "demo: the EMV steps in the library's trace"
  grep -E '^(-- |\*\*\* |AID |CVM Results |TVR |TSI |IACden |<<<)' "$scratch/trace.log" || true
fi
exit "$status"
