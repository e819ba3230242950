// Waits inside the card acquisition that must end: a swipe-only chip
// application left in the reader, and files that are not regular files
// (a FIFO would block the open for ever).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>

#include "acquire/bintable.h"
#include "padrix.h"
#include "pinpad_sim.h"
#include "support/emv_fixture.h"

using namespace emvtest;

namespace {

const std::string kCards = std::string(PADRIX_SOURCE_DIR) + "/sim/cards/";

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int16_t PP_API stopAfterASecond() {
    static auto t0 = std::chrono::steady_clock::now();
    static int calls = 0;
    if (calls++ == 0) t0 = std::chrono::steady_clock::now();
    return msSince(t0) > 1000.0 ? 1 : 0;
}

class RemovalInAcquisition : public EmvFixture {};

// The AMEX row must be swiped; its chip left in the reader ends the
// acquisition at the record's time-out or by its callback, the card
// powered off.
TEST_F(RemovalInAcquisition, CardLeftInEndsByTimeoutOrCallback) {
    struct Case {
        const char *name;
        int16_t timeout;
        PPAbortCallback abort;
        int16_t result;
    } cases[] = {
        {"time-out", 2, nullptr, PP_E_TIMEOUT},
        {"callback", 0, stopAfterASecond, PP_E_CANCELLED},
    };
    for (const Case &c : cases) {
        sim().insert_card(pinpad_sim::load_card_file(kCards + "emv_amex_swipe.json"));
        PPCardRequest req{};
        char track1[80], track2[40], pan[20], name[27], disc[30];
        req.wVersion = PP_CARD_REQUEST_VERSION;
        req.iTimeout = c.timeout;
        req.pfnAbort = c.abort;
        req.pszTrack1 = track1;
        req.pszTrack2 = track2;
        req.pszPan = pan;
        req.pszName = name;
        req.pszTrack1Disc = disc;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(PP_iGetCard(&req), c.result) << c.name;
        EXPECT_LT(msSince(t0), 15000.0) << c.name;
        EXPECT_FALSE(sim().card_powered()) << c.name;
        sim().remove_card();
    }
}

// A FIFO named as the BIN file is refused (-10) and as the trace is not
// written; neither blocks the call. A writer opened late unblocks an old
// library, so the test ends either way.
class FifoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fifo_ = dir_.file("fifo");
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        unblocker_ = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                ::close(fd);
            }
        });
    }
    void TearDown() override { unblocker_.join(); }
    testsupport::TempDir dir_;
    std::string fifo_;
    std::thread unblocker_;
};

TEST_F(FifoFiles, AreRefusedWithoutBlocking) {
    testsupport::SimConfig config;
    config.trace = false;
    config.extraIni = "[General]\nBINFile=" + fifo_ + "\n[Debug]\nFileName=" + fifo_ + "\n";
    testsupport::SimSession session(config);
    vBinTableReset();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(session.open(), PP_OK);
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = 1;
    EXPECT_EQ(PP_iGetCard(&req), PP_E_BIN_FILE);
    EXPECT_LT(msSince(t0), 3500.0) << "a FIFO blocked the call";
    vBinTableReset();
}

}  // namespace
