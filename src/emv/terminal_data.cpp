#include "emv/terminal_data.h"

#include <cstdint>

#include "card/card.h"
#include "base/config.h"
#include "base/data.h"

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

struct FixedObject {
    uint16_t tag;
    const uint8_t *value;
    int16_t length;
};

}  // namespace

void vEmvAddTerminalData(const char *date) {
    vTlvStoreEmpty();
    (void)iTlvStoreAdd(0x95, sizeof kTvrInitial, kTvrInitial, &g_pbTvr);
    (void)iTlvStoreAdd(0x9B, sizeof kTsiInitial, kTsiInitial, &g_pbTsi);
    (void)iTlvStoreAdd(0x82, sizeof kAipInitial, kAipInitial, &g_pbAip);

    uint8_t capabilities[sizeof kCapabilities];
    for (size_t i = 0; i < sizeof kCapabilities; ++i) capabilities[i] = kCapabilities[i];
    if (g_settings.odaMethods != 0) capabilities[kCapabilitiesOda] = g_settings.odaMethods;

    const FixedObject objects[] = {
        {0x9F1A, g_settings.country, sizeof g_settings.country},
        {0x5F2A, kCurrencyCode, sizeof kCurrencyCode},
        {0x5F36, kCurrencyExponent, sizeof kCurrencyExponent},
        {0x9F09, kTerminalAppVersion, 2},
        {0x9F33, capabilities, sizeof capabilities},
        {0x9F40, kAdditionalCapabilities, sizeof kAdditionalCapabilities},
        {0x9F35, kTerminalType, sizeof kTerminalType},
    };
    for (const FixedObject &o : objects) (void)iTlvStoreAdd(o.tag, o.length, o.value, nullptr);

    int dateLen = 0;
    while (date != nullptr && dateLen < DATE_TEXT_LEN && date[dateLen] != '\0') ++dateLen;
    if (dateLen == DATE_TEXT_LEN) {
        uint8_t bcd[DATE_BCD_SIZE];
        iTextToBcd(bcd, date + DATE_SKIP, DATE_BCD_SIZE, DATE_TEXT_LEN - DATE_SKIP, 0);
        (void)iTlvStoreAdd(0x9A, DATE_BCD_SIZE, bcd, nullptr);
    }
}
