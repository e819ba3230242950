// Round trips of the PIN-pad's commands, with the data layouts the library
// sends and the answers it expects.
#include <gtest/gtest.h>

#include "host_line.h"
#include "pinpad_sim.h"

using namespace std::chrono_literals;
using host::Bytes;
using host::Reply;
using pinpad_sim::Event;
using pinpad_sim::Script;
using pinpad_sim::to_hex;

namespace {

Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes status(uint16_t v) {
    return {uint8_t(v >> 8), uint8_t(v)};
}

class CommandTest : public ::testing::Test {
protected:
    // Expects ACK for the request; then the continuation frame (ACKed).
    Reply input(uint16_t cmd, const Bytes &data, int wait_ms = 1500) {
        line.send(cmd, data);
        EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
        Reply r = line.reply(wait_ms);
        if (r.kind == Reply::Kind::kFrame) line.ack();
        return r;
    }

    Bytes menu(const std::vector<std::string> &labels, uint32_t timeout = 0x00FFFFFF) {
        std::string text = "SELECIONE:";
        for (const auto &l : labels) text += "\r" + l;
        return cat({{uint8_t(labels.size()), 0x00, 0x01},
                    be32(timeout),
                    {uint8_t(text.size())},
                    host::text(text)});
    }

    pinpad_sim::PtySimulator pad;
    host::Line line{pad.path()};
};

// Requests with one fixed answer each.
TEST_F(CommandTest, SimpleRequestsAndTheirAnswers) {
    struct Case {
        const char *name;
        uint16_t cmd;
        Bytes data;
        Reply::Kind kind;
        uint16_t code;
        Bytes answer;
    } cases[] = {
        {"unknown command", 0x7777, {}, Reply::Kind::kFrame, 0x9000, status(1)},
        {"empty display", 0x0023, {}, Reply::Kind::kFrame, 0x9000, status(321)},
        {"display of 151", 0x0023, Bytes(151, 'A'), Reply::Kind::kFrame, 0x9000, status(321)},
        {"display of 150", 0x0023, Bytes(150, 'A'), Reply::Kind::kAck, 0, {}},
        {"string entry too short", 0x0031, {0x00}, Reply::Kind::kFrame, 0x9000, status(321)},
        {"key index", 0x0051, {0x05}, Reply::Kind::kAck, 0, {}},
        {"no keys", 0x0042, {}, Reply::Kind::kFrame, 0x0045, {}},
        {"no swipe", 0x0062, {}, Reply::Kind::kFrame, 0x0065, {1, 0, 1, 0, 1, 0}},
        {"cancel with nothing pending", 0x000D, {}, Reply::Kind::kAck, 0, {}},
        {"power on, no card", 0x1001, {0x00, 0x02}, Reply::Kind::kFrame, 0x9000, status(328)},
        {"power on, bad slot", 0x1001, {0x00, 0x05}, Reply::Kind::kFrame, 0x9000, status(324)},
        {"power on, bad data", 0x1001, {0x02}, Reply::Kind::kFrame, 0x9000, status(321)},
        {"presence, no card", 0x1005, {0x00, 0x02}, Reply::Kind::kFrame, 0x1006, {0x00}},
        {"power off, no card", 0x1003, {0x00, 0x02}, Reply::Kind::kAck, 0, {}},
        {"exchange, no card",
         0x1107,
         {0, 2, 0, 0, 4, 0, 0xA4, 4, 0},
         Reply::Kind::kFrame,
         0x9000,
         status(328)},
        {"exchange, bad length",
         0x1107,
         {0, 2, 0, 0, 9, 0},
         Reply::Kind::kFrame,
         0x9000,
         status(321)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = line.exchange(c.cmd, c.data);
        ASSERT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.data, c.answer);
        EXPECT_TRUE(line.drain(30).empty());
    }
}

TEST_F(CommandTest, DisplayKeepsTheScreenAsLines) {
    line.exchange(0x0023, host::text("\r\r\r   Insira  ou\r passe o Cartao"));
    EXPECT_EQ(pad->screen(),
              (std::vector<std::string>{"", "", "", "   Insira  ou", " passe o Cartao"}));
    EXPECT_EQ(pad->screen_text(), "\n\n\n   Insira  ou\n passe o Cartao");
    line.exchange(0x0023, host::text(" "));
    auto rec = pad->recording();
    EXPECT_EQ(rec.last_screen(), " ");
    EXPECT_EQ(rec.displays().size(), 2u);
    EXPECT_TRUE(rec.violations().empty());
    // A byte the library should have sent as 0x0D is shown, and noted.
    line.exchange(0x0023, {'A', 0x0A, 'B'});
    EXPECT_EQ(pad->recording().violations().size(), 1u);
}

TEST_F(CommandTest, StringEntryAnswersWithTheTypedText) {
    pad->set_script(Script().type("123456"));
    line.exchange(0x0022, host::text("Digite:"));
    Reply r = input(0x0031, cat({{0x00}, be32(30000)}));
    ASSERT_EQ(r.kind, Reply::Kind::kFrame);
    EXPECT_EQ(r.code, 0x0033);
    EXPECT_EQ(r.data, host::text("123456"));
    EXPECT_TRUE(pad->script_done());
    EXPECT_EQ(pad->recording().last_screen(), "Digite:");
}

// The host gets the digits of a secret entry (that is the point of it), the
// recording never does: not in the answer, not in a re-send, not in an
// answer a fault changed.
TEST_F(CommandTest, SecretStringEntryKeepsTheDigitsOutOfTheRecording) {
    using pinpad_sim::Fault;
    struct Case {
        const char *name;
        std::optional<Fault> fault;
        Bytes host_gets;
    } cases[] = {
        {"plain", std::nullopt, host::text("4321")},
        {"re-sent after a NAK", Fault::corrupt_check(-1).on_response(0x0033), host::text("4321")},
        {"too much data", Fault::too_much_data(-1, 6).on_response(0x0033), host::text("4321XX")},
        {"wrong code", Fault::wrong_code(-1, 0x0034).on_response(0x0033), host::text("4321")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pad->clear_recording();
        if (c.fault) pad->add_fault(*c.fault);
        pad->set_script(Script().type("4321"));
        line.exchange(0x0022, host::text("PIN:"));
        line.send(0x0031, cat({{0x01}, be32(0x00FFFFFF)}));
        EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
        Reply r = line.reply();
        if (r.kind == Reply::Kind::kBadFrame) {
            line.nak();
            r = line.reply();
        }
        ASSERT_EQ(r.kind, Reply::Kind::kFrame);
        line.ack();
        EXPECT_EQ(r.data, c.host_gets);
        ASSERT_TRUE(pad->wait_for([](const auto &rec) { return rec.acks_received() > 0; }, 1s));
        auto rec = pad->recording();
        for (const Event &e : rec.events) {
            for (const std::string &s : {to_hex(e.data), to_hex(e.raw), e.text}) {
                EXPECT_EQ(s.find("34333231"), std::string::npos) << describe(e);
                EXPECT_EQ(s.find("4321"), std::string::npos) << describe(e);
            }
        }
        EXPECT_TRUE(rec.answers().back().masked);
    }
}

TEST(PinBlock, ClearBlockIsIso9564Format0OfThePinAndTheCardNumber) {
    struct Case {
        const char *pin, *pan, *block;
    } cases[] = {
        // 04 12 34 FF.. XOR 0000 1111 1111 1111 (the check digit left out)
        {"1234", "4111111111111111", "041225EEEEEEEEEE"},
        {"1234", "4761739001010010", "041223C6FFEFEFFE"},
        // A short card number is left-filled with zeros.
        {"987654", "12345", "06987654FFFFEDCB"},
        {"123456789012", "5413330089010012", "0C120766700002FE"},
    };
    for (const Case &c : cases) {
        const auto b = pinpad_sim::pin_block_format0(c.pin, c.pan);
        EXPECT_EQ(to_hex(Bytes(b.begin(), b.end())), c.block) << c.pin << " " << c.pan;
    }
}

TEST_F(CommandTest, PinEntryAnswersWithTheDocumentedBlock) {
    const std::string pin = "987654";
    const Bytes key(16, 0xA5);
    pad->set_script(Script().pin(pin).delay_ms(50));
    line.exchange(0x0022, host::text("Senha:"));
    line.exchange(0x0051, {0x07});
    std::string pan = "4000000000000002";
    Reply r = input(0x0052, cat({{0x00, 0x04, 0x00, 0x0C},
                                 key,
                                 be32(0x00FFFFFF),
                                 {uint8_t(pan.size())},
                                 host::text(pan)}));
    ASSERT_EQ(r.kind, Reply::Kind::kFrame);
    EXPECT_EQ(r.code, 0x0054);
    auto block = pinpad_sim::pin_block(0x07, key, pin, pan);
    EXPECT_EQ(r.data, Bytes(block.begin(), block.end()));
    // Another key index, or another card number, gives another block.
    EXPECT_NE(pinpad_sim::pin_block(0x08, key, pin, pan), block);
    EXPECT_NE(pinpad_sim::pin_block(0x07, key, pin, "4000000000000010"), block);
    auto rec = pad->recording();
    for (const Event &e : rec.events) {
        for (const std::string &s : {to_hex(e.data), to_hex(e.raw), to_hex(e.response), e.text}) {
            EXPECT_EQ(s.find("393837363534"), std::string::npos) << describe(e);
            EXPECT_EQ(s.find(pin), std::string::npos) << describe(e);
        }
    }
    EXPECT_TRUE(rec.violations().empty());
}

TEST_F(CommandTest, PinEntryWithABadLengthIsRefused) {
    Bytes params =
        cat({{0x00, 0x04, 0x00, 0x0C}, Bytes(16, 0), be32(0), {0x05}, host::text("1234")});
    Reply r = line.exchange(0x0052, params);
    EXPECT_EQ(r.code, 0x9000);
    EXPECT_EQ(r.data, status(321));
}

TEST_F(CommandTest, MenuKeepsItsItemsAndAnswersTheChoice) {
    pad->set_script(Script().choose(2).choose_label("DEB"));
    Reply r = input(0x0024, menu({"VISA CREDITO", "DEBITO"}));
    ASSERT_EQ(r.kind, Reply::Kind::kFrame);
    EXPECT_EQ(r.code, 0x0025);
    EXPECT_EQ(r.data, Bytes{0x02});
    EXPECT_EQ(pad->recording().last_screen(), "SELECIONE:\nVISA CREDITO\nDEBITO");
    r = input(0x0024, menu({"CREDITO", "DEBITO", "VOUCHER"}));
    EXPECT_EQ(r.data, Bytes{0x02});
}

TEST_F(CommandTest, AScriptStepThatCannotBeCarriedOutIsNoCancel) {
    // The menu lacks the item to choose: no answer (no cancel status as if
    // the cardholder had pressed the key), a violation in the recording, and
    // the failure for the program to end its run with.
    pad->set_script(Script().choose_label("PURSE A"));
    line.send(0x0024, menu({"VISA CREDITO", "DEBITO"}));
    EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
    EXPECT_NE(line.reply(600).kind, Reply::Kind::kFrame) << "answered the menu";
    EXPECT_EQ(pad->script_failure(),
              "script step 1 cannot be carried out: no menu item starts with \"PURSE A\"");
    bool recorded = false;
    for (const Event &e : pad->recording().events) {
        recorded = recorded || (e.kind == Event::Kind::kViolation &&
                                e.text.find("PURSE A") != std::string::npos);
    }
    EXPECT_TRUE(recorded);
}

TEST_F(CommandTest, AnUnfinishedScriptSaysWhichStepWaitsForWhat) {
    struct Case {
        Script script;
        const char *why;
    } cases[] = {
        {Script().choose(1), "script step 1 not carried out: a menu was never asked for"},
        {Script().wait().when_screen("SALDO"),
         "script step 1 not carried out: the screen \"SALDO\" was never shown"},
        {Script(), ""},
    };
    for (Case &c : cases) {
        pad->set_script(c.script);
        EXPECT_EQ(pad->script_unfinished(), c.why);
    }
}

TEST_F(CommandTest, PendingInputShowsWhatIsAsked) {
    line.exchange(0x0024, menu({"A", "B", "C"}, 5000));
    auto p = pad->pending_input();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, pinpad_sim::InputKind::kMenu);
    EXPECT_EQ(p->items, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(p->item_count, 3);
    EXPECT_EQ(p->timeout_ms, 5000u);
    EXPECT_TRUE(pad->choose(3));
    Reply r = line.reply();
    EXPECT_EQ(r.data, Bytes{0x03});
    line.ack();
    EXPECT_FALSE(pad->pending_input());
    EXPECT_FALSE(pad->choose(1));
}

TEST_F(CommandTest, InputsEndInStatusReports) {
    struct Case {
        const char *name;
        Script script;
        uint32_t timeout_ms;
        uint16_t status;
    } cases[] = {
        {"cancel key", Script().cancel(), 0x00FFFFFF, 192},
        {"scripted time-out", Script().timeout(), 0x00FFFFFF, 191},
        {"any status", Script().status(410), 0x00FFFFFF, 410},
        {"the device's own time-out", Script(), 300, 191},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        pad->set_script(c.script);
        auto start = std::chrono::steady_clock::now();
        Reply r = input(0x0031, cat({{0x00}, be32(c.timeout_ms)}), 2000);
        ASSERT_EQ(r.kind, Reply::Kind::kFrame);
        EXPECT_EQ(r.code, 0x9000);
        EXPECT_EQ(r.data, status(c.status));
        if (c.timeout_ms < 0x00FFFFFF) {
            EXPECT_GE(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(c.timeout_ms));
        }
    }
}

TEST_F(CommandTest, HostCancelEndsTheInputWithoutAnAnswer) {
    line.exchange(0x0022, host::text("?"));
    line.send(0x0031, cat({{0x00}, be32(0x00FFFFFF)}));
    EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
    EXPECT_EQ(line.exchange(0x000D).kind, Reply::Kind::kAck);
    EXPECT_FALSE(pad->pending_input());
    EXPECT_FALSE(pad->type_text("late"));
    EXPECT_TRUE(line.drain(100).empty());
}

TEST_F(CommandTest, KeysAreHandedOutByThePolls) {
    pad->set_options([&] {
        auto o = pad->options();
        o.keys_per_poll = 2;
        return o;
    }());
    pad->press_keys({0x31, 0x32, 0x0D});
    EXPECT_EQ(line.exchange(0x0042).data, (Bytes{0x31, 0x32}));
    EXPECT_EQ(line.exchange(0x0042).data, (Bytes{0x0D}));
    EXPECT_EQ(line.exchange(0x0042).data, Bytes{});
}

TEST_F(CommandTest, SwipeGivesThreeTrackRecords) {
    pad->swipe({"", "4000000000000002=3012201", "123"});
    Reply r = line.exchange(0x0062);
    ASSERT_EQ(r.code, 0x0065);
    std::string t2 = ";4000000000000002=3012201?";
    Bytes want = cat(
        {{0x01, 0x00}, {0x00, uint8_t(t2.size())}, host::text(t2), {0x00, 5}, host::text(";123?")});
    EXPECT_EQ(r.data, want);
    // Taken once: the next poll sees nothing.
    EXPECT_EQ(line.exchange(0x0062).data.size(), 6u);
}

TEST_F(CommandTest, CardSlotsPowerExchangeAndPresence) {
    auto card = std::make_shared<pinpad_sim::TableCard>(Bytes{0x3B, 0x02, 0x14, 0x50});
    card->on("00A40400 ?? *", "6F009000").on("80CA9F17 00", "9F1701039000");
    auto sam = std::make_shared<pinpad_sim::TableCard>(Bytes{0x3B, 0x80, 0x01, 0x00});
    sam->on("*", "9000");
    pad->insert_card(card);
    pad->insert_card(sam, 4);
    EXPECT_EQ(line.exchange(0x1005, {0x00, 0x02}).data, Bytes{0x01});
    EXPECT_EQ(line.exchange(0x1005, {0x00, 0x03}).data, Bytes{0x00});
    EXPECT_EQ(line.exchange(0x1005, {0x00, 0x04}).data, Bytes{0x01});

    // Not powered yet.
    Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    Bytes exch = cat({{0x00, 0x02, 0x00, 0x00, uint8_t(select.size())}, select});
    EXPECT_EQ(line.exchange(0x1107, exch).data, status(329));

    Reply atr = line.exchange(0x1001, {0x00, 0x02});
    EXPECT_EQ(atr.code, 0x1002);
    EXPECT_EQ(atr.data, (Bytes{0x3B, 0x02, 0x14, 0x50}));
    Reply rsp = line.exchange(0x1107, exch);
    EXPECT_EQ(rsp.code, 0x1104);
    EXPECT_EQ(rsp.data, (Bytes{0x6F, 0x00, 0x90, 0x00}));
    Bytes unknown = {0x00, 0xB2, 0x01, 0x0C, 0x00};
    rsp = line.exchange(0x1107, cat({{0x00, 0x02, 0x00, 0x00, 0x05}, unknown}));
    EXPECT_EQ(rsp.data, (Bytes{0x6D, 0x00}));

    // The SAM in slot 4 speaks T=1 (TD1 = 01); the protocol byte must say so.
    EXPECT_EQ(line.exchange(0x1001, {0x00, 0x04}).data, (Bytes{0x3B, 0x80, 0x01, 0x00}));
    Bytes get = {0x80, 0xCA, 0x00, 0x00, 0x00};
    EXPECT_EQ(line.exchange(0x1107, cat({{0x00, 0x04, 0x01, 0x00, 0x05}, get})).data,
              (Bytes{0x90, 0x00}));
    EXPECT_TRUE(pad->recording().violations().empty());
    line.exchange(0x1107, cat({{0x00, 0x04, 0x00, 0x00, 0x05}, get}));
    EXPECT_EQ(pad->recording().violations().size(), 1u);

    EXPECT_EQ(line.exchange(0x1003, {0x00, 0x02}).kind, Reply::Kind::kAck);
    EXPECT_FALSE(pad->card_powered());
    EXPECT_EQ(line.exchange(0x1107, exch).data, status(329));

    auto apdus = pad->recording().apdus(2);
    ASSERT_EQ(apdus.size(), 2u);
    EXPECT_EQ(apdus[0].command, select);
    EXPECT_EQ(apdus[0].response, (Bytes{0x6F, 0x00, 0x90, 0x00}));
    EXPECT_EQ(pad->recording().apdus(4).size(), 2u);

    pad->remove_card();
    EXPECT_EQ(line.exchange(0x1005, {0x00, 0x02}).data, Bytes{0x00});
    EXPECT_EQ(line.exchange(0x1001, {0x00, 0x02}).data, status(328));
}

TEST_F(CommandTest, MuteCardsGiveStatusReports) {
    struct Mute : pinpad_sim::CardModel {
        Bytes atr() override { return {}; }
        Bytes transmit(std::span<const uint8_t>) override { return {}; }
    };
    struct Silent : pinpad_sim::CardModel {
        Bytes atr() override { return {0x3B, 0x00}; }
        Bytes transmit(std::span<const uint8_t>) override { return {}; }
    };
    pad->insert_card(std::make_shared<Mute>());
    EXPECT_EQ(line.exchange(0x1001, {0x00, 0x02}).data, status(325));
    pad->insert_card(std::make_shared<Silent>());
    EXPECT_EQ(line.exchange(0x1001, {0x00, 0x02}).code, 0x1002);
    EXPECT_EQ(line.exchange(0x1107, {0, 2, 0, 0, 4, 0, 0xB0, 0, 0}).data, status(330));
}

}  // namespace
