// Faults on demand: what the host sees when a rule changes an answer.
#include <gtest/gtest.h>

#include "host_line.h"
#include "pinpad_sim.h"

using namespace std::chrono_literals;
using host::Reply;
using pinpad_sim::Fault;

namespace {

// Each test gets its own pad and its own open line to it. The pad answers 0005 with a response
// frame 0006 that carries the identification, so with "ID" set here the plain answer is id_frame:
// STX, "0006", "0002", "4944", ETX and the check byte, 15 bytes in all.
class FaultTest : public ::testing::Test {
protected:
    FaultTest() { pad->set_identification("ID"); }
    pinpad_sim::PtySimulator pad;
    // Has to stay below pad: members are built in the order they are declared, and this one opens
    // the path that the pad provides. Destruction runs the other way, so the host end closes
    // first.
    host::Line line{pad.path()};
    const host::Bytes id_frame = host::request(0x0006, host::text("ID"));
};

TEST_F(FaultTest, OneTransmissionChanged) {
    host::Bytes corrupt_mid = id_frame;
    // Index 15 / 2 = 7 is the third digit of the length field, which turns from '0' to '1'. The
    // expected answer therefore pins down both the default position of corrupt_byte, the middle of
    // the frame, and the bit that it flips.
    corrupt_mid[corrupt_mid.size() / 2] ^= 0x01;
    host::Bytes bad_check = id_frame;
    bad_check.back() ^= 0x01;
    host::Bytes first_bad = id_frame;
    // The same flip on byte 0: 0x02 ^ 0x01 = 0x03, so the host sees no STX at all.
    first_bad[0] = 0x03;
    host::Bytes noisy = {0xAA, 0x55};
    noisy.insert(noisy.end(), id_frame.begin(), id_frame.end());
    // Whole byte sequences are compared, because several faults produce output that reply() could
    // not tell apart. In the status case 410 is 0x019A, sent high byte first as {0x01, 0x9A}. In
    // the case with too much data the answer is filled up to 5 characters, and its length and
    // check byte match the longer data.
    struct Case {
        const char *name;
        Fault fault;
        host::Bytes expect;  // every byte the host gets for one 0005 request
    } cases[] = {
        {"drop", Fault::drop(0x0005), {}},
        {"corrupt byte", Fault::corrupt_byte(0x0005), corrupt_mid},
        {"corrupt byte 0", Fault::corrupt_byte(0x0005, 0), first_bad},
        {"corrupt check", Fault::corrupt_check(0x0005), bad_check},
        {"nak", Fault::nak(0x0005), {0x15}},
        {"noise before", Fault::noise(0x0005, {0xAA, 0x55}), noisy},
        {"noise instead", Fault::noise(0x0005, {0xAA, 0x55}, true), {0xAA, 0x55}},
        {"status", Fault::status(0x0005, 410), host::request(0x9000, {0x01, 0x9A})},
        {"wrong code", Fault::wrong_code(0x0005, 0x0007), host::request(0x0007, host::text("ID"))},
        {"too much data", Fault::too_much_data(0x0005, 5),
         host::request(0x0006, host::text("IDXXX"))},
        {"ack instead", Fault::ack(0x0005), {0x06}},
        {"cut", Fault::cut(0x0005, 4), host::Bytes(id_frame.begin(), id_frame.begin() + 4)},
        {"frame", Fault::frame(0x0005, 0x9000, {1, 2, 3}), host::request(0x9000, {1, 2, 3})},
        {"raw", Fault::raw(0x0005, {0x10, 0x20}), {0x10, 0x20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the faults of earlier cases would still be in the recording and the count
        // of one below would fail.
        pad->clear_recording();
        pad->add_fault(c.fault);
        line.send(0x0005);
        // For a dropped answer the expected result is empty, so the drain ends after a single
        // quiet period of 150 ms.
        EXPECT_EQ(line.drain(150), c.expect);
        EXPECT_EQ(pad->faults_left(), 0);
        EXPECT_EQ(pad->recording().faults().size(), 1u);
        // The rule is used up: the next request gets the plain answer.
        line.send(0x0005);
        EXPECT_EQ(line.drain(150), id_frame);
        // Acknowledges the plain answer, so that the pad does not go into the next case with a
        // response still waiting for its ACK.
        line.ack();
    }
}

TEST_F(FaultTest, FaultsFollowTheirCommandAndSkipAndCount) {
    // The rule passes over one matching request and then acts on two. Of the four 0005 requests
    // below, the first and the fourth are answered and the second and third meet silence.
    pad->add_fault(Fault::drop(0x0005, 2).skipping(1));
    EXPECT_EQ(line.exchange(0x0001).kind, Reply::Kind::kAck);    // other commands untouched
    EXPECT_EQ(line.exchange(0x0005).kind, Reply::Kind::kFrame);  // skipped
    EXPECT_EQ(line.exchange(0x0005, {}, 300).kind, Reply::Kind::kNone);
    EXPECT_EQ(line.exchange(0x0005, {}, 300).kind, Reply::Kind::kNone);
    EXPECT_EQ(line.exchange(0x0005).kind, Reply::Kind::kFrame);
    // The two requests without an answer count as well: the fault removes the reply, not the
    // record of the command.
    EXPECT_EQ(pad->recording().count_command(0x0005), 4u);
}

// The count of a rule is used up by transmissions, not by requests. One 0005 is sent here, and
// each NAK makes the pad transmit again, so a count of 2 spoils the first copy and the first
// re-send.
TEST_F(FaultTest, ResendsAfterNakCountAsTransmissions) {
    // Two bad copies, then the good one: the host NAKs twice.
    pad->add_fault(Fault::corrupt_check(0x0005, 2));
    line.send(0x0005);
    EXPECT_EQ(line.reply().kind, Reply::Kind::kBadFrame);
    line.nak();
    EXPECT_EQ(line.reply().kind, Reply::Kind::kBadFrame);
    line.nak();
    Reply good = line.reply();
    ASSERT_EQ(good.kind, Reply::Kind::kFrame);
    EXPECT_EQ(good.raw, id_frame);
    line.ack();
}

TEST_F(FaultTest, ALineFaultIsRepairedByTheResend) {
    pad->add_fault(Fault::cut(0x0005));
    line.send(0x0005);
    // The cut frame is reported once reply() has waited 200 ms for a byte that does not come. The
    // rule acts once by default, so the re-send arrives whole.
    EXPECT_EQ(line.reply().kind, Reply::Kind::kBadFrame);
    line.nak();
    EXPECT_EQ(line.reply().raw, id_frame);
}

TEST_F(FaultTest, DelayHoldsTheByteBack) {
    // Offset 5 counts from zero: STX and the four digits of the code arrive at once, and the first
    // length digit is held back for 300 ms.
    pad->add_fault(Fault::delay(0x0005, 300, 5));
    line.send(0x0005);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(line.byte(200)) << i;
    EXPECT_FALSE(line.byte(200));  // the gap a 200 ms byte time-out sees
    // About 200 ms of the delay have passed by now, so a further wait of up to 300 ms covers the
    // rest.
    EXPECT_TRUE(line.byte(300));
}

TEST_F(FaultTest, NakFaultMeansTheRequestWasNotCarriedOut) {
    pad->add_fault(Fault::nak(0x0023));
    line.send(0x0023, host::text("A"));
    EXPECT_EQ(line.reply().kind, Reply::Kind::kNak);
    // The empty screen is the proof that the text was not shown. A NAK sent after carrying out the
    // command would look the same to the host.
    EXPECT_EQ(pad->screen_text(), "");
    line.send(0x0023, host::text("A"));
    EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
    EXPECT_EQ(pad->screen_text(), "A");
}

TEST_F(FaultTest, ResponseRulesChangeTheEndOfAnInput) {
    // The command is -1 because this rule is chosen by the code of the response. The ACK for 0031
    // passes untouched, and only the later 0033 frame with the input gets a wrong check byte.
    pad->add_fault(Fault::corrupt_check(-1).on_response(0x0033));
    pad->set_script(pinpad_sim::Script().type("42"));
    line.send(0x0031, {0x00, 0x00, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
    EXPECT_EQ(line.reply().kind, Reply::Kind::kBadFrame);
    line.nak();
    Reply r = line.reply();
    ASSERT_EQ(r.kind, Reply::Kind::kFrame);
    EXPECT_EQ(r.code, 0x0033);
    EXPECT_EQ(r.data, host::text("42"));
}

TEST(FaultJson, ReadsEveryField) {
    // Command codes are strings of hex digits, with or without "0x", while ms, offset, count and
    // skip are plain numbers.
    Fault f = Fault::from_json(
        R"({"kind": "delay", "command": "1107", "ms": 250, "offset": 3, "count": -1, "skip": 2})");
    EXPECT_EQ(f.kind, Fault::Kind::kDelay);
    EXPECT_EQ(f.command, 0x1107);
    EXPECT_EQ(f.ms, 250);
    EXPECT_EQ(f.offset, 3);
    EXPECT_EQ(f.count, -1);
    EXPECT_EQ(f.skip, 2);
    Fault g = Fault::from_json(R"({"kind": "wrong_code", "response": "0x0033", "code": "0034"})");
    EXPECT_EQ(g.response, 0x0033);
    // The key "code" ends up in the general field value, not in a field of its own.
    EXPECT_EQ(g.value, 0x0034);
    // An unknown kind, a status rule without its number and broken JSON all raise the same
    // exception type, so a caller needs one handler.
    EXPECT_THROW(Fault::from_json(R"({"kind": "explode"})"), std::runtime_error);
    EXPECT_THROW(Fault::from_json(R"({"kind": "status"})"), std::runtime_error);
    EXPECT_THROW(Fault::from_json("[1"), std::runtime_error);
}

}  // namespace
