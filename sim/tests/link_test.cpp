// The device side of the frame protocol over a real pseudo-terminal: ACK,
// response frames, NAK and re-send, bad frames.
#include <gtest/gtest.h>

#include "host_line.h"
#include "pinpad_sim.h"

using namespace std::chrono_literals;
using host::Reply;
using pinpad_sim::Event;

namespace {

// As the line opens the path of the pad, pad has to be declared first.
class LinkTest : public ::testing::Test {
protected:
    pinpad_sim::PtySimulator pad;
    host::Line line{pad.path()};
};

// Both encoders are held against bytes written out by hand. Comparing them only with each other
// would miss a mistake that they share.
TEST(FrameExamples, DeviceEncoderMatchesTheTwoExamples) {
    const host::Bytes greeting = {0x02, 0x30, 0x30, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x03, 0x02};
    EXPECT_EQ(pinpad_sim::encode_frame(0x0001, {}), greeting);
    const host::Bytes ok = pinpad_sim::encode_frame(0x0023, host::Bytes{0x4F, 0x4B});
    host::Bytes want = {0x02};
    for (char c : std::string("002300024F4B")) want.push_back(static_cast<uint8_t>(c));
    want.push_back(0x03);
    // The digits "002300024F4B" XOR to 0x07, and with ETX (0x03) that makes 0x04.
    want.push_back(0x04);
    EXPECT_EQ(ok, want);
    // The test's own writer agrees, so requests below are the documented bytes.
    EXPECT_EQ(host::request(0x0001), greeting);
    EXPECT_EQ(host::request(0x0023, {0x4F, 0x4B}), want);
}

TEST_F(LinkTest, ExampleFramesAreAcknowledgedAndUnderstood) {
    // Written as literal bytes, so this part does not depend on the encoder in host_line.h.
    line.write({0x02, 0x30, 0x30, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x03, 0x02});
    EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
    line.send(0x0023, {0x4F, 0x4B});
    EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
    auto rec = pad->recording();
    // Commands are listed in the order in which they arrived.
    EXPECT_EQ(rec.commands(), (std::vector<uint16_t>{0x0001, 0x0023}));
    EXPECT_EQ(rec.last_screen(), "OK");
    EXPECT_EQ(rec.acks_sent(), 2u);
    EXPECT_EQ(rec.bad_frames(), 0u);
}

TEST_F(LinkTest, GreetingsAndClosingAreAckOnly) {
    for (uint16_t cmd : {0x0001, 0x0009, 0x000B, 0x0002}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(line.exchange(cmd).kind, Reply::Kind::kAck);
        // The ACK has to be the whole answer: a response frame following it would show up within
        // these 50 ms.
        EXPECT_TRUE(line.drain(50).empty());
    }
}

TEST_F(LinkTest, IdentificationIsAResponseFrameThatWantsAnAck) {
    pad->set_identification("SIM PAD 2.0");
    line.send(0x0005);
    Reply r = line.reply();
    ASSERT_EQ(r.kind, Reply::Kind::kFrame);
    EXPECT_EQ(r.code, 0x0006);
    EXPECT_EQ(r.data, host::text("SIM PAD 2.0"));
    line.ack();
    // The ACK reaches the simulator on its own time, so the test waits for it to be recorded
    // instead of reading the recording at once.
    EXPECT_TRUE(pad->wait_for([](const auto &rec) { return rec.acks_received() == 1; }, 1s));
    // The recording holds the complete frame as it went over the line, from STX to the check byte.
    EXPECT_EQ(pad->recording().answers().back().raw, r.raw);
}

TEST_F(LinkTest, HostNakGetsTheSameFrameAgain) {
    line.send(0x0005);
    Reply first = line.reply();
    ASSERT_EQ(first.kind, Reply::Kind::kFrame);
    line.nak();
    Reply second = line.reply();
    ASSERT_EQ(second.kind, Reply::Kind::kFrame);
    // A re-send repeats the stored frame byte for byte; it is not a new answer to the command.
    EXPECT_EQ(second.raw, first.raw);
    line.nak();
    EXPECT_EQ(line.reply().raw, first.raw);
    line.ack();
    EXPECT_TRUE(pad->wait_for([](const auto &rec) { return rec.acks_received() == 1; }, 1s));
    auto rec = pad->recording();
    EXPECT_EQ(rec.naks_received(), 2u);
    auto answers = rec.answers();
    // The first transmission and one re-send for each of the two NAKs. Only the later two carry
    // the resend mark.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[0].resend);
    EXPECT_TRUE(answers[1].resend);
    EXPECT_TRUE(answers[2].resend);
    // Nothing more once the host is satisfied.
    line.nak();
    // The ACK ended the exchange, so a late NAK finds no frame to repeat and 200 ms pass in
    // silence.
    EXPECT_EQ(line.reply(200).kind, Reply::Kind::kNone);
}

TEST_F(LinkTest, ANakAfterAnAckOnlyAnswerSendsNothing) {
    EXPECT_EQ(line.exchange(0x0001).kind, Reply::Kind::kAck);
    // Only response frames are kept for a re-send. Were the ACK repeated here, the host could take
    // it for the answer to its next request.
    line.nak();
    EXPECT_TRUE(line.drain(150).empty());
}

// Malformed requests: each is NAKed once it is over, kept in the recording
// with its bytes and a reason, and the next good frame works.
TEST_F(LinkTest, BadFramesAreNakedAndRecorded) {
    // Takes the frame by value and appends the given check byte, right or wrong.
    auto with_check = [](host::Bytes b, uint8_t check) {
        b.push_back(check);
        return b;
    };
    host::Bytes good = host::request(0x0023, {0x4F, 0x4B});
    host::Bytes wrong_check = good;
    wrong_check.back() ^= 0x01;
    host::Bytes lower = {0x02, '0', '0', '2', '3', '0', '0', '0', '1', '4', 'f', 0x03};
    // The right check byte would be 0x51, so 0 is wrong too, yet the reason expected below is the
    // lower-case digit.
    lower = with_check(lower, 0);
    // A length of 2 calls for four hex digits, but ETX comes after two. The byte behind ETX still
    // belongs to this bad frame and must not be left over as noise.
    host::Bytes short_data = {0x02, '0', '0', '2', '3', '0', '0', '0', '2', '4', 'F', 0x03, 0x00};
    // A greeting with length 0, where ETX should follow the header at once and 0x04 stands in its
    // place.
    host::Bytes no_etx = {0x02, '0', '0', '0', '1', '0', '0', '0', '0', 0x04, 0x00};
    // Announces 0xFFFF = 65535 data bytes and sends none. The pad has to refuse the length itself
    // and not wait for the data.
    host::Bytes huge = {0x02, '0', '0', '2', '3', 'F', 'F', 'F', 'F', 0x03, 0x00};
    host::Bytes junk_header = {0x02, '0', '0', 'G', '1', '0', '0', '0', '0', 0x03, 0x00};
    struct Case {
        const char *name;
        host::Bytes bytes;
        const char *reason;
    } cases[] = {
        {"wrong check byte", wrong_check, "check byte"},
        {"lower-case hex", lower, "lower-case"},
        {"shorter than its length", short_data, "shorter"},
        {"missing ETX", no_etx, "ETX"},
        {"length above the limit", huge, "above"},
        {"non-hex header", junk_header, "non-hex"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one bad frame, so the events of the case before it have to go.
        pad->clear_recording();
        line.write(c.bytes);
        EXPECT_EQ(line.reply().kind, Reply::Kind::kNak);
        // One NAK for each bad frame: a second one would mean that the tail of the frame had been
        // taken for another error.
        EXPECT_TRUE(line.drain(50).empty());
        auto bad = pad->recording().of(Event::Kind::kBadFrame);
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_EQ(bad[0].raw, c.bytes);
        EXPECT_NE(bad[0].text.find(c.reason), std::string::npos) << bad[0].text;
        // The greeting shows that the receiver is back at the start of a frame and that nothing of
        // the bad one is left over.
        EXPECT_EQ(line.exchange(0x0001).kind, Reply::Kind::kAck);
    }
    // Bad frames are not violations. As the recording is cleared at the start of each case, this
    // looks at the events since the last clearing.
    EXPECT_TRUE(pad->recording().violations().empty());
}

TEST_F(LinkTest, AFrameCutInTheMiddleIsNakedAfterSilence) {
    host::Bytes good = host::request(0x0023, {0x4F, 0x4B});
    // Six bytes are STX, the command "0023" and the first length digit, so the pad is left waiting
    // inside the header.
    line.write(host::Bytes(good.begin(), good.begin() + 6));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line.reply(2000).kind, Reply::Kind::kNak);
    // The lower bound matters as much as the NAK: a pad that gave up sooner would break off frames
    // from a host that merely pauses between bytes.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    auto bad = pad->recording().of(Event::Kind::kBadFrame);
    ASSERT_EQ(bad.size(), 1u) << pad->recording().to_text();
    EXPECT_NE(bad[0].text.find("time-out"), std::string::npos);
}

TEST_F(LinkTest, AnStxRestartsTheFrame) {
    host::Bytes good = host::request(0x0001);
    // STX and three command digits, followed directly by a complete greeting. Hex digits and ETX
    // never equal 0x02, so an STX inside a frame can only be a new start.
    host::Bytes bytes(good.begin(), good.begin() + 4);
    bytes.insert(bytes.end(), good.begin(), good.end());
    line.write(bytes);
    // The abandoned piece is recorded as a bad frame but gets no NAK; the host sees just the ACK
    // for the whole frame.
    EXPECT_EQ(line.reply().kind, Reply::Kind::kAck);
    EXPECT_TRUE(line.drain(50).empty());
    auto rec = pad->recording();
    EXPECT_EQ(rec.bad_frames(), 1u);
    EXPECT_EQ(rec.commands(), std::vector<uint16_t>{0x0001});
}

TEST_F(LinkTest, NoiseOutsideFramesIsRecordedAndIgnored) {
    line.write({0x41, 0x42, 0xFF});
    // The first reply is already the ACK for the greeting, so the noise was not answered with a
    // NAK.
    EXPECT_EQ(line.exchange(0x0001).kind, Reply::Kind::kAck);
    auto noise = pad->recording().of(Event::Kind::kNoiseIn);
    // Three neighbouring noise bytes make one event, not three.
    ASSERT_EQ(noise.size(), 1u);
    EXPECT_EQ(noise[0].raw, (host::Bytes{0x41, 0x42, 0xFF}));
}

TEST_F(LinkTest, FrameTimesAreInOrder) {
    line.exchange(0x0001);
    line.exchange(0x0005);
    // The host's ACK for the 0006 frame is the last event; without the wait it might be missing
    // from the copy taken below.
    ASSERT_TRUE(pad->wait_for([](const auto &r) { return r.acks_received() == 1; }, 1s));
    auto rec = pad->recording();
    for (size_t i = 1; i < rec.events.size(); ++i) {
        // Equal times are allowed, since two events can fall on the same clock reading.
        EXPECT_LE(rec.events[i - 1].time, rec.events[i].time) << i;
    }
}

}  // namespace
