#!/usr/bin/env bash
# Runs every benchmark of bench/ and prints one table of ratios with the
# goals beside the figures (Markdown, as the README shows it), then the
# whole-transaction figures per line speed.
#
#   bash scripts/bench.sh                  builds build/padrix_bench and runs it
#   PADRIX_BENCH=path bash scripts/bench.sh           runs that binary instead
#   PADRIX_BENCH_BEFORE=path bash scripts/bench.sh    adds a "before" column from
#                                          another build, run in the same session
#   PADRIX_BENCH_REPS=N                    repetitions of the arithmetic (10)
#   PADRIX_BENCH_KEEP=dir                  keeps the raw figures there
#
# The machine may be shared: the arithmetic is repeated, interleaved with
# OpenSSL's, and the fastest CPU time of each counts; the transactions keep
# the best of three runs. Run it when the machine is quiet (see uptime).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v jq >/dev/null 2>&1; then
  echo "bench: installing jq"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends jq
fi

build=${PADRIX_BUILD_DIR:-build}
after=${PADRIX_BENCH:-}
if [ -z "$after" ]; then
  bash scripts/setup.sh >/dev/null
  cmake --build "$build" --target padrix_bench >/dev/null
  after=$build/padrix_bench
fi
before=${PADRIX_BENCH_BEFORE:-}
reps=${PADRIX_BENCH_REPS:-10}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/padrix-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
keep() {
  if [ -n "${PADRIX_BENCH_KEEP:-}" ]; then
    mkdir -p "$PADRIX_BENCH_KEEP"
    cp "$scratch"/before "$scratch"/after "$PADRIX_BENCH_KEEP"/
  fi
}

# One line per figure: run name, figure, value.
figures() {
  local binary=$1 out=$2
  echo "bench: $binary: arithmetic" >&2
  "$binary" --benchmark_filter='Rsa|OpenSsl|Sha1|OdaRecover' --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json 2>/dev/null |
    jq -r '.benchmarks[] | select(.run_type == "iteration") |
           [.run_name, "cpu_" + .time_unit, .cpu_time] | @tsv' >"$out"
  echo "bench: $binary: transactions, round trip and idle wait (a few minutes)" >&2
  "$binary" --benchmark_filter='Transaction|Idle|RoundTrip' --benchmark_format=json 2>/dev/null |
    jq -r '.benchmarks[] | select(.run_type == "iteration") | .run_name as $n |
           ((to_entries[] | select((.value | type) == "number")) | [$n, .key, .value]),
           (if .error_occurred then [$n, "error", 1] else empty end) | @tsv' >>"$out"
  echo "bench: $binary: the purse debit and the line check on a noisy line (several minutes)" >&2
  "$binary" --benchmark_filter='NoisyDebit|WrongAnswers' --benchmark_format=json 2>/dev/null |
    jq -r '.benchmarks[] | select(.run_type == "iteration") | .run_name as $n |
           ((to_entries[] | select((.value | type) == "number")) | [$n, .key, .value]),
           (if .error_occurred then [$n, "error", 1] else empty end) | @tsv' >>"$out"
}

figures "$after" "$scratch/after"
if [ -n "$before" ]; then
  figures "$before" "$scratch/before"
else
  : >"$scratch/before"
fi
keep

echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
awk -F'\t' -v have_before="$([ -n "$before" ] && echo 1 || echo 0)" '
  FILENAME ~ /before$/ { side = "b" } FILENAME ~ /after$/ { side = "a" }
  {
    key = side SUBSEP $1 SUBSEP $2
    # The fastest repetition counts.
    if (!(key in v) || $3 + 0 < v[key]) v[key] = $3 + 0
  }
  function get(s, run, fig,    key) {
    key = s SUBSEP run SUBSEP fig
    return (key in v) ? v[key] : ""
  }
  function ratio(s, a, b, fig,    x, y) {
    x = get(s, a, fig); y = get(s, b, fig)
    return (x == "" || y == "" || y == 0) ? "" : x / y
  }
  function cell(x, fmt) { return x == "" ? "-" : sprintf(fmt, x) }
  function met(x, limit, above) {
    if (x == "") return "-"
    return (above ? x >= limit : x <= limit) ? "yes" : "no"
  }
  function row(what, target, limit, above, fb, fa, fmt,    line) {
    line = "| " what " | " target " | "
    if (have_before) line = line cell(fb, fmt) " | "
    print line cell(fa, fmt) " | " met(fa, limit, above) " |"
  }
  function chip(s, baud, trace) {
    return get(s, "BM_ChipTransaction/" baud "/" trace "/iterations:1/real_time", "ratio")
  }
  function lib(s, kind, baud, trace, fig) {
    return get(s, "BM_" kind "Transaction/" baud "/" trace "/iterations:1/real_time", fig)
  }
  END {
    head = "| goal | target | "
    rule = "|---|---|"
    if (have_before) { head = head "before | "; rule = rule "---|" }
    print head "after | met |"
    print rule "---|---|"
    row("chip transaction, 19200 baud: elapsed / wire time", "<= 1.01", 1.01, 0,
        chip("b", 19200, 1), chip("a", 19200, 1), "%.4f")
    row("chip transaction, 115200 baud: elapsed / wire time", "<= 1.03", 1.03, 0,
        chip("b", 115200, 1), chip("a", 115200, 1), "%.4f")
    row("EMV completion, 19200 baud: elapsed / wire time", "<= 1.01", 1.01, 0,
        lib("b", "Completion", 19200, 1, "ratio"), lib("a", "Completion", 19200, 1, "ratio"), "%.4f")
    row("EMV completion, 115200 baud: elapsed / wire time", "<= 1.03", 1.03, 0,
        lib("b", "Completion", 115200, 1, "ratio"), lib("a", "Completion", 115200, 1, "ratio"), "%.4f")
    row("purse card and debit, 19200 baud: elapsed / wire time", "<= 1.01", 1.01, 0,
        lib("b", "Purse", 19200, 1, "ratio"), lib("a", "Purse", 19200, 1, "ratio"), "%.4f")
    row("purse card and debit, 115200 baud: elapsed / wire time", "<= 1.03", 1.03, 0,
        lib("b", "Purse", 115200, 1, "ratio"), lib("a", "Purse", 115200, 1, "ratio"), "%.4f")
    row("DDA chip transaction, 19200 baud: elapsed / wire time", "<= 1.01", 1.01, 0,
        lib("b", "Dda", 19200, 1, "ratio"), lib("a", "Dda", 19200, 1, "ratio"), "%.4f")
    row("CDA chip transaction, 19200 baud: elapsed / wire time", "<= 1.01", 1.01, 0,
        lib("b", "Cda", 19200, 1, "ratio"), lib("a", "Cda", 19200, 1, "ratio"), "%.4f")
    row("library time per exchange, median, chip 115200 baud, trace on (us)", "<= 50", 50, 0,
        lib("b", "Chip", 115200, 1, "lib_med_us"), lib("a", "Chip", 115200, 1, "lib_med_us"), "%.1f")
    row("library time per exchange, median, chip 115200 baud, trace off (us)", "<= 50", 50, 0,
        lib("b", "Chip", 115200, 0, "lib_med_us"), lib("a", "Chip", 115200, 0, "lib_med_us"), "%.1f")
    row("library time per exchange, median, chip unpaced, trace on (us)", "<= 50", 50, 0,
        lib("b", "Chip", 0, 1, "lib_med_us"), lib("a", "Chip", 0, 1, "lib_med_us"), "%.1f")
    row("byte in to the next byte out, median, chip 115200 baud, trace on (us)", "<= 50", 50, 0,
        lib("b", "Chip", 115200, 1, "byte_med_us"), lib("a", "Chip", 115200, 1, "byte_med_us"), "%.1f")
    split("0 1 2", e, " ")
    split("3|65537|a 248-byte exponent", label, "|")
    split("1.5 2 3", limit, " ")
    for (i = 1; i <= 3; ++i) {
      ours = "BM_RsaRecover/" e[i]; theirs = "BM_OpenSslModExp/" e[i]
      row("RSA 1984 bits, exponent " label[i] ": time / OpenSSL time", "<= " limit[i], limit[i], 0,
          ratio("b", ours, theirs, "cpu_us"), ratio("a", ours, theirs, "cpu_us"), "%.2f")
    }
    split("the issuer certificate, CA 1984 bits, e=65537|the ICC certificate, issuer 1984 bits, e=3|a dynamic signature, ICC 1024 bits, e=65537", odaLabel, "|")
    for (i = 1; i <= 3; ++i) {
      ours = "BM_OdaRecover/" e[i]; theirs = "BM_OpenSslOdaModExp/" e[i]
      row("RSA recovery of " odaLabel[i] ": time / OpenSSL time", "<= 2", 2, 0,
          ratio("b", ours, theirs, "cpu_us"), ratio("a", ours, theirs, "cpu_us"), "%.2f")
    }
    row("SHA-1, 500 bytes: speed / OpenSSL speed", ">= 0.7", 0.7, 1,
        ratio("b", "BM_OpenSslSha1/500", "BM_Sha1/500", "cpu_ns"),
        ratio("a", "BM_OpenSslSha1/500", "BM_Sha1/500", "cpu_ns"), "%.2f")
    row("PP_iGetCard waiting 10 s for no card: CPU time (ms)", "<= 10", 10, 0,
        get("b", "BM_GetCardIdle10s/0/iterations:1/real_time", "cpu_ms"),
        get("a", "BM_GetCardIdle10s/0/iterations:1/real_time", "cpu_ms"), "%.1f")
    split("1 3 10", permille, " ")
    for (i = 1; i <= 3; ++i) {
      run = "BM_NoisyDebit/" permille[i] "/iterations:1"
      row("purse debits on a line hitting " permille[i] / 10 " % of the bytes: misreported", "= 0", 0, 0,
          get("b", run, "misreported"), get("a", run, "misreported"), "%d")
    }
    for (i = 1; i <= 3; i += 2) {
      run = "BM_WrongAnswers/" (i == 1 ? 1 : 10) "/iterations:1"
      row("wrong answers accepted at " (i == 1 ? "0.1" : "1") " %, through the library", "= 0", 0, 0,
          get("b", run, "wire_wrong"), get("a", run, "wire_wrong"), "%d")
    }

    print ""
    print "| noisy line | debits done | failed | unknown | misreported | wrong answers, XOR alone | XOR and hex digits |"
    print "|---|---|---|---|---|---|---|"
    for (i = 1; i <= 3; ++i) {
      run = "BM_NoisyDebit/" permille[i] "/iterations:1"
      w = "BM_WrongAnswers/" permille[i] "/iterations:1"
      printf "| %s %% | %s | %s | %s | %s | %s | %s |\n", permille[i] / 10,
        cell(get("a", run, "done"), "%d"), cell(get("a", run, "failed"), "%d"),
        cell(get("a", run, "unknown"), "%d"), cell(get("a", run, "misreported"), "%d"),
        cell(get("a", w, "wrong_before"), "%d"), cell(get("a", w, "wrong_after"), "%d")
    }

    print ""
    print "| transaction | speed | trace | elapsed ms | wire ms | ratio | library us per exchange, median | worst | byte in to next byte out us, median | worst | answer late us | request pickup us | bytes | exchanges |"
    print "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    split("Chip Purse Dda Cda", kinds, " ")
    split("9600/1 19200/1 38400/1 115200/1 0/1 115200/0 0/0", cases, " ")
    for (k = 1; k <= 4; ++k) {
      for (c = 1; c <= 7; ++c) {
        run = "BM_" kinds[k] "Transaction/" cases[c] "/iterations:1/real_time"
        split(cases[c], bt, "/")
        if (get("a", run, "elapsed_ms") == "") continue
        printf "| %s | %s | %s | %.1f | %.1f | %s | %.1f | %.0f | %.1f | %.0f | %.0f | %.0f | %d | %d |\n",
          (k == 1 ? "chip" : k == 2 ? "purse + debit" : k == 3 ? "chip, DDA" : "chip, CDA"), (bt[1] == 0 ? "unpaced" : bt[1]),
          (bt[2] == 1 ? "on" : "off"), get("a", run, "elapsed_ms"), get("a", run, "wire_ms"),
          (bt[1] == 0 ? "-" : sprintf("%.4f", get("a", run, "ratio"))),
          get("a", run, "lib_med_us"), get("a", run, "lib_max_us"), get("a", run, "byte_med_us"),
          get("a", run, "byte_max_us"), get("a", run, "late_med_us"),
          get("a", run, "pickup_med_us"), get("a", run, "bytes"), get("a", run, "exchanges")
      }
    }
    print ""
    printf "Frame round trip over the pseudo-terminal: median %.0f us; the link waiting 10 s for an answer: %.1f ms CPU.\n",
      get("a", "BM_RoundTrip/iterations:1000", "median_us"),
      get("a", "BM_IdleWait10s/iterations:1/real_time", "cpu_ms")
    for (key in v) {
      split(key, part, SUBSEP)
      if (part[3] == "error") print "bench: " part[2] " failed (" (part[1] == "a" ? "after" : "before") ")"
    }
  }
' "$scratch/before" "$scratch/after"
