// The frame protocol on a damaged or misbehaving line, against the
// simulated PIN-pad: a begun answer is asked for again by NAK and the
// request never repeated, every wait and every frame ends by the clock,
// characters that are not hexadecimal fail the attempt, and one call runs
// at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/pinpad.h"
#include "padrix.h"
#include "pinpad_sim.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::Fault;
using pinpad_sim::Script;

namespace {

constexpr uint16_t kIdent = 0x0005;
constexpr uint16_t kIdentAnswer = 0x0006;
constexpr uint16_t kDisplay = 0x0023;
const std::string kIdentText = "PINPAD-SIM 1.0";

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The identification answer as the simulated PIN-pad sends it.
Bytes identFrame() {
    return pinpad_sim::encode_frame(kIdentAnswer, Bytes(kIdentText.begin(), kIdentText.end()));
}

class LineFaults : public testsupport::SimFixture {
protected:
    int16_t ident(std::string *text = nullptr, uint32_t timeoutMs = 1500) {
        uint8_t buf[128];
        int len = 0;
        const int16_t r = iPinpadCommand(kIdent, 0, nullptr, timeoutMs, kIdentAnswer, sizeof buf,
                                         &len, buf, nullptr);
        if (r == 0 && text != nullptr) text->assign(buf, buf + len);
        return r;
    }
};

std::atomic<int> g_calls{0};
int16_t PP_API countCalls() {
    ++g_calls;
    return 0;
}

// An answer whose first byte (its STX) was damaged or lost is the PIN-pad's
// answer all the same: the library asks for it again with NAK and never
// sends the request a second time (for a card command, that would run it
// twice).
TEST_F(LineFaults, BegunAnswerIsAskedForAgainNotResent) {
    Bytes noStx = identFrame();
    noStx.erase(noStx.begin());
    Bytes noise = identFrame();
    noise.insert(noise.begin() + 1, 0x7E);
    struct Case {
        const char *name;
        Fault fault;
    } cases[] = {
        {"STX changed", Fault::corrupt_byte(kIdent, 0)},
        {"STX changed to NAK",
         [] {
             Fault f = Fault::corrupt_byte(kIdent, 0);
             f.mask = 0x02 ^ 0x15;
             return f;
         }()},
        {"STX lost", Fault::raw(kIdent, noStx)},
        {"byte inserted after STX", Fault::raw(kIdent, noise)},
        {"first header character changed", Fault::corrupt_byte(kIdent, 1)},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        sim().add_fault(c.fault);
        std::string text;
        EXPECT_EQ(ident(&text), PP_OK) << c.name;
        EXPECT_EQ(text, kIdentText) << c.name;
        EXPECT_EQ(count(kIdent), 1u) << c.name << ": the request was sent again";
        EXPECT_EQ(sim().recording().naks_received(), 1u) << c.name;
    }
}

// What the PIN-pad did not take is sent again at once: its NAK, a lone
// damaged byte in its place, noise that holds no answer.
TEST_F(LineFaults, RefusedRequestIsSentAgain) {
    struct Case {
        const char *name;
        Fault fault;
    } cases[] = {
        {"NAK", Fault::nak(kIdent)},
        {"lone damaged byte", Fault::raw(kIdent, Bytes{0x55})},
        {"noise without a header", Fault::noise(kIdent, {0x55, 0xAA, 0x00}, true)},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        sim().add_fault(c.fault);
        EXPECT_EQ(ident(), PP_OK) << c.name;
        EXPECT_EQ(count(kIdent), 2u) << c.name;
    }
}

// Two changes of the same bit leave the XOR check right; a character that
// is not a hexadecimal digit still fails the attempt, and the good frame
// asked for again is taken.
TEST_F(LineFaults, NonHexCharactersFailTheAttempt) {
    Bytes spoiled = identFrame();
    // Data characters 9 and 10 ('5' and '0' of "50", the 'P'): bit 0x40 set
    // in both keeps the check byte valid.
    spoiled[9] ^= 0x40;
    spoiled[10] ^= 0x40;
    Bytes header = identFrame();
    header[5] ^= 0x40;  // a count character
    header[6] ^= 0x40;
    for (const Bytes &b : {spoiled, header}) {
        sim().clear_recording();
        sim().add_fault(Fault::raw(kIdent, b));
        std::string text;
        EXPECT_EQ(ident(&text), PP_OK);
        EXPECT_EQ(text, kIdentText) << "a wrong answer was accepted";
        EXPECT_EQ(sim().recording().naks_received(), 1u);
    }
}

// A PIN-pad that sends a byte every 100 ms: the callback of an input wait is
// still called every 200 ms and the wait ends at its time-out.
TEST_F(LineFaults, TrickleOfBytesNeitherStopsTheCallbackNorTheTimeout) {
    Bytes trickle(301, 0x55);
    trickle[0] = PP_ACK;
    sim().add_fault(Fault::raw(kIdent, trickle));
    sim().set_pacing(100);
    EXPECT_EQ(ident(), PP_E_UNEXPECTED) << "an ACK where the answer is due";
    g_calls = 0;
    uint8_t buf[32];
    int len = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(iPinpadCommand(0, 0, nullptr, 1000, 0x0033, sizeof buf, &len, buf, countCalls),
              PP_E_TIMEOUT);
    const double ms = msSince(t0);
    std::printf("a byte every 100 ms: a 1000 ms wait took %.0f ms, %d callbacks\n", ms,
                g_calls.load());
    EXPECT_LT(ms, 3000.0);
    EXPECT_GE(g_calls.load(), 4) << "after " << ms << " ms";
    sim().set_pacing(0);
}

// The send phase's wait for an answer and the drain of noise end by the
// clock too, as does a frame that is slower than its wire time or announces
// more data than any answer holds.
TEST_F(LineFaults, SlowOrEndlessFramesEndByTheClock) {
    const std::string head =
        "\x02"
        "0006FFFF";
    Bytes huge(head.begin(), head.end());
    huge.resize(head.size() + 400, '0');
    struct Case {
        const char *name;
        Fault fault;
        int baud;
    } cases[] = {
        {"noise every 100 ms", Fault::noise(kIdent, Bytes(400, 0x55), true, -1), 100},
        {"answer at 150 ms a byte", Fault::delay(kIdent, 0, 0, 0), 66},
        {"header announcing FFFF bytes", Fault::raw(kIdent, huge, -1), 100},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        sim().clear_faults();
        sim().add_fault(c.fault);
        sim().set_pacing(c.baud);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_NE(ident(), PP_OK) << c.name;
        const double ms = msSince(t0);
        std::printf("%s: the exchange (1500 ms time-out) ended after %.0f ms\n", c.name, ms);
        EXPECT_LT(ms, 15000.0) << c.name;
        sim().set_pacing(0);
        sim().clear_faults();
        // What is still on its way is left behind before the next case.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)ident();
    }
}

// A callback that calls the library gets PP_E_BUSY; the pending input goes
// on and its answer is not lost.
int16_t g_nested = 0;
int16_t PP_API displayFromCallback() {
    g_nested = PP_iDisplay("NESTED");
    return 0;
}

TEST_F(LineFaults, CallFromTheCallbackIsBusyAndTheInputGoesOn) {
    sim().set_script(Script().type("4711").after_ms(700));
    g_nested = 0;
    char out[16] = {};
    EXPECT_EQ(PP_iGetString("Code", 8, 10, 0, displayFromCallback, out), PP_OK);
    EXPECT_STREQ(out, "4711");
    EXPECT_EQ(g_nested, PP_E_BUSY);
    EXPECT_EQ(count(kDisplay), 0u) << "the nested call reached the PIN-pad";
}

// A call from another thread while one runs gets PP_E_BUSY at once.
TEST_F(LineFaults, CallFromAnotherThreadIsBusy) {
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        (void)PP_iWaitKey(2, nullptr);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t before = count(kDisplay);
    EXPECT_EQ(PP_iDisplay("OTHER"), PP_E_BUSY);
    char ident[64];
    std::snprintf(ident, sizeof ident, "%s", PP_pszIdentification());
    EXPECT_STREQ(ident, "");
    waiter.join();
    EXPECT_EQ(count(kDisplay), before);
    EXPECT_EQ(PP_iDisplay("AFTER"), PP_OK) << "the guard was let go";
}

}  // namespace
