// Back-office parameters for the shipped file driver (PADRIX-VCB.TXT):
// the purse application on an EMV card (driver mode 1) and the purse card
// (driver mode 0), with their purse records, currency and card ranges.
// Plain text, no test framework: the seed generator of fuzz/ writes the
// same files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// The file driver the build makes, and the PURSE.INI that loads it.
inline std::string vcbDriverPath() {
    return std::string(PADRIX_BINARY_DIR) + "/plugins/vcb/libpadrix_vcb_file.so";
}
inline std::string purseIni() {
    return "[VCB]\nDriver32=" + vcbDriverPath() + "\n";
}

// Parameter 79: the currency record (986, two decimals, "R$  ").
inline const char kCurrencyLine[] =
    "79 0  \"P00\" \"986\" \"2\" \",\" \"R$  \" \".\" \"1\" \"0\"\n";

// A purse record of parameter 78 for a purse application on an EMV card
// (driver mode non-zero form): limits A and B, 30 days of grace.
struct ChipPurse {
    std::string aid = "A0000000991010";
    std::string label16 = "PURSE CHIP      ";
    std::string currency = "986";
    std::string flags = "00";  // the purse flags (the PIN rule among them)
    std::string limitA = "10000";

    std::string record() const {
        return "N?63" + std::string("1") + aid + label16 + "00" + "  " + "0" + currency + flags +
               limitA + "00" + "05000" + "       " + "030";
    }
};

// The card range of parameter 87 for the purse application: product 0042,
// currency 986, one service code, any PAN length, PANs beginning with 476173.
inline std::string chipRangeRecord() {
    const std::string body = std::string(" ") + "1" + "0001" + "0042" + "986" + "00000" +
                             "0000000" + "00000000" + "00" + "XXX" + "L" + "00" + "00" + "476173";
    return "W0" + std::to_string(body.size()) + body;
}

// Parameter 63: the terminal's key.
inline const char kTerminalKeyLine[] = "63 0  \"ABCDEFGHIJKLMNOPQRST\"\n";

// Driver mode 1 with one purse record, the currency and the card range.
inline std::string chipBackOffice(const ChipPurse &purse = {}) {
    return "mode 1\n"
           "76 0  \"L00\" 01 00\n"
           "78 1  \"" +
           purse.record() + "\"\n" + kCurrencyLine +
           "88 0  \"R00\" 01 00\n"
           "87 1  \"" +
           chipRangeRecord() + "\"\n";
}

// A purse record of driver mode 0 for a purse card.
inline std::string cardPurseRecord(const std::string &code, const std::string &label16,
                                   const std::string &flags = "00",
                                   const std::string &grace = "030") {
    return "N?57" + code + "111111" + "  " + label16 + "00" + "  " + "0" + flags + "10000" + "00" +
           "05000" + "       " + grace;
}

// The card range of a purse card: PANs of 16 to 19 digits beginning with
// one of `prefixes`.
inline std::string cardRangeRecord(const std::string &prefixes) {
    const std::string body = "? 0001" + std::string("0042") + "00000" + "0000000" + "00000000" +
                             "00" + "1XX" + "L" + "1619" + prefixes;
    char count[4];
    std::snprintf(count, sizeof count, "%03zu", body.size());
    return "W" + std::string(count) + body;
}

// Driver mode 0 with the purse records (parameter 76 lists them all), the
// currency and one card range.
struct PurseCardBackOffice {
    std::vector<std::string> purses = {cardPurseRecord("5200", "PURSE A         ")};
    std::string prefixes = "603400";

    std::string text() const {
        std::string t = "mode 0\n76 0  \"L00\"";
        for (size_t i = 0; i < purses.size(); ++i) t += " 0" + std::to_string(i + 1);
        t += " 00\n";
        for (size_t i = 0; i < purses.size(); ++i) {
            t += "78 " + std::to_string(i + 1) + "  \"" + purses[i] + "\"\n";
        }
        t += kCurrencyLine;
        t += "88 0  \"R00\" 01 00\n";
        t += "87 1  \"" + cardRangeRecord(prefixes) + "\"\n";
        return t;
    }
};

}  // namespace testsupport
