// The pure data routines on hostile bytes: the BER-TLV lookup, the
// transaction data store and the DOL builder, the track parsers, the date
// routines and the number conversions.
//
// Input: selector byte, then the routine's bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "card/card.h"
#include "checks.h"
#include "base/data.h"

namespace {

using fuzzcheck::Guarded;
using fuzzcheck::require;

// High byte first, as tags are written: 9F 02 gives 0x9F02. The caller must make sure that two
// bytes are there.
uint16_t word(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void tlv(const uint8_t *d, size_t n) {
    // Two bytes of tag and one for the occurrence, which is reduced to 0..3; the rest, possibly
    // nothing, is the data searched.
    if (n < 3) return;
    const uint16_t tag = word(d);
    const int occurrence = d[2] % 4;
    // The data in a buffer of their own size: any read past it is caught.
    Guarded data(n - 3);
    if (n > 3) std::memcpy(data.data(), d + 3, n - 3);
    // -5 is not among the lengths accepted below for either result, so a lookup that forgets to
    // set len is noticed.
    int16_t len = -5;
    const uint8_t *value = nullptr;
    const int r = iTlvFind(tag, occurrence, static_cast<int>(n - 3), data.data(), &len, &value);
    require(r == 1 || r == 0, "TLV result", r);
    if (r == 1) {
        require(len >= 0 && value != nullptr, "TLV found value");
        // The value must point into the caller's buffer. An empty value may sit exactly at its
        // end, hence <= and not <.
        require(value >= data.data() && value + len <= data.data() + (n - 3), "TLV value inside");
    } else {
        require(len == 0 || len == -1, "TLV not found length", len);
        require(value == nullptr, "TLV value set when not found");
    }
}

void storeAndDol(const uint8_t *d, size_t n) {
    // The store is global and outlives a run; emptying it makes the result depend on this input
    // alone.
    vTlvStoreEmpty();
    // Objects: tag (2), length (1), value; until a zero tag.
    size_t pos = 0;
    while (pos + 3 <= n) {
        const uint16_t tag = word(d + pos);
        const int16_t len = d[pos + 2];
        pos += 3;
        // pos is already past the three header bytes, so the capacity byte is the next one read.
        if (tag == 0) break;
        // A length that runs past the input is still passed on, with a null value: length 200 with
        // 10 bytes left tests the store's handling of an object without data.
        const uint8_t *value = pos + static_cast<size_t>(len) <= n ? d + pos : nullptr;
        uint8_t *stored = nullptr;
        const int16_t r = iTlvStoreAdd(tag, len, value, &stored);
        require(r == 0 || r == PP_E_DATA_OBJECT || r == PP_E_TOO_LONG, "store add", r);
        require(g_iTlvStoreFill >= 0 && g_iTlvStoreFill <= TLV_STORE_SIZE, "store fill");
        if (r == 0) {
            require(stored >= g_abTlvStore && stored + len <= g_abTlvStore + TLV_STORE_SIZE,
                    "stored value inside the store");
        }
        // After a null value pos stays just behind the header, so the bytes that follow are read
        // as the next object.
        if (value != nullptr) pos += static_cast<size_t>(len);
    }
    // Without a zero tag the loop ends with at most two bytes left: the first becomes the
    // capacity, the second a one-byte DOL.
    if (pos >= n) return;
    // Even capacities from 0 to 298: byte 20 gives 40, byte 200 gives 400 % 300 = 100. Small ones
    // make the builder run out of room.
    const int16_t capacity = static_cast<int16_t>(d[pos] * 2 % 300);
    ++pos;
    Guarded dol(n - pos);
    if (n > pos) std::memcpy(dol.data(), d + pos, n - pos);
    Guarded out(static_cast<size_t>(capacity));
    int16_t outLen = -1;
    // The DOL's tags are looked up among the objects stored above, so the same input decides both
    // the request and what can answer it.
    const int16_t r =
        iDolBuild(dol.data(), static_cast<int16_t>(n - pos), capacity, out.data(), &outLen);
    require(r == 0 || r == PP_E_DATA_OBJECT || r == PP_E_TOO_LONG, "DOL result", r);
    out.check("DOL output");
    if (r == 0) require(outLen >= 0 && outLen <= capacity, "DOL length", outLen);
}

// Going through c_str() cuts the text at its first zero byte, so size() agrees with what the C
// routines see.
std::string text(const uint8_t *d, size_t n) {
    return std::string(reinterpret_cast<const char *>(d), n).c_str();
}

void tracks(const uint8_t *d, size_t n) {
    if (n < 1) return;
    // Sizes 0 to 24. With 0 a null pointer is passed, which the parsers must take as PAN not
    // wanted.
    const int panSize = d[0] % 25;
    const std::string t = text(d + 1, n - 1);
    {
        Guarded pan(static_cast<size_t>(panSize)), sc(TRACK_SERVICE_CODE_SIZE);
        const int r =
            iParseTrack2(t.c_str(), panSize > 0 ? pan.text() : nullptr, panSize, sc.text());
        require(r == 0 || r == 1, "track 2 result", r);
        pan.check("track 2 PAN");
        sc.check("track 2 service code");
        if (r == 1 && panSize > 0) pan.checkText("track 2 PAN");
        if (r == 1) require(std::strlen(sc.text()) == 3, "service code digits");
    }
    {
        // The upper five bits of the same byte, so 0 to 31: byte 0xFF gives a name size of 31 and
        // a PAN size of 5. Zero again means a null pointer.
        const int nameSize = (d[0] >> 3) % 40;
        Guarded pan(static_cast<size_t>(panSize)), name(static_cast<size_t>(nameSize));
        Guarded expiry(TRACK_EXPIRY_SIZE), sc(TRACK_SERVICE_CODE_SIZE);
        const int r =
            iParseTrack1(t.c_str(), panSize > 0 ? pan.text() : nullptr, panSize,
                         nameSize > 0 ? name.text() : nullptr, nameSize, expiry.text(), sc.text());
        require(r == 0 || r == 1, "track 1 result", r);
        pan.check("track 1 PAN");
        name.check("track 1 name");
        expiry.check("track 1 expiry");
        sc.check("track 1 service code");
        if (r == 1) {
            if (panSize > 0) pan.checkText("track 1 PAN");
            if (nameSize > 0) name.checkText("track 1 name");
            require(std::strlen(expiry.text()) == 4, "expiry digits");
        }
    }
    {
        // The sentinels are stripped in place, so the copy needs its closing zero and nothing
        // more.
        Guarded strip(t.size() + 1);
        std::memcpy(strip.data(), t.c_str(), t.size() + 1);
        vStripTrack1Sentinels(strip.text());
        const size_t len = strip.checkText("stripped track 1");
        require(len <= TRACK1_KEEP_MAX, "stripped length", static_cast<long>(len));
    }
}

void dates(const uint8_t *d, size_t n) {
    // Two texts and two pictures separated by zero bytes, then grace days.
    std::string parts[4];
    size_t pos = 0;
    for (std::string &p : parts) {
        while (pos < n && d[pos] != 0) p.push_back(static_cast<char>(d[pos++]));
        // Steps over the separator. Once the input is used up pos moves past n, the remaining
        // parts stay empty and the test below gives no grace days.
        ++pos;
    }
    // The word is taken as signed, so FF FF means -1 and negative grace is tried too.
    const int16_t grace = pos + 1 < n ? static_cast<int16_t>(word(d + pos)) : 0;
    (void)ulDateTextToTime(parts[0].c_str(), parts[1].c_str(), grace & 1);
    const int after =
        iDateAfter(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str(), grace);
    require(after == 0 || after == 1, "date comparison", after);
    if (n >= 6) {
        (void)ulDateFieldsToTime(d[0], d[1], d[2], d[3], d[4], d[5]);
    }
}

void conversions(const uint8_t *d, size_t n) {
    // The first byte serves both as the text's first character and as the source of the count and
    // flags below.
    const std::string t = text(d, n);
    // -1: up to the zero; a count never goes past the text.
    int count = n > 0 ? static_cast<int>(d[0] % 12) - 1 : -1;
    // "57" starts with 0x35 = 53, and 53 % 12 - 1 = 4; the text has two characters, so the count
    // becomes 2.
    if (count > static_cast<int>(t.size())) count = static_cast<int>(t.size());
    uint32_t v = 0;
    (void)ulDecToNum(t.c_str(), count);
    (void)iDecToNum(t.c_str(), count, &v);
    (void)ulHexToNum(t.c_str(), count);
    uint16_t w = 0;
    (void)iHexToWord(t.c_str(), count, &w);
    (void)iIsPrintable(t.c_str(), count);
    // BCD: digits within the bytes given.
    if (n >= 2) {
        // Two digits for each byte after the first, at most 40.
        const int digits = static_cast<int>((n - 1) * 2 > 40 ? 40 : (n - 1) * 2);
        // Starting at the low nibble leaves one digit fewer in the bytes.
        const unsigned flags = d[0] >> 4;
        // An odd first byte drops one more digit, to reach odd counts: n = 3 with first byte 0x01
        // gives 4 - 0 - 1 = 3.
        const int use = digits - ((flags & BCD_START_LOW) ? 1 : 0) - (d[0] & 1);
        Guarded out(static_cast<size_t>(use > 0 ? use : 0) + 1);
        (void)iBcdToText(out.text(), d + 1, use > 0 ? use : 0, flags);
        out.check("BCD text");
        Guarded bcd(BCD_NUM_BYTES_MAX);
        // v is what iDecToNum left above, or 0 when it stored nothing.
        vNumToBcd(bcd.data(), v, d[0] % 8);
        bcd.check("number as BCD");
        (void)ulBcdToNum(d + 1, static_cast<int>(n - 1 > 6 ? 6 : n - 1));
        Guarded packed(8);
        // Sixteen digits are all that eight bytes hold at two digits each.
        const int chars = static_cast<int>(t.size() > 16 ? 16 : t.size());
        iTextToBcd(packed.data(), t.c_str(), 8, chars, 0xFF);
        packed.check("text as BCD");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t *d = data + 1;
    const size_t n = size - 1;
    // The remainder gives every selector value a routine: byte 7 runs tracks.
    switch (data[0] % 5) {
        case 0:
            tlv(d, n);
            break;
        case 1:
            storeAndDol(d, n);
            break;
        case 2:
            tracks(d, n);
            break;
        case 3:
            dates(d, n);
            break;
        default:
            conversions(d, n);
            break;
    }
    return 0;
}
