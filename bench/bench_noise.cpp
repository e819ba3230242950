// Chip transactions on a noisy line at 0.1 %, 0.3 % and 1 % of the bytes hit
// each way: the share that ends with the card's record, beside the share
// the frame protocol's three attempts allow for the frames of a transaction
// (their sizes taken from a run without noise), so that a shortfall of the
// library shows apart from the protocol's limit. PADRIX_NOISE_COUNT sets
// the transactions per rate (30).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/chip_run.h"
#include "support/noisy_line.h"

namespace {

int transactionsPerRate() {
    const char *n = std::getenv("PADRIX_NOISE_COUNT");
    return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 30;
}

void BM_NoisyLine(benchmark::State &state) {
    const double rate = static_cast<double>(state.range(0)) / 1000.0;
    const int count = transactionsPerRate();
    for (auto _ : state) {
        pinpad_sim::PtySimulator pad;
        testsupport::NoisyLine line(pad.path(), 20261225 + static_cast<uint64_t>(state.range(0)));
        testsupport::TempDir dir;
        dir.write("PADRIX.INI", "[PinPad]\nDevice=" + line.path() + "\n");
        testsupport::ScopedDirs dirs(dir.path(), dir.path());
        if (PP_iOpen() != 0) {
            state.SkipWithError("PP_iOpen");
            return;
        }
        pad.sim().clear_recording();
        const auto clean = testsupport::runChipTransaction(pad.sim());
        const auto sizes = testsupport::exchangeSizes(pad.sim().recording());
        size_t bytes = 0;
        for (const auto &[req, rsp] : sizes) bytes += req + rsp;
        const double limit = testsupport::runSuccess(rate, sizes);

        int ok = 0, wrong = 0;
        std::map<int, int> results;
        double ms = 0;
        for (int i = 0; i < count; ++i) {
            line.setRate(rate);
            const auto o = testsupport::runChipTransaction(pad.sim());
            line.setRate(0);
            pad.sim().clear_recording();
            ++results[o.card];
            ms += o.ms;
            if (o.card == 0) (o.record == clean.record ? ok : wrong)++;
        }
        PP_iClose();
        std::string spread;
        for (const auto &[r, n] : results)
            spread += " " + std::to_string(r) + " x" + std::to_string(n);
        std::printf(
            "rate %.1f %%: success %5.1f %% (%d of %d), protocol limit %5.1f %% "
            "(%zu exchanges, %zu frame bytes), wrong records %d, %.0f ms each; results%s\n",
            rate * 100, 100.0 * ok / count, ok, count, 100.0 * limit, sizes.size(), bytes, wrong,
            ms / count, spread.c_str());
        std::fflush(stdout);
        state.counters["success_pct"] = 100.0 * ok / count;
        state.counters["limit_pct"] = 100.0 * limit;
        state.counters["wrong_records"] = wrong;
        (void)clean;
    }
}
BENCHMARK(BM_NoisyLine)->Arg(1)->Arg(3)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
