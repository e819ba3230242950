// Many chip transactions in one process against the simulated PIN-pad,
// optionally unplugging it (stopping the simulator and starting a new one
// on the same link name) every so many transactions, with what the process
// holds sampled as it goes.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/chip_run.h"
#include "support/os_faults.h"

namespace testsupport {

struct LongRunSample {
    int done = 0;                 // transactions so far
    int fds = 0;                  // open descriptors
    long rssKb = 0;               // resident memory
    long traceBytes = 0;          // trace file size
    double msPerTransaction = 0;  // mean since the last sample
};

struct LongRunResult {
    int transactions = 0, successes = 0;
    std::vector<LongRunSample> samples;
    std::vector<std::string> failures;  // what went wrong, one line each
    // While unplugged: the first call's result and time, the open's result.
    std::vector<int16_t> awayResults, awayOpens;
    std::vector<double> awayMs;
    double totalMs = 0;
};

// Runs `count` transactions; every `unplugEvery` (0: never) the PIN-pad
// goes away and comes back. A sample is taken every `sampleEvery`.
inline LongRunResult longRun(int count, int unplugEvery, int sampleEvery,
                             const std::function<void(const LongRunSample &)> &onSample = {}) {
    LongRunResult r;
    LinkedProfile profile;
    LinkedSimulator pad(profile.link());
    if (PP_iOpen() != 0) {
        r.failures.push_back("first PP_iOpen failed");
        return r;
    }
    ChipRecord expected;
    auto last = std::chrono::steady_clock::now();
    const auto start = last;
    for (int i = 1; i <= count; ++i) {
        const ChipOutcome o = runChipTransaction(pad.sim());
        pad.sim().clear_recording();
        ++r.transactions;
        if (i == 1) expected = o.record;
        if (o.card == 0 && o.remove == 0 && o.record == expected) {
            ++r.successes;
        } else {
            r.failures.push_back("transaction " + std::to_string(i) + ": PP_iGetCard " +
                                 std::to_string(o.card) + ", PP_iRemoveCard " +
                                 std::to_string(o.remove));
        }
        if (unplugEvery > 0 && i % unplugEvery == 0 && i < count) {
            pad.unplug();
            const auto t0 = std::chrono::steady_clock::now();
            r.awayResults.push_back(PP_iDisplay("ausente"));
            r.awayMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            PP_iClose();
            r.awayOpens.push_back(PP_iOpen());
            pad.plug();
            const int16_t back = PP_iOpen();
            if (back != 0) {
                r.failures.push_back("PP_iOpen after plugging back: " + std::to_string(back));
                break;
            }
        }
        if (i % sampleEvery == 0 || i == count) {
            const auto now = std::chrono::steady_clock::now();
            const int since = (i % sampleEvery == 0) ? sampleEvery : i % sampleEvery;
            LongRunSample s{i, openDescriptors(), residentKb(), fileSize(profile.trace()),
                            std::chrono::duration<double, std::milli>(now - last).count() / since};
            last = now;
            r.samples.push_back(s);
            if (onSample) onSample(s);
        }
    }
    r.totalMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    PP_iClose();
    return r;
}

}  // namespace testsupport
