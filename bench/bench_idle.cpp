// The idle cost of a card acquisition: PP_iGetCard waiting 10 s for a card
// that never comes, against the simulated PIN-pad. Reported: the CPU time of
// the calling thread (the library's; the simulator serves the line from a
// thread of its own), the whole process's CPU time beside it, and the
// number of exchanges the wait made.

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>

#include "padrix.h"
#include "pinpad_sim.h"
#include "support/tempdir.h"

namespace {

double cpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_GetCardIdle10s(benchmark::State &state) {
    const bool trace = state.range(0) != 0;
    pinpad_sim::PtySimulator pty;
    testsupport::TempDir dir;
    std::string ini = "[PinPad]\nDevice=" + pty.path() + "\n";
    if (trace) ini += "[Debug]\nFileName=" + dir.file("trace.log") + "\n";
    dir.write("PADRIX.INI", ini);
    auto dirs = std::make_unique<testsupport::ScopedDirs>(dir.path(), dir.path());
    if (PP_iOpen() != 0) {
        state.SkipWithError("PP_iOpen failed");
        return;
    }
    pty.sim().clear_recording();
    for (auto _ : state) {
        char track1[80] = {}, track2[40] = {}, pan[20] = {}, name[27] = {};
        PPCardRequest req{};
        req.wVersion = PP_CARD_REQUEST_VERSION;
        req.iTimeout = 10;
        req.pszTrack1 = track1;
        req.pszTrack2 = track2;
        req.pszPan = pan;
        req.pszName = name;
        const double thread0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        const double process0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const int16_t r = PP_iGetCard(&req);
        state.counters["cpu_ms"] = cpuMs(CLOCK_THREAD_CPUTIME_ID) - thread0;
        state.counters["process_cpu_ms"] = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - process0;
        state.counters["result"] = r;
    }
    state.counters["exchanges"] = static_cast<double>(pty.sim().recording().requests().size());
    state.SetLabel(trace ? "trace" : "no trace");
    PP_iClose();
    dirs.reset();
    pty.stop();
}
BENCHMARK(BM_GetCardIdle10s)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
