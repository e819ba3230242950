// Round trip of one frame exchange over a pseudo-terminal, and the CPU the
// library spends while it waits for an answer that never comes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "link/pinpad.h"
#include "padrix.h"
#include "pinpad_sim.h"
#include "support/tempdir.h"

namespace {

// The simulator is constructed before the constructor body runs, because its path goes into
// PADRIX.INI, which is written before PP_iOpen.
struct OpenSim {
    pinpad_sim::PtySimulator sim;
    testsupport::TempDir profile, cwd;
    testsupport::ScopedDirs *dirs = nullptr;
    OpenSim() {
        profile.write("PADRIX.INI", "[PinPad]\nDevice=" + sim.path() + "\n");
        dirs = new testsupport::ScopedDirs(cwd.path(), profile.path());
        PP_iOpen();
    }
    // This body runs before the members are destroyed, so the library closes while the simulator
    // still exists, and dirs goes before the directories it was given.
    ~OpenSim() {
        PP_iClose();
        delete dirs;
    }
};

// Counts the CPU time of all threads in the process, not just the calling one.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_RoundTrip(benchmark::State &state) {
    OpenSim s;
    std::vector<double> us;
    // Room for the 1000 iterations registered below, so push_back does not reallocate during the
    // run.
    us.reserve(1000);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int16_t r = iPinpadCommand(0x0001, 0, nullptr, 1500, 0, 0, nullptr, nullptr, nullptr);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
        if (r != 0) state.SkipWithError("exchange failed");
    }
    std::sort(us.begin(), us.end());
    // An index into the sorted times: 1000 samples give element 500 here and element 990 for the
    // 99th percentile, with nine slower ones above it.
    state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
    state.counters["p99_us"] = us.empty() ? 0 : us[us.size() * 99 / 100];
}
BENCHMARK(BM_RoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_IdleWait10s(benchmark::State &state) {
    OpenSim s;
    for (auto _ : state) {
        const double c0 = cpuSeconds();
        uint8_t buf[4];
        int len = 0;
        iPinpadCommand(0, 0, nullptr, 10000, 0x0033, 4, &len, buf, nullptr);
        state.counters["cpu_ms"] = (cpuSeconds() - c0) * 1000.0;
    }
}
// A single iteration, since each one waits out the ten seconds; real time is reported because CPU
// time would hide the wait.
BENCHMARK(BM_IdleWait10s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
