#include "emv/terminal_data.h"

#include <cstdint>
#include <cstring>

#include "card/card.h"
#include "base/config.h"
#include "base/data.h"
#include "emv/payment.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kTvrInitial[5] = {};
constexpr uint8_t kTsiInitial[2] = {};
constexpr uint8_t kAipInitial[2] = {};
constexpr uint8_t kCurrencyCode[] = {0x09, 0x86};
constexpr uint8_t kCurrencyExponent[] = {0x02};
constexpr uint8_t kCapabilities[] = {0xE0, 0xE0, CFG_ODA_DEFAULT};
constexpr int kCapabilitiesOda = 2;  // byte 3: the offline authentication methods
constexpr uint8_t kAdditionalCapabilities[] = {0x60, 0x00, 0xB0, 0xF0, 0x00};
constexpr uint8_t kTerminalType[] = {0x21};

constexpr int DATE_TEXT_LEN = 8;  // YYYYMMDD
constexpr int DATE_SKIP = 2;      // the century digits
constexpr int DATE_BCD_SIZE = 3;  // YYMMDD
constexpr int TIME_BCD_SIZE = 3;  // hhmmss
constexpr int AMOUNT_BCD_SIZE = 6;
constexpr int AMOUNT_BINARY_SIZE = 4;
constexpr int CURRENCY_SIZE = 2;
constexpr int YEARS_PER_CENTURY = 100;

struct FixedObject {
    uint16_t tag;
    const uint8_t *value;
    int16_t length;
};

void binary32(uint8_t *out, uint32_t v) {
    for (int i = AMOUNT_BINARY_SIZE - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
}

// Two-digit fields as BCD bytes.
void fieldsToBcd(uint8_t *out, int a, int b, int c) {
    vNumToBcd(out, static_cast<uint32_t>(a % YEARS_PER_CENTURY), 1);
    vNumToBcd(out + 1, static_cast<uint32_t>(b), 1);
    vNumToBcd(out + 2, static_cast<uint32_t>(c), 1);
}

// The announced amounts, type and time; the date from the clock when the
// record gives none.
void addAnnounced(bool dateGiven) {
    const EmvPending &p = g_emvPending;
    uint8_t bcd[AMOUNT_BCD_SIZE];
    uint8_t bin[AMOUNT_BINARY_SIZE];
    (void)iTlvStoreAdd(0x9C, 1, &p.type, nullptr);
    vNumToBcd(bcd, p.amount, AMOUNT_BCD_SIZE);
    (void)iTlvStoreAdd(0x9F02, AMOUNT_BCD_SIZE, bcd, nullptr);
    binary32(bin, p.amount);
    (void)iTlvStoreAdd(0x81, AMOUNT_BINARY_SIZE, bin, nullptr);
    vNumToBcd(bcd, p.amountOther, AMOUNT_BCD_SIZE);
    (void)iTlvStoreAdd(0x9F03, AMOUNT_BCD_SIZE, bcd, nullptr);
    binary32(bin, p.amountOther);
    (void)iTlvStoreAdd(0x9F04, AMOUNT_BINARY_SIZE, bin, nullptr);

    plat::DateTime now = {};
    const bool clock = plat::localDateTime(&now);
    uint8_t t[TIME_BCD_SIZE];
    if (p.timeGiven) {
        iTextToBcd(t, p.time, TIME_BCD_SIZE, EMV_TIME_CHARS, 0);
        (void)iTlvStoreAdd(0x9F21, TIME_BCD_SIZE, t, nullptr);
    } else if (clock) {
        fieldsToBcd(t, now.hour, now.minute, now.second);
        (void)iTlvStoreAdd(0x9F21, TIME_BCD_SIZE, t, nullptr);
    }
    if (!dateGiven && clock) {
        uint8_t d[DATE_BCD_SIZE];
        fieldsToBcd(d, now.year, now.month, now.day);
        (void)iTlvStoreAdd(0x9A, DATE_BCD_SIZE, d, nullptr);
    }
}

}  // namespace

void vEmvAddTerminalData(const char *date) {
    vTlvStoreEmpty();
    (void)iTlvStoreAdd(0x95, sizeof kTvrInitial, kTvrInitial, &g_pbTvr);
    (void)iTlvStoreAdd(0x9B, sizeof kTsiInitial, kTsiInitial, &g_pbTsi);
    (void)iTlvStoreAdd(0x82, sizeof kAipInitial, kAipInitial, &g_pbAip);

    uint8_t capabilities[sizeof kCapabilities];
    for (size_t i = 0; i < sizeof kCapabilities; ++i) capabilities[i] = kCapabilities[i];
    if (g_settings.odaMethods != 0) capabilities[kCapabilitiesOda] = g_settings.odaMethods;
    // An announced transaction brings its own currency and exponent.
    uint8_t currency[CURRENCY_SIZE];
    uint8_t exponent[1];
    std::memcpy(currency, kCurrencyCode, CURRENCY_SIZE);
    exponent[0] = kCurrencyExponent[0];
    if (g_emvPending.set) {
        vNumToBcd(currency, g_emvPending.currency, CURRENCY_SIZE);
        exponent[0] = g_emvPending.exponent;
    }

    const FixedObject objects[] = {
        {0x9F1A, g_settings.country, sizeof g_settings.country},
        {0x5F2A, currency, CURRENCY_SIZE},
        {0x5F36, exponent, 1},
        {0x9F09, kTerminalAppVersion, 2},
        {0x9F33, capabilities, sizeof capabilities},
        {0x9F40, kAdditionalCapabilities, sizeof kAdditionalCapabilities},
        {0x9F35, kTerminalType, sizeof kTerminalType},
        {0x9F37, g_abEmvUnpredictable, EMV_UN_SIZE},
    };
    for (const FixedObject &o : objects) (void)iTlvStoreAdd(o.tag, o.length, o.value, nullptr);

    int dateLen = 0;
    while (date != nullptr && dateLen < DATE_TEXT_LEN && date[dateLen] != '\0') ++dateLen;
    if (dateLen == DATE_TEXT_LEN) {
        uint8_t bcd[DATE_BCD_SIZE];
        iTextToBcd(bcd, date + DATE_SKIP, DATE_BCD_SIZE, DATE_TEXT_LEN - DATE_SKIP, 0);
        (void)iTlvStoreAdd(0x9A, DATE_BCD_SIZE, bcd, nullptr);
    }
    if (g_emvPending.set) addAnnounced(dateLen == DATE_TEXT_LEN);
}
