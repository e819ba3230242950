// A short long run: chip transactions and removals one after another in one
// process, then the same with the PIN-pad unplugged and plugged back on the
// same link name. Descriptors and memory stay where they were, the trace
// grows by the same amount for every transaction, every transaction
// succeeds, and while the PIN-pad is away the library says so at once.

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <vector>

#include "support/long_run.h"

namespace {

using testsupport::longRun;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Every transaction wrote the same number of trace bytes.
void expectLinearTrace(const testsupport::LongRunResult &r) {
    ASSERT_GE(r.samples.size(), 2u);
    const auto &a = r.samples.front(), &b = r.samples.back();
    const long perTxn = a.traceBytes / a.done;
    EXPECT_GT(perTxn, 0);
    EXPECT_EQ(b.traceBytes - a.traceBytes, perTxn * (b.done - a.done)) << "trace not linear";
}

// Bytes of the heap in use (the simulator's and the test's: the library
// has no heap of its own), exact where the resident size moves in pages.
size_t heapInUse() {
    return mallinfo2().uordblks;
}

TEST(LongRun, TransactionsHoldNothingBack) {
    std::vector<size_t> heap;
    const auto r = longRun(
        20, 0, 5, [&heap](const testsupport::LongRunSample &) { heap.push_back(heapInUse()); });
    EXPECT_EQ(r.successes, 20) << (r.failures.empty() ? "" : r.failures.front());
    ASSERT_EQ(r.samples.size(), 4u);
    for (const auto &s : r.samples) {
        EXPECT_EQ(s.fds, r.samples.front().fds) << "after " << s.done;
    }
    // After the first five (the allocator's and the simulator's working
    // sets), memory stays within a few pages.
    // (AddressSanitizer keeps freed memory in quarantine: not measured there.)
    if (!kSanitized) {
        EXPECT_LE(r.samples.back().rssKb - r.samples.front().rssKb, 512);
        // The growth per transaction, after the first five: a leak of even
        // a few hundred bytes a transaction shows.
        ASSERT_EQ(heap.size(), r.samples.size());
        const long grown = static_cast<long>(heap.back()) - static_cast<long>(heap.front());
        const int between = r.samples.back().done - r.samples.front().done;
        EXPECT_LE(grown / between, 256) << grown << " bytes over " << between << " transactions";
    }
    expectLinearTrace(r);
}

TEST(LongRun, UnpluggedPinpadIsReportedAtOnceAndOpensWhenBack) {
    const auto r = longRun(20, 8, 4);
    EXPECT_EQ(r.successes, 20) << (r.failures.empty() ? "" : r.failures.front());
    ASSERT_EQ(r.awayResults.size(), 2u);
    for (size_t i = 0; i < r.awayResults.size(); ++i) {
        EXPECT_EQ(r.awayResults[i], PP_E_LINK);
        EXPECT_EQ(r.awayOpens[i], PP_E_LINK);
        // At once: well inside one exchange's 1500 ms time-out.
        EXPECT_LT(r.awayMs[i], 1500.0);
    }
    for (const auto &s : r.samples) {
        EXPECT_EQ(s.fds, r.samples.front().fds) << "after " << s.done;
    }
    expectLinearTrace(r);
}

}  // namespace
