// The scripted cardholder: conditions, order, and the JSON form.
#include <gtest/gtest.h>

#include <fstream>

#include "host_line.h"
#include "pinpad_sim.h"

using namespace std::chrono_literals;
using host::Bytes;
using host::Reply;
using pinpad_sim::Script;

namespace {

// Gives the simulator a script of cardholder actions and watches from the host's side when each
// one takes effect. The fixture joins a pty simulator, a host line on its path and an empty card;
// a test sets the script first, then sends polls or input commands, since these are what move most
// scripts on. A condition counts polls that were already answered, so the poll that completes the
// count still sees the old state. The ScriptJson tests need no device: they check how the JSON
// form becomes steps and how errors are worded.
class ScriptTest : public ::testing::Test {
protected:
    // Gives the first answer byte: 1 with a card in the slot, 0 without. at() throws on an empty
    // answer, which fails the test instead of reading past the end.
    uint8_t presence() { return line.exchange(0x1005, {0x00, 0x02}).data.at(0); }

    pinpad_sim::PtySimulator pad;
    // Must stay below pad: members are built in order, and the line opens the path that pad
    // provides. On destruction the host side goes first.
    host::Line line{pad.path()};
    std::shared_ptr<pinpad_sim::TableCard> card = std::make_shared<pinpad_sim::TableCard>();
};

TEST_F(ScriptTest, InsertAfterPresenceQueries) {
    pad->set_script(Script().insert(card).after_presence(2));
    EXPECT_EQ(presence(), 0);
    EXPECT_EQ(presence(), 0);
    EXPECT_EQ(presence(), 1);
    EXPECT_TRUE(pad->script_done());
}

TEST_F(ScriptTest, InsertAfterPollsOfAnyKind) {
    // Key, stripe and presence polls all count towards the three.
    pad->set_script(Script().insert(card).after_polls(3));
    line.exchange(0x0042);
    line.exchange(0x0062);
    EXPECT_EQ(presence(), 0);  // the third poll
    EXPECT_EQ(presence(), 1);
}

TEST_F(ScriptTest, RemoveWhenAsked) {
    pad->insert_card(card);
    pad->set_script(Script().remove_when_asked(1));
    EXPECT_EQ(presence(), 1);
    EXPECT_EQ(presence(), 1);  // not asked yet
    // The prompt is spread over several display lines by the carriage returns and still counts as
    // asking for the card.
    line.exchange(0x0023, pinpad_sim::bytes_of("\r\r\r   Por favor,\rretire o cartao."));
    EXPECT_EQ(presence(), 1);  // the first query after the prompt still sees it
    line.exchange(0x0023, pinpad_sim::bytes_of("Obrigado"));
    // The removal holds although another text has replaced the prompt.
    EXPECT_EQ(presence(), 0);
    EXPECT_TRUE(pad->script_done());
}

TEST_F(ScriptTest, StepsRunInOrder) {
    // The PIN waits behind the swipe, which waits for two stripe polls.
    pad->set_script(Script().swipe({"", "1234=5678", ""}).after_polls(2).keys("9"));
    EXPECT_EQ(line.exchange(0x0062).data.size(), 6u);
    // This key poll is the second poll the swipe waits for, so the next stripe poll sees the card.
    // Its own answer is empty because the keys step is still behind the swipe.
    EXPECT_EQ(line.exchange(0x0042).data, Bytes{});
    EXPECT_EQ(line.exchange(0x0062).data.size(), 6u + 11u);
    EXPECT_EQ(line.exchange(0x0042).data, Bytes{'9'});
}

TEST_F(ScriptTest, TimedStep) {
    pad->set_script(Script().keys("5").after_ms(300));
    // Asked before the 300 ms have passed, so the key is not there yet; the sleep of 400 ms leaves
    // a margin.
    EXPECT_EQ(line.exchange(0x0042).data, Bytes{});
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(line.exchange(0x0042).data, Bytes{'5'});
}

TEST_F(ScriptTest, DelayedAnswerToAnInput) {
    pad->set_script(Script().type("7").delay_ms(300));
    line.send(0x0031, {0x00, 0x00, 0xFF, 0xFF, 0xFF});
    // The delay holds back only the answer, not the acknowledgement.
    EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
    EXPECT_EQ(line.reply(200).kind, Reply::Kind::kNone);
    // The two waits together allow 700 ms, enough for the 300 ms delay.
    Reply r = line.reply(500);
    EXPECT_EQ(r.code, 0x0033);
}

TEST_F(ScriptTest, AnInputStepWaitsForItsKind) {
    pad->set_script(Script().pin("1234").cancel());
    std::string text = "SELECIONE:\rA\rB";
    // The last byte is the length of the text that follows, here 14.
    Bytes menu = {0x02, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, uint8_t(text.size())};
    menu.insert(menu.end(), text.begin(), text.end());
    line.send(0x0024, menu);
    EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
    EXPECT_EQ(line.reply(200).kind, Reply::Kind::kNone);
    // The menu does not match the PIN step, and the script does not skip ahead to the cancel step:
    // it stays at step 0 and the host gets no answer.
    EXPECT_EQ(pad->script_position(), 0u);
}

TEST(ScriptJson, ReadsEveryAction) {
    const char *json = R"({"steps": [
        {"insert": {"atr": "3B021450", "rules": [{"command": "00A4*", "response": "9000"}]},
         "after_presence": 2},
        {"type": "1234", "delay_ms": 100},
        {"pin": "0000"},
        {"choose": 2},
        {"choose": "DEB"},
        {"cancel": true},
        {"timeout": true},
        {"status": 409},
        {"keys": ["31", 13, "#"]},
        {"swipe": {"track2": "1234=5678"}, "after_polls": 3},
        {"remove": true, "on_screen": "retire o cartao", "after_presence": 1},
        {"wait": true, "after_ms": 500}
    ]})";
    Script s = Script::from_json(json);
    ASSERT_EQ(s.steps.size(), 12u);
    using A = pinpad_sim::Step::Action;
    std::vector<A> actions;
    for (const auto &st : s.steps) actions.push_back(st.action);
    // "choose" gives two actions: a number picks by position in kChoose, a string by label in
    // kChooseLabel.
    EXPECT_EQ(actions, (std::vector<A>{A::kInsert, A::kType, A::kPin, A::kChoose, A::kChooseLabel,
                                       A::kCancel, A::kTimeout, A::kStatus, A::kKeys, A::kSwipe,
                                       A::kRemove, A::kWait}));
    EXPECT_EQ(s.steps[0].after_presence, 2);
    ASSERT_TRUE(s.steps[0].card);
    EXPECT_EQ(s.steps[0].card->atr(), (Bytes{0x3B, 0x02, 0x14, 0x50}));
    EXPECT_EQ(s.steps[1].delay_ms, 100);
    EXPECT_EQ(s.steps[4].text, "DEB");
    EXPECT_EQ(s.steps[7].number, 409);
    // The three ways to write a key: "31" is read as hex, 13 as a byte value, and "#" as the
    // character itself.
    EXPECT_EQ(s.steps[8].keys, (Bytes{0x31, 0x0D, '#'}));
    EXPECT_EQ(s.steps[9].swipe.track2, "1234=5678");
    EXPECT_EQ(s.steps[10].on_screen, "retire o cartao");
    EXPECT_EQ(s.steps[11].after_ms, 500);
}

TEST(ScriptJson, BadScriptsSayWhichStep) {
    struct Case {
        const char *json;
        // A piece the error text must contain, not the whole text. Steps are counted from 1, so
        // the empty second step is reported as "step 2".
        const char *message;
    } cases[] = {
        {"[{\"pin\": \"1\", \"type\": \"2\"}]", "step 1"},
        {"[{\"pin\": \"1\"}, {}]", "step 2"},
        {"[{\"keys\": {\"a\": 1}}]", "step 1"},
        {"{\"steps\": 3}", "array"},
        {"[{\"insert\": {\"type\": \"unknown\"}}]", "step 1"},
        {"[", "JSON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        try {
            Script::from_json(c.json);
            // Reached only when the script was accepted; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ScriptJson, CardFilesAreFoundBesideTheScript) {
    std::string dir = testing::TempDir();
    {
        std::ofstream(dir + "/card.json") << R"({"atr": "3B00", "rules": []})";
        // The script is a bare array here, without the "steps" object, and names the card with no
        // directory.
        std::ofstream(dir + "/script.json") << R"([{"insert": "card.json"}])";
    }
    Script s = Script::from_file(dir + "/script.json");
    ASSERT_EQ(s.steps.size(), 1u);
    EXPECT_EQ(s.steps[0].card->atr(), (Bytes{0x3B, 0x00}));
}

}  // namespace
