// The smart-card slots through the library: power-on with the answer to
// reset, the slot attributes, the APDU exchange with its limits and trace,
// and the card-removal dialogue.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "padrix.h"
#include "pinpad_sim/simulator.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::from_hex;
using pinpad_sim::Script;
using pinpad_sim::TableCard;

namespace {

using namespace pinpadcode;

constexpr const char *kRemovePrompt = "\r\r\r   Por favor,\rretire o cartao.";

Bytes bytesOf(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The card gives this answer to reset and replies 6F 00 90 00 to any command beginning 00 A4 04
// 00. Tests add further replies with on().
std::shared_ptr<TableCard> cardWithAtr(const std::string &atrHex) {
    auto card = std::make_shared<TableCard>(from_hex(atrHex));
    card->on("00 A4 04 00 *", "6F 00 90 00");
    return card;
}

// An empty return can mean a failed call or a slot without historical bytes; a test that must tell
// them apart passes result.
Bytes historical(int16_t slot, int16_t *result = nullptr) {
    uint8_t buf[HISTORICAL_MAX];
    int16_t len = -1;
    const int16_t r = PP_iSCGetCapabilities(slot, 0x0302, &len, buf);
    if (result != nullptr) *result = r;
    return len > 0 ? Bytes(buf, buf + len) : Bytes{};
}

// Returns -1 if the query fails or the answer is not one byte long, so a failure cannot be taken
// for protocol 0.
int protocol(int16_t slot) {
    uint8_t b[4] = {0xEE};
    int16_t len = 0;
    if (PP_iSCGetCapabilities(slot, 0x0304, &len, b) != 0 || len != 1) return -1;
    return b[0];
}

class SmartCard : public testsupport::SimFixture {};

// The configuration has to be in place when the fixture sets up the simulator, so a different SAM
// socket needs a fixture of its own and cannot be chosen inside a test.
class SamSocket2 : public testsupport::SimFixture {
protected:
    testsupport::SimConfig config() const override {
        testsupport::SimConfig c;
        c.samSocket = 2;
        return c;
    }
};

}  // namespace

TEST_F(SmartCard, AnswerToResetCases) {
    struct Case {
        const char *name;
        std::string atr;
        int16_t result;
        std::string historical;
        int protocol;
    };
    // The second byte, T0, announces the interface bytes in its high half and the number of
    // historical bytes in its low half. In 3B F2, F means TA1, TB1, TC1 and TD1 follow and 2 means
    // two historical bytes. TD1 = 81 announces TD2; TD2 = 31 announces FE and 45 and names
    // protocol 1; AA BB remain. Whatever is announced but absent makes the answer invalid.
    const Case cases[] = {
        {"T=0, two historical", "3B 02 14 50", 0, "14 50", 0},
        {"TD1 gives T=1", "3B 88 01 01 02 03 04 05 06 07 08", 0, "01 02 03 04 05 06 07 08", 1},
        {"15 announced, 10 present", "3B 8F 01 01 02 03 04 05 06 07 08 09 0A", PP_E_ATR, "", 0},
        {"inverse convention, nothing else", "3F 00", 0, "", 0},
        {"TA1 TB1 TC1 then TD1 TD2", "3B F2 11 22 33 81 31 FE 45 AA BB", 0, "AA BB", 1},
        {"last TD decides", "3B 80 81 1F 07 00", 0, "", 0x0F},
        {"TD2 gives T=1, no TCK required", "3B 81 80 01 42", 0, "42", 1},
        {"bad TS", "3A 00", PP_E_ATR, "", 0},
        {"only TS", "3B", PP_E_ATR, "", 0},
        {"TA1 missing", "3B 10", PP_E_ATR, "", 0},
        {"TD1 missing", "3B 80", PP_E_ATR, "", 0},
        {"TB2 missing", "3B 80 20", PP_E_ATR, "", 0},
        {"historical cut short", "3B 03 01 02", PP_E_ATR, "", 0},
    };
    for (const Case &c : cases) {
        sim().insert_card(cardWithAtr(c.atr));
        // The trace is emptied before each power-on, so the comparison with an empty string below
        // speaks for this card alone.
        session().clearTrace();
        EXPECT_EQ(PP_iSCPower(0, 1), c.result) << c.name;
        // After a refused answer the slot is empty, with no historical bytes and protocol 0.
        // Nothing of the previous card or of the half-read answer remains.
        EXPECT_EQ(historical(0), from_hex(c.historical)) << c.name;
        EXPECT_EQ(protocol(0), c.protocol) << c.name;
        const std::string log = trace();
        if (c.result == 0) {
            std::string atrLine = "\nATR >>";
            for (uint8_t b : from_hex(c.atr)) {
                char t[4];
                std::snprintf(t, sizeof t, " %02X", b);
                atrLine += t;
            }
            EXPECT_NE(log.find("\n\nPOWER ON" + atrLine), std::string::npos) << c.name << log;
        } else {
            EXPECT_EQ(log, "") << c.name << ": no trace for a refused answer";
        }
        // Empties the slot for the next card.
        sim().remove_card();
    }
}

TEST_F(SmartCard, PowerOnFailuresOfThePinPad) {
    EXPECT_EQ(PP_iSCPower(0, 1), PP_E_SLOT_328) << "no card";
    // An empty answer to reset stands for a card that does not respond. The PIN-pad reports no
    // error, and it is the library that refuses the empty answer.
    auto mute = std::make_shared<TableCard>(Bytes{});
    sim().insert_card(mute);
    EXPECT_EQ(PP_iSCPower(0, 0), PP_E_ATR) << "mute card";
    sim().remove_card();
    Bytes longAtr = {0x3B, 0x0F};
    // Keeps the two bytes already there and fills up with 0x41 to 36 in all, four more than the
    // library accepts. The result differs from PP_E_ATR because the length is refused, not the
    // content.
    longAtr.resize(36, 0x41);
    sim().insert_card(std::make_shared<TableCard>(longAtr));
    EXPECT_EQ(PP_iSCPower(0, 1), PP_E_UNEXPECTED) << "answer over 32 bytes";
    // Slots 0 and 1 are the valid ones; 2 and -1 are the nearest values on either side.
    EXPECT_EQ(PP_iSCPower(2, 1), PP_E_SLOT);
    EXPECT_EQ(PP_iSCPower(-1, 1), PP_E_SLOT);
}

TEST_F(SmartCard, SlotTableLivesFromOnePowerOnToTheNext) {
    // Set to a value other than 0 so that the check below proves the query succeeded. A slot that
    // was never powered gives success with no bytes, not an error.
    int16_t r = -1;
    EXPECT_EQ(historical(0, &r), Bytes{}) << "before any power-on";
    EXPECT_EQ(r, 0);
    // T0 = 82 announces TD1 and two historical bytes, and TD1 = 01 gives protocol 1. Both values
    // differ from those of a clear slot, so the checks below can see what is lost.
    sim().insert_card(cardWithAtr("3B 82 01 AA BB"));
    ASSERT_EQ(PP_iSCPower(0, 0), 0);
    EXPECT_EQ(historical(0), from_hex("AA BB"));
    EXPECT_EQ(protocol(0), 1);

    // Closing keeps the protocol; opening clears only the byte count.
    ASSERT_EQ(PP_iClose(), 0);
    ASSERT_EQ(PP_iOpen(), 0);
    EXPECT_EQ(historical(0), Bytes{});
    EXPECT_EQ(protocol(0), 1);

    // Every PP_iSCPower starts from a clear slot: power-off (any mode other
    // than 0 and 1) and a failed power-on too.
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    ASSERT_EQ(PP_iSCPower(0, 5), 0);
    EXPECT_EQ(count(kPowerOff), 1u);
    EXPECT_FALSE(sim().card_powered());
    EXPECT_EQ(historical(0), Bytes{});
    EXPECT_EQ(protocol(0), 0);
    // Fills the slot again, so that the failed power-on below has something to clear.
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    sim().remove_card();
    EXPECT_EQ(PP_iSCPower(0, 1), PP_E_SLOT_328);
    EXPECT_EQ(historical(0), Bytes{});
    EXPECT_EQ(protocol(0), 0);
}

TEST_F(SmartCard, Attributes) {
    // Large enough for the longest attribute, although the presence query fills one byte.
    uint8_t b[HISTORICAL_MAX];
    int16_t len = -1;
    EXPECT_EQ(PP_iSCGetCapabilities(0, 0x0300, &len, b), 0);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(b[0], 0) << "no card";
    sim().insert_card(cardWithAtr("3B 02 14 50"));
    EXPECT_EQ(PP_iSCGetCapabilities(0, 0x0300, &len, b), 0);
    // The presence attribute is 0 without a card and 2 with one. The query names the card's socket
    // on the PIN-pad, 02 for slot 0, and not the caller's slot number.
    EXPECT_EQ(b[0], 2) << "card present";
    EXPECT_EQ(requests(kPresence).back().data, (Bytes{0x00, 0x02}));

    struct Case {
        int16_t slot, tag, result;
    };
    // Unknown attributes are refused on valid slots and valid attributes on invalid slots, so each
    // result has one cause.
    for (const Case c : {Case{0, 0x0301, PP_E_INVALID_ARG}, Case{1, 0x0000, PP_E_INVALID_ARG},
                         Case{2, 0x0300, PP_E_SLOT}, Case{-1, 0x0302, PP_E_SLOT}}) {
        // A marker again: refused queries have to set the length to 0.
        len = 5;
        EXPECT_EQ(PP_iSCGetCapabilities(c.slot, c.tag, &len, b), c.result)
            << c.slot << " " << c.tag;
        EXPECT_EQ(len, 0);
    }
    // The PIN-pad answers the query but with no data. The library must not read a presence byte
    // that is not there.
    sim().add_fault(pinpad_sim::Fault::frame(kPresence, kPresenceAnswer, Bytes{}));
    EXPECT_EQ(PP_iSCGetCapabilities(0, 0x0300, &len, b), PP_E_UNEXPECTED) << "empty answer";
}

TEST_F(SmartCard, TransmitCarriesTheCommandAndTracesIt) {
    auto card = cardWithAtr("3B 88 01 01 02 03 04 05 06 07 08");
    card->on("00 B2 01 0C 00", "70 03 5A 01 11 90 00");
    sim().insert_card(card);
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    session().clearTrace();
    // Drops the power-on from the recording, so that the exchange is judged on its own.
    sim().clear_recording();

    const Bytes cmd = from_hex("00 B2 01 0C 00");
    uint8_t rsp[SC_RESPONSE_MAX];
    int16_t len = -1;
    ASSERT_EQ(PP_iSCTransmit(0, 5, cmd.data(), &len, rsp), 0);
    EXPECT_EQ(Bytes(rsp, rsp + len), from_hex("70 03 5A 01 11 90 00"));
    ASSERT_EQ(requests(kExchange).size(), 1u);
    // The layout is 00, the socket 02, the protocol 01, the command length in two bytes with the
    // high byte first (00 05), then the command unchanged.
    EXPECT_EQ(requests(kExchange)[0].data, from_hex("00 02 01 00 05 00 B2 01 0C 00"))
        << "slot 2, protocol 1 from the answer to reset, length";
    EXPECT_TRUE(sim().recording().violations().empty());
    EXPECT_EQ(trace(), "\n\nEXCHANGE (0)\nCmd >> 00 B2 01 0C 00\nRsp >> 70 03 5A 01 11 90 00");
}

TEST_F(SmartCard, HeaderTraceShowsFiveCommandBytes) {
    auto card = cardWithAtr("3B 02 14 50");
    card->on("00 20 00 80 08 *", "90 00");
    sim().insert_card(card);
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    session().clearTrace();
    // The five header bytes may be traced, but the eight data bytes of a VERIFY command hold the
    // cardholder's PIN. The trace therefore ends at the 08, while the card still gets all 13
    // bytes.
    const Bytes verify = from_hex("00 20 00 80 08 24 12 34 FF FF FF FF FF");
    uint8_t rsp[SC_RESPONSE_MAX];
    int16_t len = 0;
    ASSERT_EQ(
        iSCTransmitHeaderTrace(0, static_cast<int16_t>(verify.size()), verify.data(), &len, rsp),
        0);
    EXPECT_EQ(Bytes(rsp, rsp + len), from_hex("90 00"));
    EXPECT_EQ(trace(), "\n\nEXCHANGE (0)\nCmd >> 00 20 00 80 08\nRsp >> 90 00");
    EXPECT_EQ(sim().recording().apdus().back().command, verify) << "the whole command is sent";
}

TEST_F(SmartCard, TransmitLimits) {
    auto card = cardWithAtr("3B 02 14 50");
    // 256 data bytes and the two status bytes make 258, the longest response tested, so
    // SC_RESPONSE_MAX has to cover it.
    Bytes big(256, 0x5A);
    big.push_back(0x90);
    big.push_back(0x00);
    card->on("00 B0 00 00 00", big);
    card->on("00 D6 *", "90 00");
    sim().insert_card(card);
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    session().clearTrace();
    sim().clear_recording();

    struct Case {
        const char *name;
        int16_t slot;
        size_t length;
        int16_t result;
        int16_t rspLen;
    };
    // A command needs its four header bytes, so 3 is too short. 259 is accepted further down,
    // which makes 260 the first length over the limit. A length of 0 in this table marks the
    // negative case.
    const Case cases[] = {
        {"3-byte command", 0, 3, PP_E_INVALID_ARG, 0},
        {"slot 2", 2, 5, PP_E_SLOT, 0},
        {"slot -1", -1, 5, PP_E_SLOT, 0},
        {"260-byte command", 0, 260, PP_E_INVALID_ARG, 0},
        {"32767-byte command", 0, 32767, PP_E_INVALID_ARG, 0},
        {"negative length", 0, 0, PP_E_INVALID_ARG, 0},
    };
    for (const Case &c : cases) {
        Bytes cmd = from_hex("00 D6 00 00");
        cmd.resize(c.length == 0 ? 8 : c.length, 0x33);
        uint8_t rsp[SC_RESPONSE_MAX];
        int16_t len = 99;
        // The marker 0 becomes a length of -4, with a real buffer of 8 bytes behind it. Taken as
        // unsigned, -4 would be a huge length, so it has to be refused before any copy.
        const int16_t n = c.length == 0 ? int16_t{-4} : static_cast<int16_t>(c.length);
        EXPECT_EQ(PP_iSCTransmit(c.slot, n, cmd.data(), &len, rsp), c.result) << c.name;
        EXPECT_EQ(len, c.rspLen) << c.name;
    }
    // The count covers all the cases together: no refused command reached the PIN-pad, and none
    // left a trace.
    EXPECT_EQ(count(kExchange), 0u) << "refused before any exchange";
    EXPECT_EQ(trace(), "");

    // The largest command and the largest response.
    Bytes cmd = from_hex("00 D6 00 00 FF");
    // Fills the command up to the longest accepted length. It matches the card's 00 D6 * rule, so
    // the answer is just the two status bytes.
    cmd.resize(259, 0x44);
    uint8_t rsp[SC_RESPONSE_MAX];
    int16_t len = 0;
    EXPECT_EQ(PP_iSCTransmit(0, 259, cmd.data(), &len, rsp), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(sim().recording().apdus().back().command, cmd);
    const Bytes read = from_hex("00 B0 00 00 00");
    EXPECT_EQ(PP_iSCTransmit(0, 5, read.data(), &len, rsp), 0);
    EXPECT_EQ(len, 258);
    EXPECT_EQ(Bytes(rsp, rsp + len), big);
}

TEST_F(SmartCard, TransmitFailuresLeaveNoLengthAndNoTrace) {
    const Bytes cmd = from_hex("00 A4 04 00 07 A0 00 00 00 03 10 10 00");
    uint8_t rsp[SC_RESPONSE_MAX];
    int16_t len = 99;
    // No power-on comes before this call. The two failures stay distinct: 328 for an empty slot,
    // and 329 below for a card that is in but has no power.
    EXPECT_EQ(PP_iSCTransmit(0, static_cast<int16_t>(cmd.size()), cmd.data(), &len, rsp),
              PP_E_SLOT_328)
        << "no card";
    EXPECT_EQ(len, 0);
    sim().insert_card(cardWithAtr("3B 02 14 50"));
    // Set again, because the first failure has already left 0 here.
    len = 99;
    EXPECT_EQ(PP_iSCTransmit(0, static_cast<int16_t>(cmd.size()), cmd.data(), &len, rsp),
              PP_E_SLOT_329)
        << "not powered";
    EXPECT_EQ(len, 0);
    EXPECT_EQ(trace(), "");
}

// Slot 1 is the SAM, and the configured socket 2 goes out as 04. The test checks that byte in
// power-on, exchange, presence and power-off, since a wrong one would address another card.
TEST_F(SamSocket2, SamSlotUsesTheConfiguredSocket) {
    auto sam = cardWithAtr("3B 02 53 41");
    sam->on("00 84 00 00 08", "01 02 03 04 05 06 07 08 90 00");
    sim().insert_card(sam, pinpad_sim::kSamSlot2);
    ASSERT_EQ(PP_iSCPower(1, 1), 0);
    EXPECT_EQ(requests(kPowerOn).back().data, (Bytes{0x00, 0x04}));
    EXPECT_EQ(historical(1), from_hex("53 41"));
    EXPECT_EQ(historical(0), Bytes{}) << "the slots are apart";
    const Bytes cmd = from_hex("00 84 00 00 08");
    uint8_t rsp[SC_RESPONSE_MAX];
    int16_t len = 0;
    ASSERT_EQ(PP_iSCTransmit(1, 5, cmd.data(), &len, rsp), 0);
    // Eight bytes of data and two of status.
    EXPECT_EQ(len, 10);
    EXPECT_EQ(requests(kExchange).back().data[1], 0x04);
    EXPECT_NE(trace().find("EXCHANGE (1)"), std::string::npos);
    uint8_t b[4];
    ASSERT_EQ(PP_iSCGetCapabilities(1, 0x0300, &len, b), 0);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(requests(kPresence).back().data, (Bytes{0x00, 0x04}));
    // Mode 2 is neither 0 nor 1 and so powers the card off.
    ASSERT_EQ(PP_iSCPower(1, 2), 0);
    EXPECT_EQ(requests(kPowerOff).back().data, (Bytes{0x00, 0x04}));
}

// ---------------------------------------------------------- card removal

TEST_F(SmartCard, RemoveWithoutCard) {
    struct Case {
        const char *name;
        const char *message;
        std::vector<Bytes> shown;
    };
    // An empty and a null message show nothing of their own, and the one space comes from the
    // final clearing. With a message there are two screens, the text and the clearing.
    const Case cases[] = {
        {"empty message only clears", "", {bytesOf(" ")}},
        {"null message only clears", nullptr, {bytesOf(" ")}},
        {"message, then clear", "Obrigado", {bytesOf("Obrigado"), bytesOf(" ")}},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        EXPECT_EQ(PP_iRemoveCard(c.message, 1), 0) << c.name;
        std::vector<Bytes> shown;
        for (const auto &e : requests(kDisplay)) shown.push_back(e.data);
        EXPECT_EQ(shown, c.shown) << c.name;
        // One query finds the slot empty and settles the matter: no wait, and no power-off as
        // there is nothing to power down.
        EXPECT_EQ(count(kPresence), 1u) << c.name;
        EXPECT_EQ(count(kPowerOff), 0u) << c.name;
    }
}

TEST_F(SmartCard, RemoveAlternatesScreensUntilTheCardIsGone) {
    struct Case {
        const char *name;
        const char *message;
        int presenceBeforeRemoval;  // "card present" answers inside the loop
        std::vector<Bytes> shown;
    };
    const Bytes prompt = bytesOf(kRemovePrompt);
    const Bytes msg = bytesOf("Retire");
    const Bytes blank = bytesOf(" ");
    // Each round shows one screen, the message and the prompt in turn, and then asks for the card.
    // With n answers "present" in the loop there are n + 1 screens and the clearing: for n = 3,
    // message, prompt, message, prompt, blank. An empty message is shown as a blank, so the last
    // case ends with two blanks, one from the loop and one from the clearing.
    const Case cases[] = {
        {"gone after the first screen", "Retire", 0, {msg, blank}},
        {"gone after the prompt", "Retire", 1, {msg, prompt, blank}},
        {"three rounds", "Retire", 3, {msg, prompt, msg, prompt, blank}},
        {"blank instead of an empty message", "", 2, {blank, prompt, blank, blank}},
    };
    for (const Case &c : cases) {
        sim().insert_card(cardWithAtr("3B 02 14 50"));
        ASSERT_EQ(PP_iSCPower(0, 1), 0);
        sim().clear_recording();
        // The first presence query (before the loop) finds the card; then
        // `presenceBeforeRemoval` more, and the card is taken out.
        sim().set_script(Script().remove().after_presence(1 + c.presenceBeforeRemoval));
        EXPECT_EQ(PP_iRemoveCard(c.message, 5), 0) << c.name;
        std::vector<Bytes> shown;
        for (const auto &e : requests(kDisplay)) shown.push_back(e.data);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(count(kPowerOff), 1u) << c.name;
        // One query before the loop, n that still find the card, and one that finds it gone.
        EXPECT_EQ(count(kPresence), 2u + c.presenceBeforeRemoval) << c.name;
        EXPECT_FALSE(sim().card_present()) << c.name;
    }
}

// Which failures end the dialogue: the message before the wait, the
// power-off and the last clearing are returned; the screens shown while the
// card is still in are not.
TEST_F(SmartCard, RemoveReturnsOnlyTheFailuresOutsideTheLoop) {
    struct Case {
        const char *name;
        bool card;
        pinpad_sim::Fault fault;
        int16_t result;
        std::vector<Bytes> shown;
    };
    const Bytes msg = bytesOf("Retire");
    const Bytes prompt = bytesOf(kRemovePrompt);
    const Bytes blank = bytesOf(" ");
    // skipping(n) lets n requests through before the fault strikes, and a third argument of 2
    // makes it strike twice. A refused screen is still recorded, so it appears in the shown list.
    // The power-off comes before the first screen, which is why its failure leaves the list empty.
    const Case cases[] = {
        {"no card, the message fails: no wait, no clearing",
         false,
         pinpad_sim::Fault::status(kDisplay, 306),
         PP_E_DEVICE,
         {msg}},
        {"no card, the clearing fails",
         false,
         pinpad_sim::Fault::status(kDisplay, 306).skipping(1),
         PP_E_DEVICE,
         {msg, blank}},
        {"card in, the power-off fails",
         true,
         pinpad_sim::Fault::status(kPowerOff, 306),
         PP_E_DEVICE,
         {}},
        {"card in, both screens fail",
         true,
         pinpad_sim::Fault::status(kDisplay, 306, 2),
         0,
         {msg, prompt, blank}},
        {"card in, the last clearing fails",
         true,
         pinpad_sim::Fault::status(kDisplay, 306).skipping(2),
         PP_E_DEVICE,
         {msg, prompt, blank}},
    };
    for (const Case &c : cases) {
        if (c.card) {
            sim().insert_card(cardWithAtr("3B 02 14 50"));
            // The query before the loop and one inside it see the card, and the third finds it
            // gone. That gives message, prompt and blank, so skipping(2) hits the clearing.
            sim().set_script(Script().remove().after_presence(2));
        }
        sim().clear_recording();
        sim().clear_faults();
        sim().add_fault(c.fault);
        EXPECT_EQ(PP_iRemoveCard("Retire", 1), c.result) << c.name;
        std::vector<Bytes> shown;
        for (const auto &e : requests(kDisplay)) shown.push_back(e.data);
        EXPECT_EQ(shown, c.shown) << c.name;
        // A case may end with its fault unused or, after the failed power-off, with the card still
        // in; both are removed so that the next case starts clean.
        sim().clear_faults();
        sim().remove_card();
    }
}

TEST_F(SmartCard, RemoveStopsOnAFailedPresenceQuery) {
    sim().insert_card(cardWithAtr("3B 02 14 50"));
    // Two queries find the card, one before the loop and one inside it, and the third fails. The
    // failure ends the dialogue with its error at once: it must not pass for "card gone", nor be
    // retried until the five seconds are over.
    sim().add_fault(pinpad_sim::Fault::status(kPresence, 306).skipping(2));
    EXPECT_EQ(PP_iRemoveCard("Retire", 5), PP_E_DEVICE);
    EXPECT_EQ(count(kPresence), 3u);
}
