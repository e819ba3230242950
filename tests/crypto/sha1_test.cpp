// SHA-1: published vectors, every padding case, every way of splitting a
// message, and OpenSSL's SHA-1 as the independent check on random messages.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/sha1.h"

namespace {

using Digest = std::array<uint8_t, SHA1_DIGEST_SIZE>;

// Hashes messages whole and in pieces through Init, Update and Final, and compares the digests
// with published values or with OpenSSL's. Each helper that hashes starts its own context, so no
// state passes between messages. Tests that need to split a message by hand, look at the bit count
// or reuse a finished context drive the three calls themselves. Random messages come from seeded
// generators, and all digests are fixed-size arrays that compare by value.
Digest Hex(const char *hex) {
    Digest d{};
    for (int i = 0; i < SHA1_DIGEST_SIZE; ++i) {
        // Two characters make one byte, so "a9" becomes 0xA9. The text must hold two digits for
        // each digest byte, as the length is not checked here.
        d[i] = static_cast<uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    }
    return d;
}

// The pointer is good only while the string lives. A temporary made from a literal lasts until the
// end of the call it is passed to, which is enough for vSha1Update.
const uint8_t *Bytes(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

Digest Ours(const uint8_t *data, size_t length) {
    Sha1Context context;
    vSha1Init(&context);
    // Update takes a signed 32-bit length, so a message must stay below 2^31 bytes for the cast to
    // keep its value.
    vSha1Update(&context, data, static_cast<int32_t>(length));
    Digest d{};
    vSha1Final(d.data(), &context);
    return d;
}

Digest Ours(const std::vector<uint8_t> &m) {
    return Ours(m.data(), m.size());
}

// Feeds the message in pieces of `piece` bytes (the last may be shorter).
Digest OursInPieces(const std::vector<uint8_t> &m, size_t piece) {
    Sha1Context context;
    vSha1Init(&context);
    // A piece of 0 would never advance. An empty message makes no Update call at all, so Final
    // then works straight from Init.
    for (size_t at = 0; at < m.size(); at += piece) {
        // 200 bytes in pieces of 64 go in as 64, 64, 64 and 8.
        const size_t n = std::min(piece, m.size() - at);
        vSha1Update(&context, m.data() + at, static_cast<int32_t>(n));
    }
    Digest d{};
    vSha1Final(d.data(), &context);
    return d;
}

Digest OpenSsl(const uint8_t *data, size_t length) {
    Digest d{};
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data, length, d.data(), &size, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(size, static_cast<unsigned>(SHA1_DIGEST_SIZE));
    return d;
}

Digest OpenSsl(const std::vector<uint8_t> &m) {
    return OpenSsl(m.data(), m.size());
}

std::vector<uint8_t> RandomMessage(std::mt19937 &rng, size_t length) {
    std::vector<uint8_t> m(length);
    for (auto &b : m) b = static_cast<uint8_t>(rng());
    return m;
}

// FIPS 180 example messages and their digests; `repeat` copies of `text`.
struct Vector {
    const char *text;
    int repeat;
    const char *digest;
};

// The 56-byte message is the shortest whose padding needs a second block. The last entry is 640
// bytes, ten full blocks, so its padding fills a block of its own.
constexpr Vector kVectors[] = {
    {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "q"
     "rsmnopqrstnopqrstu",
     1, "a49b2446a02c645bf419f995b67091253a04a259"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"0123456701234567012345670123456701234567012345670123456701234567", 10,
     "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
};

TEST(Sha1, PublishedVectors) {
    for (const Vector &v : kVectors) {
        std::string message;
        for (int i = 0; i < v.repeat; ++i) message += v.text;
        const std::vector<uint8_t> m(message.begin(), message.end());
        SCOPED_TRACE(message.substr(0, 40));
        EXPECT_EQ(Ours(m), Hex(v.digest));
        // Single bytes make the context gather every block piece by piece, a million calls for the
        // longest message.
        EXPECT_EQ(OursInPieces(m, 1), Hex(v.digest));
    }
}

// Around the end of the block: 55 leaves room for the length trailer, 56 to
// 63 push it into an extra block, 64 and 65 start a fresh one.
TEST(Sha1, PaddingBoundaries) {
    std::mt19937 rng(180);
    // Padding takes one marker byte and eight length bytes: 55 + 9 is exactly 64, while 56 + 9 is
    // 65 and spills over. 119 and 120 repeat that pair one block later, and 127 to 129 surround
    // the end of the second block.
    for (size_t length : {0, 1, 54, 55, 56, 57, 62, 63, 64, 65, 119, 120, 127, 128, 129}) {
        SCOPED_TRACE(length);
        const auto m = RandomMessage(rng, length);
        EXPECT_EQ(Ours(m), OpenSsl(m));
        // The same length of 'a' as a fixed, readable case.
        const std::vector<uint8_t> a(length, 'a');
        EXPECT_EQ(Ours(a), OpenSsl(a));
    }
}

TEST(Sha1, EveryTwoWaySplitGivesTheSameDigest) {
    std::mt19937 rng(2);
    const auto m = RandomMessage(rng, 3 * SHA1_BLOCK_SIZE + 7);
    const Digest expected = OpenSsl(m);
    // Both ends are included, so the first or the second Update is empty once. A split at 70
    // leaves 6 bytes of the second block, which the next call has to complete.
    for (size_t split = 0; split <= m.size(); ++split) {
        Sha1Context context;
        vSha1Init(&context);
        vSha1Update(&context, m.data(), static_cast<int32_t>(split));
        vSha1Update(&context, m.data() + split, static_cast<int32_t>(m.size() - split));
        Digest d{};
        vSha1Final(d.data(), &context);
        ASSERT_EQ(d, expected) << "split at " << split;
    }
}

TEST(Sha1, PieceSizesGiveTheSameDigest) {
    std::mt19937 rng(3);
    for (size_t length : {0, 63, 64, 65, 200, 1000}) {
        const auto m = RandomMessage(rng, length);
        const Digest expected = OpenSsl(m);
        // The sizes fall just below, on and above one and two blocks, so pieces end both inside a
        // block and on its edge.
        for (size_t piece : {1, 2, 3, 55, 56, 63, 64, 65, 127, 128, 129}) {
            EXPECT_EQ(OursInPieces(m, piece), expected) << length << " bytes by " << piece;
        }
    }
}

TEST(Sha1, EmptyAndNegativeUpdatesChangeNothing) {
    std::mt19937 rng(4);
    const auto m = RandomMessage(rng, 100);
    Sha1Context context;
    vSha1Init(&context);
    vSha1Update(&context, m.data(), 0);
    vSha1Update(&context, m.data(), 30);
    vSha1Update(&context, m.data() + 30, 0);
    // The length is signed, and a negative one must count as nothing to add. The null pointer that
    // follows is acceptable because its length is 0.
    vSha1Update(&context, m.data() + 30, -1);
    vSha1Update(&context, nullptr, 0);
    vSha1Update(&context, m.data() + 30, 70);
    Digest d{};
    vSha1Final(d.data(), &context);
    EXPECT_EQ(d, OpenSsl(m));
}

TEST(Sha1, RandomMessagesMatchOpenSsl) {
    std::mt19937 rng(1801);
    std::uniform_int_distribution<size_t> length(0, 4096);
    std::uniform_int_distribution<size_t> piece(1, 300);
    for (int i = 0; i < 300; ++i) {
        const auto m = RandomMessage(rng, length(rng));
        const Digest expected = OpenSsl(m);
        ASSERT_EQ(Ours(m), expected) << m.size() << " bytes";
        const size_t p = piece(rng);
        ASSERT_EQ(OursInPieces(m, p), expected) << m.size() << " bytes by " << p;
    }
}

TEST(Sha1, CountWrapsIntoTheHighWord) {
    Sha1Context context;
    vSha1Init(&context);
    // As if 0x1FFFFFF8 bytes had been hashed: 8 more bytes carry into the high word.
    context.ulCountLow = 0xFFFFFFC0u;
    const uint8_t eight[8] = {};
    // The count is kept in bits. Eight bytes add 64, and 0xFFFFFFC0 + 64 is 2^32, so the low word
    // becomes 0 and the high word 1.
    vSha1Update(&context, eight, 8);
    EXPECT_EQ(context.ulCountLow, 0u);
    EXPECT_EQ(context.ulCountHigh, 1u);
}

TEST(Sha1, FinishedContextGivesNoFurtherDigest) {
    Sha1Context context;
    vSha1Init(&context);
    vSha1Update(&context, Bytes("abc"), 3);
    Digest first{};
    vSha1Final(first.data(), &context);
    EXPECT_EQ(first, Hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // Final clears the chaining state, so a finished context no longer holds its digest.
    EXPECT_EQ(context.aulState[0], 0u);

    Digest second{};
    vSha1Final(second.data(), &context);
    // The second digest has no defined value to compare with; it must merely differ from the
    // first.
    EXPECT_NE(second, first);

    // A fresh Init makes the context usable again.
    vSha1Init(&context);
    vSha1Update(&context, Bytes("abc"), 3);
    Digest third{};
    vSha1Final(third.data(), &context);
    EXPECT_EQ(third, first);
}

}  // namespace
