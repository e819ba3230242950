// Long runs: thousands of chip transactions and card removals in one
// process against the simulated PIN-pad, once on a PIN-pad that stays, once
// with the PIN-pad unplugged and plugged back every 50 transactions. Prints
// descriptors, resident memory, trace size and time per transaction as it
// goes; PADRIX_LONGRUN_COUNT sets the number of transactions (2000).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/long_run.h"

namespace {

int transactionCount() {
    const char *n = std::getenv("PADRIX_LONGRUN_COUNT");
    return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 2000;
}

void BM_LongRun(benchmark::State &state) {
    const int unplugEvery = static_cast<int>(state.range(0));
    const int count = transactionCount();
    for (auto _ : state) {
        std::printf("\n%d chip transactions%s\n%8s %5s %9s %12s %10s %12s\n", count,
                    unplugEvery > 0 ? ", unplugged every 50" : "", "done", "fds", "rss_kb",
                    "trace_bytes", "ms/txn", "trace/txn");
        const auto r = testsupport::longRun(count, unplugEvery, 100, [](const auto &s) {
            std::printf("%8d %5d %9ld %12ld %10.1f %12.1f\n", s.done, s.fds, s.rssKb, s.traceBytes,
                        s.msPerTransaction, static_cast<double>(s.traceBytes) / s.done);
            std::fflush(stdout);
        });
        for (const auto &f : r.failures) std::printf("failure: %s\n", f.c_str());
        const bool allAway = std::all_of(r.awayResults.begin(), r.awayResults.end(),
                                         [](int16_t v) { return v == PP_E_LINK; }) &&
                             std::all_of(r.awayOpens.begin(), r.awayOpens.end(),
                                         [](int16_t v) { return v == PP_E_LINK; });
        const double awayMax =
            r.awayMs.empty() ? 0 : *std::max_element(r.awayMs.begin(), r.awayMs.end());
        std::printf(
            "successes %d of %d; unplugged %zu times, every call -11 while away: %s "
            "(slowest %.1f ms)\n",
            r.successes, r.transactions, r.awayResults.size(), allAway ? "yes" : "no", awayMax);
        if (!r.samples.empty()) {
            const auto &a = r.samples.front(), &b = r.samples.back();
            state.counters["fds_first"] = a.fds;
            state.counters["fds_last"] = b.fds;
            state.counters["rss_kb_first"] = static_cast<double>(a.rssKb);
            state.counters["rss_kb_last"] = static_cast<double>(b.rssKb);
        }
        state.counters["successes"] = r.successes;
        state.counters["ms_per_txn"] = r.transactions > 0 ? r.totalMs / r.transactions : 0;
    }
}
BENCHMARK(BM_LongRun)->Arg(0)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
