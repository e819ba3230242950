// PP_iVCDebit on the simulated PIN-pad: the checks before anything is shown,
// the confirmation screen and its keys, and the purse closed after a debit
// attempt. The purse state is set as an acquisition of a purse card leaves it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "padrix.h"
#include "card/sam_power.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/sam_card.h"
#include "pinpad_sim/script.h"
#include "pinpad_sim/simulator.h"
#include "purse/params.h"
#include "purse/state.h"
#include "purse/vcb.h"
#include "support/debit_request.h"
#include "support/hex.h"
#include "support/pinpad_codes.h"
#include "support/purse_card_debit.h"
#include "support/purse_fixture.h"
#include "support/sim_fixture.h"

using pinpad_sim::Script;
using pinpad_sim::TableCard;

namespace {

using namespace pinpadcode;
using testsupport::openPurse;

// Trace marks around the debit itself. The opening mark is missing when a check or the
// confirmation ends the call and present once the debit is confirmed or DebConf=0 skips the
// question, so it tells on which side of that point a call stopped.
constexpr const char *kTraceIn = ">>>>>>>>>>>>>>>>>> PP_iVCDebit";
constexpr const char *kTraceOut = "<<<<<<<<<<<<<<<<<< PP_iVCDebit";

// The tests read an 'x' left in the record as a byte that PP_iVCDebit did not write, so each call
// needs a fresh request. Its date, 2026-12-22 21:45:00, turns up again as packed fields in the
// record test.
struct Debit : testsupport::DebitRequest {
    explicit Debit(uint32_t amount) : DebitRequest(amount, "20261222214500") { staleResults(); }
};

// A purse card without the purse's key file: the card debit stops at once.
std::shared_ptr<TableCard> cardWithoutKeyFile() {
    // The select of file 5220 is answered 6A 82, file not found, which the debit reports as
    // PP_E_PURSE_FILE. Tests that need just the steps before the card can use this result as proof
    // that the card was reached.
    auto card = std::make_shared<TableCard>();
    card->on("A0 A4 00 F1 02 52 20", "6A 82");
    return card;
}

// Fixture for a debit with a purse already recognised: a powered card in the customer slot and
// 123456 as the balance kept by the host. The card has no key file, so a debit that gets past the
// confirmation ends with PP_E_PURSE_FILE unless a derived fixture puts in another card.
class PurseDebit : public testsupport::SimFixture {
protected:
    testsupport::SimConfig config() const override {
        // Derived fixtures set extraIni_ in their constructors, because the constructor runs
        // before SetUp and the configuration has to be complete when the simulator session starts.
        auto c = SimFixture::config();
        c.extraIni = extraIni_;
        return c;
    }
    void SetUp() override {
        SimFixture::SetUp();
        sim().insert_card(cardWithoutKeyFile());
        ASSERT_EQ(PP_iSCPower(0, 0), 0);
        // Cleared after the power-on so that the displays and commands a test counts come from the
        // debit alone.
        sim().clear_recording();
        openPurse(123456);
    }
    void TearDown() override {
        // The purse state and the picked parameters are globals that outlive the fixture. Without
        // this reset, a value such as graceDays or option2 set by one test would carry over into
        // the next.
        vPurseForget();
        g_pursePicked = PurseParams{};
        SimFixture::TearDown();
    }
    bool traced(const char *line) { return trace().find(line) != std::string::npos; }
    std::string extraIni_;
};

// The rows also fix the order of the checks by breaking two rules at once: no purse wins over
// amount 0, and a forbidden debit wins over an amount above the balance. A wrong record size is
// refused before the buffer is touched, while the later refusals leave it filled with spaces.
TEST_F(PurseDebit, ChecksBeforeAnythingIsShown) {
    struct Case {
        const char *what;
        int16_t variant;
        uint8_t options;
        int16_t size;
        uint32_t amount;
        int16_t result;
        bool filled;  // record buffer filled with spaces
    } cases[] = {
        {"record size", PURSE_CARD, 0, 30, 100, PP_E_INVALID_ARG, false},
        {"no purse", PURSE_NONE, 0, 32, 100, PP_E_NO_PURSE, true},
        {"no purse before amount 0", PURSE_NONE, 0, 32, 0, PP_E_NO_PURSE, true},
        {"amount 0", PURSE_CARD, 0, 32, 0, PP_E_INVALID_ARG, true},
        {"debit forbidden", PURSE_CARD, 0x01, 32, 100, PP_E_FORBIDDEN, true},
        {"forbidden before balance", PURSE_CARD, 0x01, 32, 123457, PP_E_FORBIDDEN, true},
        {"one unit above the balance", PURSE_CARD, 0, 32, 123457, PP_E_BALANCE_KEPT, true},
    };
    for (const auto &c : cases) {
        // Opened again for every row, since even a refused attempt closes the purse and the next
        // row would otherwise get PP_E_NO_PURSE.
        openPurse(123456, c.options);
        // Set after openPurse so that the row's own variant is the one the debit sees.
        g_purse.variant = c.variant;
        sim().clear_recording();
        session().clearTrace();
        Debit d(c.amount);
        d.req.wSize = c.size;
        EXPECT_EQ(PP_iVCDebit(&d.req), c.result) << c.what;
        EXPECT_EQ(count(kDisplay), 0u) << c.what;
        EXPECT_FALSE(traced(kTraceIn)) << c.what;
        // Offsets 0 and 97 are the two ends of the 98-byte record. Both must be spaces, or both
        // still 'x', which shows that the fill covers the whole record, and offset 98 must stay
        // 'x' in either case.
        EXPECT_EQ(d.record[0], c.filled ? ' ' : 'x') << c.what;
        EXPECT_EQ(d.record[97], c.filled ? ' ' : 'x') << c.what;
        EXPECT_EQ(d.record[98], 'x') << c.what << ": 98 bytes with driver mode 0";
        // The result fields are checked just for the rows that got past the size check, the ones
        // where the request is written to.
        if (c.filled) {
            EXPECT_EQ(d.req.wSignature, 0) << c.what;
            EXPECT_EQ(d.req.wCompletion, 0) << c.what;
        }
        EXPECT_EQ(g_purse.variant, PURSE_NONE) << c.what << ": no second attempt";
    }
}

// A plain TEST without the fixture, so no PIN-pad session is open here. An open purse gives
// PP_E_NOT_OPEN, a missing one gives PP_E_NO_PURSE first, and a null request is refused even with
// no purse. With no TearDown to rely on, the test forgets the purse itself.
TEST(PurseDebitClosed, NotOpen) {
    openPurse(500);
    Debit d(100);
    EXPECT_EQ(PP_iVCDebit(&d.req), PP_E_NOT_OPEN);
    g_purse.variant = PURSE_NONE;
    EXPECT_EQ(PP_iVCDebit(&d.req), PP_E_NO_PURSE) << "no purse comes first";
    EXPECT_EQ(PP_iVCDebit(nullptr), PP_E_INVALID_ARG);
    vPurseForget();
}

// The limit includes the balance itself: 123456 of 123456 goes on to the confirmation, while
// 123457 is refused in the table of checks above.
TEST_F(PurseDebit, ExactBalanceIsConfirmedAndDebited) {
    sim().set_script(Script().keys("\r").when_screen("Confirma"));
    Debit d(123456);
    // The card has no key file for the purse: the debit itself fails.
    EXPECT_EQ(PP_iVCDebit(&d.req), PP_E_PURSE_FILE);
    const auto screens = sim().recording().displays();
    ASSERT_GE(screens.size(), 2u);
    // Amounts are in hundredths: 123456 is shown as 1.234,56, with a point for thousands and a
    // comma for decimals.
    EXPECT_EQ(screens[0], "\nVALOR A DEBITAR:\n\nR$   1.234,56   \n\nConfirma\n(ENTER/CANCEL)?");
    EXPECT_EQ(screens.back(), " ") << "cleared after the failure";
    const std::string t = trace();
    const auto in = t.find(kTraceIn);
    const auto out = t.find(kTraceOut);
    ASSERT_NE(in, std::string::npos);
    ASSERT_NE(out, std::string::npos);
    EXPECT_LT(in, out);
    // The search starts at the closing mark, so a -111 traced earlier in the call would not
    // satisfy it.
    EXPECT_NE(t.find("-111", out), std::string::npos);
    EXPECT_EQ(g_purse.variant, PURSE_NONE);
    EXPECT_EQ(g_purse.balance, 123456u) << "nothing taken off";
    // An amount of 1 is well within the balance still kept, so the refusal can come only from the
    // purse having been closed.
    Debit again(1);
    EXPECT_EQ(PP_iVCDebit(&again.req), PP_E_NO_PURSE);
}

// A key other than ENTER or CANCEL comes back as the result: '1' returns its character code, 49.
// The two screens are the question and the blank that clears it, and the debit's opening mark is
// never traced.
TEST_F(PurseDebit, OtherKeyEndsTheDebit) {
    sim().set_script(Script().keys("1").when_screen("Confirma"));
    Debit d(100);
    EXPECT_EQ(PP_iVCDebit(&d.req), '1');
    const auto screens = sim().recording().displays();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens.back(), " ");
    EXPECT_FALSE(traced(kTraceIn));
    EXPECT_EQ(g_purse.variant, PURSE_NONE);
    EXPECT_EQ(g_purse.balance, 123456u);
}

TEST_F(PurseDebit, KeysPressedBeforeTheScreenAreDropped) {
    // The '2' is already waiting when the debit starts. Were it not discarded before the question
    // is read, the call would return '2' instead of '3', and an ENTER left over from an earlier
    // step could confirm a debit.
    sim().press_keys({'2'});
    sim().set_script(Script().keys("3").when_screen("Confirma"));
    Debit d(100);
    EXPECT_EQ(PP_iVCDebit(&d.req), '3');
}

class PurseDebitNoConfirmation : public PurseDebit {
protected:
    PurseDebitNoConfirmation() { extraIni_ = "[General]\nDebConf=0\n"; }
};

TEST_F(PurseDebitNoConfirmation, GoesStraightToTheCard) {
    Debit d(100);
    EXPECT_EQ(PP_iVCDebit(&d.req), PP_E_PURSE_FILE);
    // The one screen is the blank written after the card's failure; the question would have made
    // it two.
    const auto screens = sim().recording().displays();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0], " ");
    EXPECT_TRUE(traced(kTraceIn));
}

// A whole purse card debit: the purse card's answers in a table, a class 01
// SAM that accepts every MAC, and the back office's debit parameters.
class PurseCardDebit : public testsupport::WithPurseDriver<PurseDebit> {
protected:
    void SetUp() override {
        // The base SetUp has already powered the card without a key file. The cards for both slots
        // are put in after it, and the customer card is powered again because the one powered
        // before has been replaced.
        WithPurseDriver::SetUp();
        session().dir().write("PADRIX-VCB.TXT", testsupport::purseDebitParameters());
        card = testsupport::purseCardForDebit();
        sim().insert_card(card);
        sim().insert_card(std::make_shared<pinpad_sim::SamCard>(), pinpad_sim::kSamSlot1);
        ASSERT_EQ(PP_iSCPower(0, 0), 0);
        sim().clear_recording();
        openPurse(123456, 0x80);
        testsupport::purseCardRead();
        // The expiry is written as YYMMDD, here 2030-12-31, well after the date of the debits, so
        // tests that do not set their own expiry are not stopped by it.
        std::strcpy(g_purse.purseExpiry, "301231");
        g_pursePicked.graceDays = 30;
    }
    std::shared_ptr<TableCard> card;
};

using testsupport::hexOf;

// The fields follow each other without a gap from offset 0 to the 0D at 97, 98 bytes in all. Some
// are packed digits and some are text: the date 2026-12-22 is packed as 22 12 26, while the
// 16-byte proof and the status 9000 are written as hexadecimal characters, hence 32 and 4 bytes.
// The new balance is 123456 - 1000 = 122456, and 0x102 appears as decimal 258.
TEST_F(PurseCardDebit, RecordOfThePurseCard) {
    sim().set_script(Script().keys("\r").when_screen("Confirma"));
    Debit d(1000);
    ASSERT_EQ(PP_iVCDebit(&d.req), 0) << trace();
    const uint8_t *r = d.record;
    struct Field {
        int offset, length;
        std::string hex;
    } fields[] = {
        {0, 3, "001234"},
        {3, 2, "3148"},  // "1H"
        {5, 3, "221226"},
        {8, 3, "214500"},
        {11, 4, "00001000"},
        {15, 1, "03"},
        {16, 6, hexOf(reinterpret_cast<const uint8_t *>("000000"), 6)},
        {22, 10, "6034000000000001BBBB"},
        {32, 2, "3012"},
        {34, 2, "101B"},
        {36, 3, "563412"},
        {39, 2, "0042"},
        {41, 4, "00000258"},  // transaction number 0x102
        {45, 4, "00000000"},
        {49, 4, hexOf(reinterpret_cast<const uint8_t *>("0000"), 4)},
        {53, 4, hexOf(reinterpret_cast<const uint8_t *>("5200"), 4)},
        {57, 4, "00122456"},
        {61, 32, hexOf(reinterpret_cast<const uint8_t *>("00112233445566778899AABBCCDDEEFF"), 32)},
        {93, 4, hexOf(reinterpret_cast<const uint8_t *>("9000"), 4)},
        {97, 1, "0D"},
    };
    for (const auto &f : fields) EXPECT_EQ(hexOf(r + f.offset, f.length), f.hex) << f.offset;
    EXPECT_EQ(d.record[98], 'x');
    EXPECT_EQ(d.req.wSignature, 1);
    EXPECT_EQ(d.req.wCompletion, 0);
    EXPECT_EQ(g_purse.balance, 122456u);
    EXPECT_EQ(g_purse.variant, PURSE_NONE);
    const auto screens = sim().recording().displays();
    ASSERT_FALSE(screens.empty());
    // After a successful debit the last screen shows the new balance instead of being cleared.
    EXPECT_NE(screens.back().find("SALDO DISPONIVEL"), std::string::npos);
    EXPECT_NE(screens.back().find("R$   1.224,56"), std::string::npos);
    EXPECT_EQ(g_iSamPowered, 0);
    // Fails if the debit sent the card a command for which the table has no answer, so a new or
    // changed command shows up here.
    EXPECT_TRUE(card->unmatched().empty());
    Debit again(1);
    EXPECT_EQ(PP_iVCDebit(&again.req), PP_E_NO_PURSE);
}

// The purse's expiry (the purse file's packed date kept by the recognition)
// with its days of grace against the debit's own date: an expired purse is
// refused before any command that changes the card.
TEST_F(PurseCardDebit, ExpiredPurseIsNotDebited) {
    // With 30 days of grace an expiry of 2024-01-31 reaches 2024-03-01, as February 2024 has 29
    // days. That day is still accepted and 2024-03-02 is refused. The dates come from the request,
    // so the result does not depend on the day the test runs.
    struct Case {
        const char *expiry;
        const char *date;
        int16_t result;
        const char *why;
    } cases[] = {
        {"240131", "20240302120000", PP_E_PURSE_EXPIRED, "31 days after the expiry"},
        {"240131", "20240301120000", 0, "the last day of grace"},
        {"301231", "20261222214500", 0, "not expired"},
    };
    for (const auto &c : cases) {
        openPurse(123456);
        g_pursePicked.graceDays = 30;
        std::strcpy(g_purse.purseExpiry, c.expiry);
        ASSERT_EQ(PP_iSCPower(0, 0), 0);
        sim().clear_recording();
        sim().set_script(Script().keys("\r").when_screen("Confirma"));
        Debit d(1000);
        d.req.pszDate = c.date;
        EXPECT_EQ(PP_iVCDebit(&d.req), c.result) << c.why << "\n" << trace();
        bool changed = false;
        for (const auto &a : sim().recording().apdus(pinpad_sim::kCustomerSlot)) {
            // The second byte of a command is its instruction: D6 is the write of the debit block
            // and 86 asks for the card's proof. The size test keeps the index valid for a shorter
            // command.
            if (a.command.size() > 1 && (a.command[1] == 0xD6 || a.command[1] == 0x86)) {
                changed = true;
            }
        }
        EXPECT_EQ(changed, c.result == 0) << c.why;
        EXPECT_EQ(g_purse.balance, c.result == 0 ? 122456u : 123456u) << c.why;
    }
}

class PurseCardDebitNoExpiryCheck : public PurseCardDebit {
protected:
    PurseCardDebitNoExpiryCheck() { extraIni_ = "[General]\nVerifyExp=0\n"; }
};

TEST_F(PurseCardDebitNoExpiryCheck, ExpiredPurseWithoutTheCheck) {
    // 2020-01-01 with 30 days of grace is long past the debit date in 2026, so the debit can
    // succeed only because VerifyExp=0 turns the check off.
    std::strcpy(g_purse.purseExpiry, "200101");
    sim().set_script(Script().keys("\r").when_screen("Confirma"));
    Debit d(1000);
    EXPECT_EQ(PP_iVCDebit(&d.req), 0) << trace();
}

// The host's kept balance of 123456 lets the debit start, but the card's own file reads 00 03 E7,
// which is 999, one less than the amount. The result is PP_E_BALANCE_CARD, distinct from the
// PP_E_BALANCE_KEPT of the check made before the card is used.
TEST_F(PurseCardDebit, CardBalanceBelowTheAmount) {
    card = std::make_shared<TableCard>();
    card->on("A0 A4 00 F1 02 52 20", "90 00");
    card->on("A0 A4 00 F1 02 52 00", "61 0D");
    card->on("A0 C0 00 00 0D", "85 0B C4 00 00 00 00 00 00 00 00 00 10 90 00");
    card->on("A0 B0 00 00 03", "00 03 E7 90 00");  // 999
    sim().insert_card(card);
    ASSERT_EQ(PP_iSCPower(0, 0), 0);
    sim().set_script(Script().keys("\r").when_screen("Confirma"));
    Debit d(1000);
    EXPECT_EQ(PP_iVCDebit(&d.req), PP_E_BALANCE_CARD);
    EXPECT_EQ(g_purse.balance, 123456u);
}

TEST_F(PurseCardDebit, DriverModeOneCarriesTheCurrency) {
    // Replaces the parameter file written in SetUp, so it has to be in place before the debit.
    // Mode 1 puts two more bytes after the amount, which moves the closing 0D from offset 97 to 99
    // and makes the record 100 bytes long.
    session().dir().write("PADRIX-VCB.TXT", testsupport::purseDebitParameters(1));
    sim().set_script(Script().keys("\r").when_screen("Confirma"));
    Debit d(1000);
    ASSERT_EQ(PP_iVCDebit(&d.req), 0) << trace();
    EXPECT_EQ(hexOf(d.record + 11, 4), "00001000");
    EXPECT_EQ(hexOf(d.record + 15, 2), "986B") << "currency number, filler B";
    EXPECT_EQ(hexOf(d.record + 17, 1), "03") << "the following fields move by 2";
    EXPECT_EQ(hexOf(d.record + 99, 1), "0D");
    EXPECT_EQ(d.record[100], 'x');
}

}  // namespace

namespace {

// The commands sent to the customer's card, in order and as hexadecimal text without spaces. SAM
// traffic is left out, so an empty list means that the purse itself was not touched.
std::vector<std::string> cardCommands(pinpad_sim::Simulator &sim) {
    std::vector<std::string> out;
    for (const auto &a : sim.recording().apdus(pinpad_sim::kCustomerSlot)) {
        out.push_back(hexOf(a.command.data(), static_cast<int>(a.command.size())));
    }
    return out;
}

// The confirmation answered with CANCEL or another key: that answer is the
// result, the purse is closed and the card sees nothing.
TEST_F(PurseCardDebit, ConfirmationNotGiven) {
    // The key byte and the result differ by kind of key: CANCEL (0x01) becomes an error code, a
    // digit returns its character code, and the function key 0x0E returns 1. A caller must
    // therefore not take every positive result for a success.
    struct Case {
        const char *what;
        pinpad_sim::Bytes key;
        int16_t result;
    } cases[] = {
        {"CANCEL", {0x01}, PP_E_CANCELLED},
        {"a digit", {'5'}, '5'},
        {"a function key", {0x0E}, 1},
    };
    for (const auto &c : cases) {
        openPurse(123456);
        sim().clear_recording();
        sim().set_script(Script().keys(c.key).when_screen("Confirma"));
        Debit d(1000);
        EXPECT_EQ(PP_iVCDebit(&d.req), c.result) << c.what;
        EXPECT_TRUE(cardCommands(sim()).empty()) << c.what << ": nothing sent to the card";
        EXPECT_EQ(g_purse.variant, PURSE_NONE) << c.what;
        EXPECT_EQ(g_purse.balance, 123456u) << c.what;
        EXPECT_EQ(d.record[0], ' ') << c.what;
        const auto screens = sim().recording().displays();
        ASSERT_FALSE(screens.empty()) << c.what;
        EXPECT_EQ(screens.back(), " ") << c.what << ": display cleared";
        Debit again(1);
        EXPECT_EQ(PP_iVCDebit(&again.req), PP_E_NO_PURSE) << c.what;
    }
}

// The completion values of the card debit: the SAM's check of the card's
// proof, and the proof that cannot be had.
TEST_F(PurseCardDebit, CompletionValues) {
    // samStatus maps a SAM instruction to the status it answers with, and an empty status stands
    // for no answer. Every row returns 0 because the money has already left the card by then;
    // wCompletion alone tells how the proof fared: 0 accepted, 1 not checked, 2 refused, 3 not
    // obtained.
    struct Case {
        const char *what;
        std::map<uint8_t, pinpad_sim::Bytes> samStatus;
        const char *answer86;
        int16_t completion;
        bool proofInRecord;
    } cases[] = {
        {"SAM accepts the proof", {}, "90 00", 0, true},
        {"SAM does not answer the check", {{0x4E, {}}}, "90 00", 1, true},
        {"SAM refuses the proof", {{0x4E, {0x6A, 0x80}}}, "90 00", 2, true},
        {"SAM fails otherwise", {{0x4E, {0x6F, 0x00}}}, "90 00", 2, true},
        {"A0 86 refused", {}, "69 85", 3, false},
    };
    for (const auto &c : cases) {
        card = std::make_shared<TableCard>();
        card->on("A0 A4 00 F1 02 52 20", "90 00");
        card->on("A0 A4 00 F1 02 52 00", "61 0D");
        card->on("A0 C0 00 00 0D", "85 0B C4 00 00 00 00 00 00 00 00 00 10 90 00");
        // 01 E2 40 is 123456, equal to the balance kept by the host, so the card's own balance
        // check passes.
        card->on("A0 B0 00 00 03", "01 E2 40 90 00");
        card->on("A0 D6 00 00 *", "90 00");
        card->on("A0 86 00 00 08 *", c.answer86);
        // The 0x18 bytes read are the 16 of the proof and 8 more. The first 16 are the ones
        // expected as text in the record.
        card->on("A0 B0 00 00 18", "00112233445566778899AABBCCDDEEFF 0102030405060708 90 00");
        sim().insert_card(card);
        pinpad_sim::SamCard::Config sc;
        sc.status = c.samStatus;
        sim().insert_card(std::make_shared<pinpad_sim::SamCard>(sc), pinpad_sim::kSamSlot1);
        ASSERT_EQ(PP_iSCPower(0, 0), 0);
        openPurse(123456);
        sim().set_script(Script().keys("\r").when_screen("Confirma"));
        Debit d(1000);
        ASSERT_EQ(PP_iVCDebit(&d.req), 0) << c.what << "\n" << trace();
        EXPECT_EQ(d.req.wCompletion, c.completion) << c.what;
        // When the proof cannot be had, the field holds 32 '0' characters, not the spaces the
        // record was first filled with.
        const std::string proof = c.proofInRecord ? "00112233445566778899AABBCCDDEEFF"
                                                  : "00000000000000000000000000000000";
        EXPECT_EQ(hexOf(d.record + 61, 32),
                  hexOf(reinterpret_cast<const uint8_t *>(proof.data()), 32))
            << c.what;
        EXPECT_EQ(g_purse.balance, 122456u) << c.what << ": the purse was debited";
    }
}

// A blocked PIN during the debit: with bit 0x01 of option byte 2 the card
// gets one more command (A0 E6 00 00 00) before -41; nothing is debited.
TEST_F(PurseCardDebit, PinBlockedAndTheOneMoreCommand) {
    // The value 0x03 shows that bit 0x01 is tested on its own: another bit set beside it does not
    // suppress the extra command.
    for (uint8_t option2 : {0x00, 0x01, 0x03}) {
        card = std::make_shared<TableCard>();
        card->on("A0 A4 00 F1 02 52 20", "90 00");
        card->on("A0 A4 00 F1 02 52 00", "61 0D");
        // Byte 11 bit 0x80: the debit file asks for the PIN.
        card->on("A0 C0 00 00 0D", "85 0B C4 00 00 00 00 00 00 00 00 00 90 90 00");
        card->on("A0 B0 00 00 03", "01 E2 40 90 00");
        // The answer 63 00 to the VERIFY is what the debit reports as PP_E_PIN_BLOCKED.
        card->on("A0 20 00 01 *", "63 00");
        // This answer is in the table for every option value, so whether the command appears
        // depends on the option bit and not on the card.
        card->on("A0 E6 00 00 00", "90 00");
        sim().insert_card(card);
        ASSERT_EQ(PP_iSCPower(0, 0), 0);
        sim().clear_recording();
        openPurse(123456);
        // Set after openPurse, so that the option under test is the one in force when the debit
        // runs.
        g_pursePicked.option2 = option2;
        sim().set_script(Script().keys("\r").when_screen("Confirma").type("1234"));
        Debit d(1000);
        EXPECT_EQ(PP_iVCDebit(&d.req), PP_E_PIN_BLOCKED) << int(option2) << "\n" << trace();
        const auto cmds = cardCommands(sim());
        const auto e6 = std::count(cmds.begin(), cmds.end(), "A0E6000000");
        EXPECT_EQ(e6, (option2 & 0x01) ? 1 : 0) << int(option2);
        if (e6 == 1) {
            EXPECT_EQ(cmds.back(), "A0E6000000") << "after the VERIFY that blocked the PIN";
        }
        // The first four characters are the class and instruction bytes, so this catches a debit
        // block whatever its parameters and data are.
        for (const auto &cmd : cmds) EXPECT_NE(cmd.substr(0, 4), "A0D6") << "nothing debited";
        EXPECT_EQ(g_purse.balance, 123456u);
        EXPECT_EQ(g_purse.variant, PURSE_NONE);
    }
}

}  // namespace
