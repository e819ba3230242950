// Chip transactions on a noisy line: a relay between the library and the
// simulated PIN-pad hits 0.1 % of the bytes each way (dropped or changed).
// Every transaction ends with the card's exact record or with -12 (no valid
// frame after three attempts; -3 when a lost NAK leaves the PIN-pad silent),
// never with a record of wrong data, and
// within what the hit bytes can cost: each costs at most one failed attempt
// of an exchange.

#include <gtest/gtest.h>

#include <string>

#include "support/chip_run.h"
#include "support/noisy_line.h"

namespace {

// The longest a single hit byte can add: a request attempt waiting out its
// 2000 ms time-out and the 200 ms pause, plus the answer's repeat (500 ms
// pause, NAK, up to 200 ms for each byte that did not come).
constexpr double kMsPerHit = 2000 + 200 + 500 + 400;
// Room for a busy machine; a hang would take far longer.
constexpr double kMsSlack = 3000;

TEST(NoisyLine, ChipTransactionsEndWithTheExactRecordOrNoFrame) {
    pinpad_sim::PtySimulator pad;
    testsupport::NoisyLine line(pad.path(), 20261225);
    testsupport::TempDir dir;
    dir.write("PADRIX.INI", "[PinPad]\nDevice=" + line.path() + "\n");
    testsupport::ScopedDirs dirs(dir.path(), dir.path());
    ASSERT_EQ(PP_iOpen(), 0);

    const testsupport::ChipOutcome clean = testsupport::runChipTransaction(pad.sim());
    ASSERT_EQ(clean.card, 0);
    ASSERT_EQ(clean.remove, 0);

    constexpr int kTransactions = 12;
    int successes = 0, noFrame = 0;
    uint64_t hits = 0;
    for (int i = 0; i < kTransactions; ++i) {
        SCOPED_TRACE("transaction " + std::to_string(i + 1));
        const auto before = line.counts();
        line.setRate(0.001);
        const testsupport::ChipOutcome o = testsupport::runChipTransaction(pad.sim());
        line.setRate(0);
        const auto after = line.counts();
        const uint64_t hit = after.dropped + after.corrupted - before.dropped - before.corrupted;
        hits += hit;
        if (o.card == 0) {
            ++successes;
            EXPECT_EQ(o.record, clean.record) << "a record with wrong data";
        } else {
            ++noFrame;
            // -3: a NAK lost on its way leaves the PIN-pad silent while the
            // library waits for the frame again, which the frame protocol
            // reports as a time-out, not as -12.
            EXPECT_TRUE(o.card == PP_E_NO_FRAME || o.card == PP_E_TIMEOUT) << o.card;
        }
        EXPECT_TRUE(o.remove == 0 || o.remove == PP_E_NO_FRAME || o.remove == PP_E_TIMEOUT)
            << o.remove;
        EXPECT_LE(o.ms, clean.ms + kMsPerHit * static_cast<double>(hit) + kMsSlack)
            << hit << " bytes hit";
    }
    std::printf("%d transactions at 0.1 %%: %d with the record, %d without, %llu bytes hit\n",
                kTransactions, successes, noFrame, static_cast<unsigned long long>(hits));
    EXPECT_GT(hits, 0u) << "the line hit nothing";
    PP_iClose();
}

}  // namespace
