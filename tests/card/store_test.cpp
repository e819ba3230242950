// The transaction data store.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "card/card.h"

namespace {

class Store : public ::testing::Test {
protected:
    // The store and its fill count are globals that outlive a test, so each test starts by
    // emptying them.
    void SetUp() override { vTlvStoreEmpty(); }

    // The store's bytes in use, to show that a failed add changed nothing.
    std::vector<uint8_t> snapshot() const { return {g_abTlvStore, g_abTlvStore + g_iTlvStoreFill}; }

    // Fills the store with two-byte-tag objects (tags DF01, DF02, ...) up to
    // exactly `target` bytes (target 0 or at least 3).
    void fillTo(int target) {
        // Numbering restarts here on each call, so a second call without emptying the store would
        // add DF01 again and be refused as a duplicate.
        uint16_t tag = 0xDF01;
        int left = target - g_iTlvStoreFill;
        while (left > 0) {
            // Each filler costs three header bytes: two for the tag and one for the length. That
            // holds up to a length of 127; beyond it the length itself takes two bytes.
            int len = left - 3;
            // Taking 100 and not 127 leaves at least 28 bytes for the next round, so the remainder
            // can hold a header. A target of 987 becomes nine objects of 103 bytes and a last one
            // of 60.
            if (len > 127) len = 100;
            // Fails when one or two bytes are left, which no object can fill.
            ASSERT_GE(len, 0);
            ASSERT_EQ(iTlvStoreAdd(tag++, int16_t(len), nullptr, nullptr), PP_OK);
            left -= len + 3;
        }
        ASSERT_EQ(g_iTlvStoreFill, target);
    }
};

TEST_F(Store, AddThenFindPointsIntoTheStore) {
    const uint8_t amount[] = {0x00, 0x00, 0x00, 0x00, 0x12, 0x34};
    uint8_t *stored = nullptr;
    ASSERT_EQ(iTlvStoreAdd(0x9F02, sizeof amount, amount, &stored), PP_OK);
    // Layout in the store: tag, length, value, with nothing between. The value therefore begins at
    // offset 3 for a two-byte tag with a short length.
    const uint8_t expected[] = {0x9F, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34};
    ASSERT_EQ(g_iTlvStoreFill, int16_t(sizeof expected));
    EXPECT_EQ(0, std::memcmp(g_abTlvStore, expected, sizeof expected));
    EXPECT_EQ(stored, g_abTlvStore + 3);

    int16_t len = 0;
    uint8_t *value = nullptr;
    ASSERT_EQ(iTlvStoreFind(0x9F02, &len, &value), 1);
    EXPECT_EQ(len, 6);
    // Find hands back the address inside the store, not a copy, so the caller can change the value
    // in place.
    EXPECT_EQ(value, stored);

    ASSERT_EQ(iTlvStoreFind(0x9F03, &len, &value), 0);
    // A miss resets the length to 0, replacing the 6 left by the previous lookup.
    EXPECT_EQ(len, 0);
}

struct CodingCase {
    uint16_t tag;
    int16_t length;
    std::vector<uint8_t> head;  // tag and length bytes as stored
};

// The interesting step is 127 to 128: 127 fits in one length byte as 7F, while 128 needs the
// prefix 81 followed by 80.
TEST_F(Store, CodesTagsAndLengths) {
    const CodingCase cases[] = {
        {0x5A, 8, {0x5A, 0x08}},
        {0x9F02, 6, {0x9F, 0x02, 0x06}},
        {0x50, 0, {0x50, 0x00}},
        {0x8C, 127, {0x8C, 0x7F}},
        {0x8D, 128, {0x8D, 0x81, 0x80}},
        {0x90, 200, {0x90, 0x81, 0xC8}},
        {0xBF0C, 255, {0xBF, 0x0C, 0x81, 0xFF}},
    };
    for (const CodingCase &c : cases) {
        vTlvStoreEmpty();
        std::vector<uint8_t> value(size_t(c.length));
        // Multiplying by 7 gives distinct bytes for up to 256 positions, so a value stored shifted
        // by a byte cannot match.
        for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i * 7 + 1);
        uint8_t *stored = nullptr;
        ASSERT_EQ(iTlvStoreAdd(c.tag, c.length, value.data(), &stored), PP_OK) << c.tag;
        ASSERT_EQ(g_iTlvStoreFill, int16_t(c.head.size() + value.size())) << c.tag;
        EXPECT_EQ(0, std::memcmp(g_abTlvStore, c.head.data(), c.head.size())) << c.tag;
        EXPECT_EQ(stored, g_abTlvStore + c.head.size()) << c.tag;

        // The odd start value shows that find writes the length even when the stored length is 0.
        int16_t len = -5;
        uint8_t *found = nullptr;
        ASSERT_EQ(iTlvStoreFind(c.tag, &len, &found), 1) << c.tag;
        EXPECT_EQ(len, c.length);
        EXPECT_EQ(found, stored);
        // An empty vector may return a null pointer, which memcmp must not be given even for zero
        // bytes.
        if (c.length > 0) {
            EXPECT_EQ(0, std::memcmp(found, value.data(), value.size()));
        }
    }
}

// A null source with a positive length reserves a zeroed field, which is later filled in through
// the returned pointer.
TEST_F(Store, NullValueStoresZeros) {
    uint8_t *tvr = nullptr;
    ASSERT_EQ(iTlvStoreAdd(0x95, 5, nullptr, &tvr), PP_OK);
    const uint8_t zeros[5] = {};
    EXPECT_EQ(0, std::memcmp(tvr, zeros, 5));
}

struct RefusedCase {
    const char *why;
    uint16_t tag;
    int16_t length;
    int16_t result;
};

// A refused add leaves the bytes, the fill count and the out pointer alone.
TEST_F(Store, RefusedAddChangesNothing) {
    const uint8_t amount[] = {0x00, 0x00, 0x00, 0x00, 0x12, 0x34};
    ASSERT_EQ(iTlvStoreAdd(0x9F02, sizeof amount, amount, nullptr), PP_OK);
    ASSERT_EQ(iTlvStoreAdd(0x82, 2, nullptr, nullptr), PP_OK);

    // Row order mirrors the order of checks: tag 82 with length 300 reports the duplicate, not the
    // length. Tag 9F is refused because its low five bits are all ones and announce a second byte;
    // 0101 is refused because 01 does not.
    const RefusedCase cases[] = {
        {"duplicate two-byte tag", 0x9F02, 4, PP_E_DATA_OBJECT},
        {"duplicate one-byte tag", 0x82, 2, PP_E_DATA_OBJECT},
        {"duplicate with a bad length", 0x82, 300, PP_E_DATA_OBJECT},
        {"negative length", 0x9F03, -1, PP_E_TOO_LONG},
        {"length above 255", 0x9F03, 256, PP_E_TOO_LONG},
        {"tag zero", 0x0000, 1, PP_E_DATA_OBJECT},
        {"one byte announcing a second", 0x9F, 1, PP_E_DATA_OBJECT},
        {"two bytes without the announcement", 0x0101, 1, PP_E_DATA_OBJECT},
    };
    const uint8_t big[300] = {};
    for (const RefusedCase &c : cases) {
        const std::vector<uint8_t> before = snapshot();
        // Pointing out at a local variable gives it a known address, so any assignment by a
        // refused add is visible.
        uint8_t sentinel = 0;
        uint8_t *out = &sentinel;
        EXPECT_EQ(iTlvStoreAdd(c.tag, c.length, big, &out), c.result) << c.why;
        EXPECT_EQ(snapshot(), before) << c.why;
        EXPECT_EQ(out, &sentinel) << c.why;
    }
    int16_t len = 0;
    uint8_t *value = nullptr;
    ASSERT_EQ(iTlvStoreFind(0x9F02, &len, &value), 1);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(0, std::memcmp(value, amount, sizeof amount));
}

struct FullCase {
    const char *why;
    int fill;  // bytes in use before the add
    uint16_t tag;
    int16_t length;
    bool fits;
};

// An object is stored when length + fill + 3 stays within 1000 bytes and its
// coding fits; a one-byte tag with a short length therefore needs one spare
// byte, a two-byte tag with a long length needs its four header bytes.
TEST_F(Store, FullStoreBoundaries) {
    // With 987 bytes in use, 987 + 10 + 3 is 1000 and fits; with 988 the sum is 1001 and is
    // refused, although 5A 0A and ten bytes would end at exactly 1000. With 797 in use, a 200-byte
    // value passes that sum, but a two-byte tag makes it 204 bytes with its header and 1001 in
    // total.
    const FullCase cases[] = {
        {"one-byte tag, exactly at the limit", 1000 - 13, 0x5A, 10, true},
        {"one-byte tag, encoding fits but no spare byte", 1000 - 12, 0x5A, 10, false},
        {"two-byte tag, short length, exact", 1000 - 13, 0x9F02, 10, true},
        {"two-byte tag, short length, one over", 1000 - 12, 0x9F02, 10, false},
        {"two-byte tag, long length, exact", 1000 - 204, 0x9F4B, 200, true},
        {"two-byte tag, long length, one over", 1000 - 203, 0x9F4B, 200, false},
        {"one-byte tag, long length, exact", 1000 - 203, 0x90, 200, true},
        {"one-byte tag, long length, one over", 1000 - 202, 0x90, 200, false},
        {"empty value in a nearly full store", 1000 - 3, 0x50, 0, true},
        {"empty value in a store with two bytes left", 1000 - 2, 0x50, 0, false},
    };
    for (const FullCase &c : cases) {
        vTlvStoreEmpty();
        fillTo(c.fill);
        // A failed ASSERT in fillTo returns only from fillTo, so the test has to stop itself
        // before it judges a wrongly filled store.
        if (HasFatalFailure()) return;
        const std::vector<uint8_t> before = snapshot();
        const int16_t rc = iTlvStoreAdd(c.tag, c.length, nullptr, nullptr);
        if (c.fits) {
            EXPECT_EQ(rc, PP_OK) << c.why;
            EXPECT_LE(g_iTlvStoreFill, TLV_STORE_SIZE) << c.why;
            // Null out pointers turn find into a plain presence test.
            EXPECT_EQ(iTlvStoreFind(c.tag, nullptr, nullptr), 1) << c.why;
        } else {
            EXPECT_EQ(rc, PP_E_TOO_LONG) << c.why;
            EXPECT_EQ(snapshot(), before) << c.why;
            EXPECT_EQ(iTlvStoreFind(c.tag, nullptr, nullptr), 0) << c.why;
        }
    }
}

// The pointers kept to TVR, TSI and AIP stay valid while the store grows, and
// bytes changed through them are what later lookups see.
TEST_F(Store, KeptPointersStayValid) {
    // The add writes the value's address straight into the global pointer.
    ASSERT_EQ(iTlvStoreAdd(0x95, 5, nullptr, &g_pbTvr), PP_OK);
    ASSERT_EQ(iTlvStoreAdd(0x9B, 2, nullptr, &g_pbTsi), PP_OK);
    ASSERT_EQ(iTlvStoreAdd(0x82, 2, nullptr, &g_pbAip), PP_OK);
    uint8_t *const tvr = g_pbTvr;
    // The three objects take 7 + 4 + 4 = 15 bytes, so fillers supply 885. The next add costs 93
    // and brings the fill to 993, after which another 93 cannot fit.
    fillTo(900);
    if (HasFatalFailure()) return;
    ASSERT_EQ(iTlvStoreAdd(0x9F02, 90, nullptr, nullptr), PP_OK);
    EXPECT_EQ(iTlvStoreAdd(0x9F03, 90, nullptr, nullptr), PP_E_TOO_LONG);

    // OR-ing works from a known state because the null value stored zeros; the expected bytes
    // below rely on this.
    g_pbTvr[3] |= 0x88;
    g_pbTsi[0] |= 0x80;
    g_pbAip[0] = 0x40;

    int16_t len = 0;
    uint8_t *value = nullptr;
    ASSERT_EQ(iTlvStoreFind(0x95, &len, &value), 1);
    EXPECT_EQ(value, tvr);
    const uint8_t tvrExpected[] = {0, 0, 0, 0x88, 0};
    EXPECT_EQ(0, std::memcmp(value, tvrExpected, 5));
    ASSERT_EQ(iTlvStoreFind(0x9B, &len, &value), 1);
    EXPECT_EQ(value[0], 0x80);
    ASSERT_EQ(iTlvStoreFind(0x82, &len, &value), 1);
    EXPECT_EQ(value[0], 0x40);
    // The changes did not disturb the objects that follow.
    ASSERT_EQ(iTlvStoreFind(0x9F02, &len, &value), 1);
    EXPECT_EQ(len, 90);
}

TEST_F(Store, EmptyingForgetsEverything) {
    ASSERT_EQ(iTlvStoreAdd(0x95, 5, nullptr, &g_pbTvr), PP_OK);
    ASSERT_EQ(iTlvStoreAdd(0x9F02, 6, nullptr, nullptr), PP_OK);
    vTlvStoreEmpty();
    EXPECT_EQ(g_iTlvStoreFill, 0);
    // A pointer kept past the emptying would refer to bytes that the next transaction fills with
    // other objects.
    EXPECT_EQ(g_pbTvr, nullptr);
    EXPECT_EQ(iTlvStoreFind(0x95, nullptr, nullptr), 0);
    // The same tags may be added again in the next transaction.
    EXPECT_EQ(iTlvStoreAdd(0x9F02, 6, nullptr, nullptr), PP_OK);
    EXPECT_EQ(iTlvStoreAdd(0x95, 5, nullptr, nullptr), PP_OK);
}

}  // namespace
