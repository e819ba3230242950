// The device's frame parser on its own: good frames, bad ones, and input no
// host should send.
#include <gtest/gtest.h>

#include <random>

#include "host_line.h"
#include "pinpad_sim.h"

using pinpad_sim::FrameParser;
using pinpad_sim::ParseEvent;

namespace {

// Feeds byte sequences to a FrameParser one byte at a time and checks the events that come back.
// The helper feed_all keeps the events in the order they appear, so a test can tell from their
// count whether a byte ended something or was only taken in. A frame that stops half way gives no
// event by itself; the parser stays in the frame until expire() is called. Expected frames are
// built with host::request, and the simulator's own encoders are held to the same bytes.
std::vector<ParseEvent> feed_all(FrameParser &p, const host::Bytes &bytes) {
    std::vector<ParseEvent> out;
    for (uint8_t b : bytes) {
        if (auto ev = p.feed(b)) out.push_back(*ev);
    }
    return out;
}

TEST(ParserTest, GoodFramesOfEveryLength) {
    FrameParser p;
    // One parser serves all six lengths, so each frame must also leave it ready for the next.
    for (size_t n : {0u, 1u, 2u, 150u, 264u, 1024u}) {
        SCOPED_TRACE(n);
        host::Bytes data(n);
        // The value wraps at 256. As 7 is odd, the two longest frames hold every byte value, the
        // control values 0x02, 0x06 and 0x15 among them.
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7);
        auto evs = feed_all(p, host::request(0x1107, data));
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(evs[0].kind, ParseEvent::Kind::kFrame);
        EXPECT_EQ(evs[0].frame.code, 0x1107);
        EXPECT_EQ(evs[0].frame.data, data);
        EXPECT_FALSE(p.in_frame());
    }
    EXPECT_EQ(pinpad_sim::encode_frame(0x1107, std::vector<uint8_t>(3, 0xAB)),
              host::request(0x1107, {0xAB, 0xAB, 0xAB}));
    // A status travels as two bytes, high byte first: 410 is 0x019A, so 0x01 then 0x9A.
    EXPECT_EQ(pinpad_sim::encode_status(410), host::request(0x9000, {0x01, 0x9A}));
}

TEST(ParserTest, ControlBytesOutsideFrames) {
    FrameParser p;
    auto evs = feed_all(p, {0x06, 0x15, 0x41});
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0].kind, ParseEvent::Kind::kAck);
    EXPECT_EQ(evs[1].kind, ParseEvent::Kind::kNak);
    EXPECT_EQ(evs[2].kind, ParseEvent::Kind::kNoise);
}

TEST(ParserTest, ACheckByteOfValueStxIsNoNewFrame) {
    // Find a frame whose check byte is 0x02 and feed it whole.
    for (uint8_t b = 0; b < 255; ++b) {
        host::Bytes f = host::request(0x0023, {b});
        // The check byte is the last of the frame. Only a frame that ends in 0x02 tests the case,
        // so the others are passed over.
        if (f.back() != 0x02) continue;
        FrameParser p;
        auto evs = feed_all(p, f);
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(evs[0].kind, ParseEvent::Kind::kFrame);
        return;
    }
    // Reached only when no candidate fitted; a skip shows that nothing was tested, where a plain
    // return would count as a pass.
    GTEST_SKIP() << "no one-byte frame has check byte 02";
}

TEST(ParserTest, SilenceEndsAPartialFrame) {
    FrameParser p;
    EXPECT_TRUE(feed_all(p, {0x02, '0', '0'}).empty());
    EXPECT_TRUE(p.in_frame());
    auto ev = p.expire();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, ParseEvent::Kind::kBad);
    EXPECT_EQ(ev->raw, (host::Bytes{0x02, '0', '0'}));
    // The first call ended the frame, so there is nothing left to expire.
    EXPECT_FALSE(p.expire());
}

TEST(ParserTest, EndlessGarbageInsideAFrameIsBounded) {
    FrameParser p(16);
    host::Bytes junk = {0x02, 'Z'};
    // resize keeps the two bytes already there and fills the rest with 'Z'.
    junk.resize(10000, 'Z');
    EXPECT_TRUE(feed_all(p, junk).empty());  // skipped to the frame's end, kept bounded
    auto ev = p.expire();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, ParseEvent::Kind::kBad);
    // With a limit of 16 data bytes the bound is 48 raw bytes, though 10000 were fed: two
    // characters for each data byte and 16 more.
    EXPECT_LE(ev->raw.size(), 2u * 16 + 16);
}

// Random bytes and mangled frames: never a crash, never a frame that was not
// sent, and every good frame that was sent whole after a quiet line is found.
TEST(ParserTest, RandomInput) {
    // The fixed seed gives the same rounds on each run, so the round number printed on a failure
    // is enough to repeat it.
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        FrameParser p(64);
        // Lengths run from 0 to 79, so some frames exceed the parser's limit of 64 and must come
        // out bad.
        host::Bytes data(rng() % 80);
        for (auto &b : data) b = static_cast<uint8_t>(rng());
        host::Bytes frame = host::request(static_cast<uint16_t>(rng()), data);
        host::Bytes mangled = frame;
        int edits = static_cast<int>(rng() % 4);
        for (int i = 0; i < edits; ++i) {
            size_t at = rng() % mangled.size();
            switch (rng() % 3) {
                case 0:
                    mangled[at] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    mangled.erase(mangled.begin() + static_cast<long>(at));
                    break;
                default:
                    mangled.insert(mangled.begin() + static_cast<long>(at),
                                   static_cast<uint8_t>(rng()));
                    break;
            }
            // Keeps the next edit from taking a remainder by a size of zero.
            if (mangled.empty()) mangled.push_back(0x02);
        }
        auto evs = feed_all(p, mangled);
        // Drops a frame the mangled bytes left open; otherwise the good frame below would be read
        // as its continuation.
        p.expire();
        for (const auto &ev : evs) {
            if (ev.kind != ParseEvent::Kind::kFrame) continue;
            // A frame found in mangled bytes is self-consistent.
            EXPECT_EQ(host::request(ev.frame.code, ev.frame.data), ev.frame.raw);
        }
        auto good = feed_all(p, frame);
        // A frame over the limit also gives exactly one event, not one for each surplus byte.
        ASSERT_EQ(good.size(), 1u) << round;
        if (data.size() <= 64) {
            EXPECT_EQ(good[0].kind, ParseEvent::Kind::kFrame);
            EXPECT_EQ(good[0].frame.data, data);
        } else {
            EXPECT_EQ(good[0].kind, ParseEvent::Kind::kBad);  // above the parser's limit
        }
    }
}

}  // namespace
