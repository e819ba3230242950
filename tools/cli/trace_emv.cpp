// Meanings of card commands, status words and EMV data objects.

#include "trace_emv.h"

#include <array>
#include <cstdio>

namespace tracelog {

namespace {

enum class Format {
    Binary,
    Text,      // an, ans
    Numeric,   // n, BCD digits
    Date,      // n6 YYMMDD
    Amount,    // n12, two decimals
    Country,   // n3 ISO 3166
    Currency,  // n3 ISO 4217
    Aip,
    Afl,
    CvmList,
    Dol,
    TagList,
    Tvr,
    Tsi,
    CvmResults,
    Cid,
    Auc,
    Track2,
    Constructed,
    ScriptResults,
};

// The tag is held as its bytes read from left to right, so the two bytes 9F 02 are 0x9F02.
// readHeader and explainDol build tags in the same form, which lets findTag compare them as plain
// integers.
struct TagInfo {
    uint32_t tag;
    const char *name;
    Format format;
};

constexpr TagInfo kTags[] = {
    {0x42, "Issuer Identification Number", Format::Numeric},
    {0x4F, "Application Identifier (ADF Name)", Format::Binary},
    {0x50, "Application Label", Format::Text},
    {0x57, "Track 2 Equivalent Data", Format::Track2},
    {0x5A, "Application PAN", Format::Numeric},
    {0x5F20, "Cardholder Name", Format::Text},
    {0x5F24, "Application Expiration Date", Format::Date},
    {0x5F25, "Application Effective Date", Format::Date},
    {0x5F28, "Issuer Country Code", Format::Country},
    {0x5F2A, "Transaction Currency Code", Format::Currency},
    {0x5F2D, "Language Preference", Format::Text},
    {0x5F30, "Service Code", Format::Numeric},
    {0x5F34, "PAN Sequence Number", Format::Numeric},
    {0x5F36, "Transaction Currency Exponent", Format::Numeric},
    {0x5F50, "Issuer URL", Format::Text},
    {0x61, "Application Template", Format::Constructed},
    {0x6F, "File Control Information (FCI) Template", Format::Constructed},
    {0x70, "Record Template", Format::Constructed},
    {0x71, "Issuer Script Template 1", Format::Constructed},
    {0x72, "Issuer Script Template 2", Format::Constructed},
    {0x73, "Directory Discretionary Template", Format::Constructed},
    {0x77, "Response Message Template Format 2", Format::Constructed},
    {0x80, "Response Message Template Format 1", Format::Binary},
    {0x82, "Application Interchange Profile", Format::Aip},
    {0x83, "Command Template", Format::Binary},
    {0x84, "Dedicated File (DF) Name", Format::Binary},
    {0x86, "Issuer Script Command", Format::Binary},
    {0x87, "Application Priority Indicator", Format::Binary},
    {0x88, "Short File Identifier (SFI)", Format::Binary},
    {0x8A, "Authorisation Response Code", Format::Text},
    {0x8C, "CDOL1", Format::Dol},
    {0x8D, "CDOL2", Format::Dol},
    {0x8E, "CVM List", Format::CvmList},
    {0x8F, "Certification Authority Public Key Index", Format::Binary},
    {0x90, "Issuer Public Key Certificate", Format::Binary},
    {0x91, "Issuer Authentication Data", Format::Binary},
    {0x92, "Issuer Public Key Remainder", Format::Binary},
    {0x93, "Signed Static Application Data", Format::Binary},
    {0x94, "Application File Locator (AFL)", Format::Afl},
    {0x95, "Terminal Verification Results", Format::Tvr},
    {0x97, "TDOL", Format::Dol},
    {0x98, "TC Hash Value", Format::Binary},
    {0x9A, "Transaction Date", Format::Date},
    {0x9B, "Transaction Status Information", Format::Tsi},
    {0x9C, "Transaction Type", Format::Numeric},
    {0x9D, "Directory Definition File (DDF) Name", Format::Binary},
    {0x9F02, "Amount, Authorised", Format::Amount},
    {0x9F03, "Amount, Other", Format::Amount},
    {0x9F07, "Application Usage Control", Format::Auc},
    {0x9F08, "Application Version Number (card)", Format::Binary},
    {0x9F09, "Application Version Number (terminal)", Format::Binary},
    {0x9F0D, "Issuer Action Code - Default", Format::Tvr},
    {0x9F0E, "Issuer Action Code - Denial", Format::Tvr},
    {0x9F0F, "Issuer Action Code - Online", Format::Tvr},
    {0x9F10, "Issuer Application Data", Format::Binary},
    {0x9F11, "Issuer Code Table Index", Format::Numeric},
    {0x9F12, "Application Preferred Name", Format::Text},
    {0x9F13, "Last Online ATC Register", Format::Binary},
    {0x9F17, "PIN Try Counter", Format::Binary},
    {0x9F18, "Issuer Script Identifier", Format::Binary},
    {0x9F1A, "Terminal Country Code", Format::Country},
    {0x9F1F, "Track 1 Discretionary Data", Format::Text},
    {0x9F20, "Track 2 Discretionary Data", Format::Numeric},
    {0x9F21, "Transaction Time", Format::Numeric},
    {0x9F26, "Application Cryptogram", Format::Binary},
    {0x9F27, "Cryptogram Information Data", Format::Cid},
    {0x9F32, "Issuer Public Key Exponent", Format::Binary},
    {0x9F33, "Terminal Capabilities", Format::Binary},
    {0x9F34, "CVM Results", Format::CvmResults},
    {0x9F35, "Terminal Type", Format::Numeric},
    {0x9F36, "Application Transaction Counter (ATC)", Format::Binary},
    {0x9F37, "Unpredictable Number", Format::Binary},
    {0x9F38, "PDOL", Format::Dol},
    {0x9F40, "Additional Terminal Capabilities", Format::Binary},
    {0x9F42, "Application Currency Code", Format::Currency},
    {0x9F44, "Application Currency Exponent", Format::Numeric},
    {0x9F45, "Data Authentication Code", Format::Binary},
    {0x9F46, "ICC Public Key Certificate", Format::Binary},
    {0x9F47, "ICC Public Key Exponent", Format::Binary},
    {0x9F48, "ICC Public Key Remainder", Format::Binary},
    {0x9F49, "DDOL", Format::Dol},
    {0x9F4A, "Static Data Authentication Tag List", Format::TagList},
    {0x9F4B, "Signed Dynamic Application Data", Format::Binary},
    {0x9F4C, "ICC Dynamic Number", Format::Binary},
    {0x9F4D, "Log Entry", Format::Binary},
    {0x9F5B, "Issuer Script Results", Format::ScriptResults},
    {0xA5, "FCI Proprietary Template", Format::Constructed},
    {0xBF0C, "FCI Issuer Discretionary Data", Format::Constructed},
    {0xDF50, "Key references (purse SAM)", Format::Binary},
};

// Null means an unknown tag, which callers show as bare hex. Otherwise the pointer refers to the
// constant table and stays valid for the whole run.
const TagInfo *findTag(uint32_t tag) {
    for (const TagInfo &t : kTags) {
        if (t.tag == tag) return &t;
    }
    return nullptr;
}

// Codes are plain decimal integers, not BCD: the bytes 00 76 become 76 in numericCode and so match
// the row for Brazil.
struct Code {
    unsigned code;
    const char *name;
};

constexpr Code kCountries[] = {
    {32, "Argentina"},       {36, "Australia"},      {56, "Belgium"},      {76, "Brazil"},
    {124, "Canada"},         {152, "Chile"},         {156, "China"},       {170, "Colombia"},
    {250, "France"},         {276, "Germany"},       {356, "India"},       {380, "Italy"},
    {392, "Japan"},          {484, "Mexico"},        {528, "Netherlands"}, {600, "Paraguay"},
    {604, "Peru"},           {620, "Portugal"},      {643, "Russia"},      {724, "Spain"},
    {826, "United Kingdom"}, {840, "United States"}, {858, "Uruguay"},     {862, "Venezuela"},
};

constexpr Code kCurrencies[] = {
    {32, "ARS"},  {36, "AUD"},  {124, "CAD"}, {152, "CLP"}, {156, "CNY"}, {356, "INR"},
    {392, "JPY"}, {484, "MXN"}, {600, "PYG"}, {604, "PEN"}, {643, "RUB"}, {826, "GBP"},
    {840, "USD"}, {858, "UYU"}, {978, "EUR"}, {986, "BRL"},
};

// Null for a code outside the table; decodeValue then prints the three digits alone.
const char *codeName(const Code *table, size_t n, unsigned code) {
    for (size_t i = 0; i < n; ++i) {
        if (table[i].code == code) return table[i].name;
    }
    return nullptr;
}

// One row names one bit of one byte. Rows with the same byte index together also define which bits
// of that byte count as known, so a missing row makes bitItems report its bit as RFU.
struct Bit {
    int byte;  // 0-based
    uint8_t mask;
    const char *meaning;
};

// The issuer action codes use this table too, since their bits are laid out like those of the TVR.
// Indexes start at 0 but the printed labels at 1: index 2 with mask 04 appears under "byte 3".
constexpr Bit kTvrBits[] = {
    {0, 0x80, "Offline data authentication was not performed"},
    {0, 0x40, "SDA failed"},
    {0, 0x20, "ICC data missing"},
    {0, 0x10, "Card appears on terminal exception file"},
    {0, 0x08, "DDA failed"},
    {0, 0x04, "CDA failed"},
    {1, 0x80, "ICC and terminal have different application versions"},
    {1, 0x40, "Expired application"},
    {1, 0x20, "Application not yet effective"},
    {1, 0x10, "Requested service not allowed for card product"},
    {1, 0x08, "New card"},
    {2, 0x80, "Cardholder verification was not successful"},
    {2, 0x40, "Unrecognised CVM"},
    {2, 0x20, "PIN Try Limit exceeded"},
    {2, 0x10, "PIN entry required and PIN pad not present or not working"},
    {2, 0x08, "PIN entry required, PIN pad present, but PIN was not entered"},
    {2, 0x04, "Online PIN entered"},
    {3, 0x80, "Transaction exceeds floor limit"},
    {3, 0x40, "Lower consecutive offline limit exceeded"},
    {3, 0x20, "Upper consecutive offline limit exceeded"},
    {3, 0x10, "Transaction selected randomly for online processing"},
    {3, 0x08, "Merchant forced transaction online"},
    {4, 0x80, "Default TDOL used"},
    {4, 0x40, "Issuer authentication failed"},
    {4, 0x20, "Script processing failed before final GENERATE AC"},
    {4, 0x10, "Script processing failed after final GENERATE AC"},
};

// The rows describe just the first byte; a bit set in the second one ends up in its RFU item.
constexpr Bit kTsiBits[] = {
    {0, 0x80, "Offline data authentication was performed"},
    {0, 0x40, "Cardholder verification was performed"},
    {0, 0x20, "Card risk management was performed"},
    {0, 0x10, "Issuer authentication was performed"},
    {0, 0x08, "Terminal risk management was performed"},
    {0, 0x04, "Script processing was performed"},
};

constexpr Bit kAipBits[] = {
    {0, 0x40, "SDA supported"},
    {0, 0x20, "DDA supported"},
    {0, 0x10, "Cardholder verification is supported"},
    {0, 0x08, "Terminal risk management is to be performed"},
    {0, 0x04, "Issuer authentication is supported"},
    {0, 0x01, "CDA supported"},
};

constexpr Bit kAucBits[] = {
    {0, 0x80, "Valid for domestic cash transactions"},
    {0, 0x40, "Valid for international cash transactions"},
    {0, 0x20, "Valid for domestic goods"},
    {0, 0x10, "Valid for international goods"},
    {0, 0x08, "Valid for domestic services"},
    {0, 0x04, "Valid for international services"},
    {0, 0x02, "Valid at ATMs"},
    {0, 0x01, "Valid at terminals other than ATMs"},
    {1, 0x80, "Domestic cashback allowed"},
    {1, 0x40, "International cashback allowed"},
};

// Makes one item per byte of the value, whatever its length, with a child for each set bit that
// has a row. A first TVR byte of 88 gives an item "byte 1" with the children 80 and 08. Passing
// the table by array reference lets the compiler supply its row count.
template <size_t N>
std::vector<Item> bitItems(const Bytes &v, const Bit (&bits)[N], const char *unit) {
    std::vector<Item> out;
    for (size_t b = 0; b < v.size(); ++b) {
        char label[32];
        std::snprintf(label, sizeof label, "%s %zu", unit, b + 1);
        char value[8];
        std::snprintf(value, sizeof value, "%02X", v[b]);
        Item byte{label, value, {}};
        uint8_t known = 0;
        for (const Bit &bit : bits) {
            if (static_cast<size_t>(bit.byte) != b) continue;
            // Collected whether or not the bit is set, because the check after the loop needs
            // every bit the table covers, not just those found in the value.
            known |= bit.mask;
            if ((v[b] & bit.mask) != 0) {
                char mask[8];
                std::snprintf(mask, sizeof mask, "%02X", bit.mask);
                byte.items.push_back({mask, bit.meaning, {}});
            }
        }
        // Bits without a row are gathered into a single child. For a first TSI byte of EB the
        // known mask is FC, so 03 is reported.
        if ((v[b] & ~known & 0xFF) != 0) {
            char mask[8];
            std::snprintf(mask, sizeof mask, "%02X", v[b] & ~known & 0xFF);
            byte.items.push_back({mask, "RFU bits set", {}});
        }
        out.push_back(std::move(byte));
    }
    return out;
}

// High nibble first, with no check for decimal digits: nibbles above 9 come out as the letters A
// to F. The Track 2 decoder depends on this, as it looks for the letters D and F, while the date,
// amount and code decoders reject letters themselves.
std::string bcdDigits(const Bytes &v) {
    std::string s;
    for (uint8_t b : v) {
        s.push_back("0123456789ABCDEF"[b >> 4]);
        s.push_back("0123456789ABCDEF"[b & 0x0F]);
    }
    return s;
}

// Bytes outside 20 to 7E become \x escapes, so a control byte from a card does not break the
// output line: 41 0A is shown as "A\x0A".
std::string printable(const Bytes &v) {
    std::string s = "\"";
    for (uint8_t b : v) {
        if (b >= 0x20 && b < 0x7F) {
            s.push_back(static_cast<char>(b));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", b);
            s += esc;
        }
    }
    return s + "\"";
}

// An empty value counts as not printable, so callers fall back to their other form instead of
// showing an empty pair of quotes.
bool allPrintable(const Bytes &v) {
    if (v.empty()) return false;
    for (uint8_t b : v) {
        if (b < 0x20 || b >= 0x7F) return false;
    }
    return true;
}

// Expects three BCD bytes and places them in the years 2000 to 2099: 25 12 31 gives 2025-12-31.
// The day is checked against 1 to 31 whatever the month. Bad input yields a message in place of
// the date, never an exception.
std::string dateText(const Bytes &v) {
    if (v.size() != 3) return "not a date (" + std::to_string(v.size()) + " bytes)";
    const std::string d = bcdDigits(v);
    // This check must come before the stoi calls: stoi throws on a leading letter and silently
    // stops at a later one, so "1A" would pass as 1.
    for (char c : d) {
        if (c < '0' || c > '9') return "not a valid date";
    }
    const int month = std::stoi(d.substr(2, 2));
    const int day = std::stoi(d.substr(4, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) return "not a valid date";
    return "20" + d.substr(0, 2) + "-" + d.substr(2, 2) + "-" + d.substr(4, 2);
}

// Reads BCD bytes as a decimal number: 09 86 gives 986. The flag is false for an empty value or a
// nibble above 9, and the returned 0 then means nothing, so callers must test the flag first.
unsigned numericCode(const Bytes &v, bool *ok) {
    const std::string d = bcdDigits(v);
    unsigned n = 0;
    *ok = !d.empty();
    for (char c : d) {
        if (c < '0' || c > '9') {
            *ok = false;
            return 0;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

// The two top bits are masked off because they don't belong to the method. Bit 40 tells what
// happens when the method fails, and the callers describe it themselves; 42 and 02 therefore both
// give the online PIN text.
std::string cvmMethod(uint8_t code) {
    switch (code & 0x3F) {
        case 0x00:
            return "Fail CVM processing";
        case 0x01:
            return "Plaintext PIN verification performed by ICC";
        case 0x02:
            return "Enciphered PIN verified online";
        case 0x03:
            return "Plaintext PIN verification performed by ICC and signature";
        case 0x04:
            return "Enciphered PIN verification performed by ICC";
        case 0x05:
            return "Enciphered PIN verification performed by ICC and signature";
        case 0x1E:
            return "Signature (paper)";
        case 0x1F:
            return "No CVM required";
        case 0x3F:
            return "no CVM performed";
        default:
            return "unknown method";
    }
}

std::string cvmCondition(uint8_t code) {
    // The condition code is the array index, so the order of these strings is part of the
    // decoding. Ten entries cover 00 to 09, and the bound check sends higher codes to the
    // "unknown" text.
    static constexpr const char *kConditions[] = {
        "Always",
        "If unattended cash",
        "If not unattended cash and not manual cash and not purchase with cashback",
        "If terminal supports the CVM",
        "If manual cash",
        "If purchase with cashback",
        "If transaction is in the application currency and is under X value",
        "If transaction is in the application currency and is over X value",
        "If transaction is in the application currency and is under Y value",
        "If transaction is in the application currency and is over Y value",
    };
    if (code < std::size(kConditions)) return kConditions[code];
    return "unknown condition";
}

// The value is four bytes of amount X, four of amount Y, then rules of two bytes, method and
// condition. If 42 01 44 03 follows the amounts, rule 1 is read at i = 8 and rule 2 at i = 10, and
// both pass on to the next rule on failure because bit 40 is set.
std::vector<Item> explainCvmList(const Bytes &v) {
    std::vector<Item> out;
    // Needed before anything else: the amounts are read without a further check, and v.size() - 8
    // below is unsigned and would wrap for a shorter value.
    if (v.size() < 8) {
        out.push_back({"problem", "shorter than the 8 bytes of amounts X and Y", {}});
        return out;
    }
    out.push_back({"amount X", hexText(v, 0, 4), {}});
    out.push_back({"amount Y", hexText(v, 4, 4), {}});
    // Testing i + 1 keeps a single trailing byte out of the loop, as its condition byte would lie
    // past the end. That byte is reported afterwards.
    for (size_t i = 8; i + 1 < v.size(); i += 2) {
        const std::string label = "rule " + std::to_string((i - 8) / 2 + 1);
        const std::string value =
            hexText(v, i, 2) + ": " + cvmMethod(v[i]) + ", " + cvmCondition(v[i + 1]) +
            ((v[i] & 0x40) != 0 ? "; if it fails, the next rule"
                                : "; if it fails, cardholder verification fails");
        out.push_back({label, value, {}});
    }
    if ((v.size() - 8) % 2 != 0) out.push_back({"problem", "an odd byte after the rules", {}});
    return out;
}

// An entry is four bytes: the SFI in the top five bits of the first, then the first record, the
// last record and the number of records used for offline data authentication. 10 01 03 01 reads as
// SFI 2, records 1 to 3, 1 for authentication.
std::vector<Item> explainAfl(const Bytes &v) {
    std::vector<Item> out;
    for (size_t i = 0; i + 3 < v.size(); i += 4) {
        const std::string label = "entry " + std::to_string(i / 4 + 1);
        std::string value = hexText(v, i, 4) + ": SFI " + std::to_string(v[i] >> 3) + ", records " +
                            std::to_string(v[i + 1]) + " to " + std::to_string(v[i + 2]);
        // Record numbers start at 1 and a range cannot run backwards. Such an entry is still
        // listed with its bytes, but without the authentication count, which has no valid range to
        // refer to.
        if (v[i + 1] == 0 || v[i + 2] < v[i + 1]) {
            value += ": out of range";
        } else {
            value += ", " + std::to_string(v[i + 3]) + " for offline data authentication";
        }
        out.push_back({label, value, {}});
    }
    // The loop takes whole entries, so one to three left-over bytes are reported here.
    if (v.size() % 4 != 0) out.push_back({"problem", "length not a multiple of 4", {}});
    return out;
}

// Unlike a DOL, this list holds tags alone, with no length after each one.
std::vector<Item> explainTagList(const Bytes &v) {
    std::vector<Item> out;
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t tag = v[i];
        // Five low bits all set announce a second tag byte, so 9F 37 becomes 9F37 and i moves past
        // both. If the list ends there, the first byte is listed as it stands.
        if ((v[i] & 0x1F) == 0x1F && i + 1 < v.size()) tag = tag << 8 | v[++i];
        char label[16];
        std::snprintf(label, sizeof label, "%X", tag);
        const std::string name = tagName(tag);
        out.push_back({label, name.empty() ? "unknown tag" : name, {}});
    }
    return out;
}

// The two top bits give the cryptogram type, so the index is 0 to 3 and fits the table. 80 is an
// ARQC; 49 is a TC with advice required and the reason "service not allowed".
std::string cidText(uint8_t cid) {
    static constexpr const char *kTypes[] = {"AAC (declined)", "TC (approved offline)",
                                             "ARQC (online authorisation requested)", "RFU"};
    std::string s = kTypes[cid >> 6];
    if ((cid & 0x08) != 0) s += ", advice required";
    switch (cid & 0x07) {
        case 1:
            s += ", reason: service not allowed";
            break;
        case 2:
            s += ", reason: PIN Try Limit exceeded";
            break;
        case 3:
            s += ", reason: issuer authentication failed";
            break;
        default:
            break;
    }
    return s;
}

// Tag and length of the object at `pos`; false when broken.
bool readHeader(const Bytes &d, size_t &pos, size_t end, uint32_t &tag, size_t &len,
                bool &constructed) {
    // pos moves along as bytes are taken. On success it stands on the first value byte; on failure
    // it may be left in the middle of a header, so the callers stop instead of going on from
    // there.
    if (pos >= end) return false;
    const uint8_t first = d[pos++];
    constructed = (first & 0x20) != 0;
    tag = first;
    // Five low bits all set mean that more tag bytes follow, and the top bit of each tells whether
    // another one comes. At most three are taken, so the tag fits 32 bits. For BF 0C the loop runs
    // once, since 0C has its top bit clear, and gives BF0C.
    if ((first & 0x1F) == 0x1F) {
        int more = 0;
        do {
            if (pos >= end || ++more > 3) return false;
            tag = tag << 8 | d[pos];
        } while ((d[pos++] & 0x80) != 0);
    }
    if (pos >= end) return false;
    const uint8_t l = d[pos++];
    if (l < 0x80) {
        len = l;
    } else {
        // In the long form the low seven bits count the length bytes that follow. One or two are
        // accepted: 81 90 gives 144 and 82 01 00 gives 256. A count of 0, the indefinite form, is
        // refused.
        const int n = l & 0x7F;
        if (n == 0 || n > 2 || pos + static_cast<size_t>(n) > end) return false;
        len = 0;
        for (int i = 0; i < n; ++i) len = len << 8 | d[pos++];
    }
    // pos is at most end here, so the subtraction cannot wrap. A length that reaches past the
    // enclosing object counts as broken, even if the buffer itself holds more bytes.
    return len <= end - pos;
}

std::string tagLabel(uint32_t tag) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", tag);
    return b;
}

// Explains one object's value (primitive) below its item.
void explainPrimitive(Item &item, uint32_t tag, const Bytes &v, Command command,
                      DecodeContext &context) {
    if (tag == 0x80 && command == Command::GetProcessingOptions && v.size() >= 2) {
        item.label += " (format 1: AIP and AFL)";
        Bytes aip(v.begin(), v.begin() + 2);
        Bytes afl(v.begin() + 2, v.end());
        item.items.push_back(
            {"82 Application Interchange Profile", hexText(aip), bitItems(aip, kAipBits, "byte")});
        item.items.push_back({"94 Application File Locator (AFL)", hexText(afl), explainAfl(afl)});
        return;
    }
    if (tag == 0x80 && command == Command::GenerateAc && v.size() >= 11) {
        item.label += " (format 1)";
        item.items.push_back(
            {"9F27 Cryptogram Information Data", hexText(v, 0, 1) + "  = " + cidText(v[0]), {}});
        item.items.push_back({"9F36 Application Transaction Counter (ATC)", hexText(v, 1, 2), {}});
        item.items.push_back({"9F26 Application Cryptogram", hexText(v, 3, 8), {}});
        if (v.size() > 11)
            item.items.push_back({"9F10 Issuer Application Data", hexText(v, 11), {}});
        return;
    }
    if (tag == 0x9F38) context.pdol = v;
    if (tag == 0x8C) context.cdol1 = v;
    if (tag == 0x8D) context.cdol2 = v;
    const TagInfo *info = findTag(tag);
    if (info == nullptr) return;
    switch (info->format) {
        case Format::Aip:
            item.items = bitItems(v, kAipBits, "byte");
            break;
        case Format::Afl:
            item.items = explainAfl(v);
            break;
        case Format::CvmList:
            item.items = explainCvmList(v);
            break;
        case Format::Dol:
            item.items = explainDol(v, nullptr);
            break;
        case Format::TagList:
            item.items = explainTagList(v);
            break;
        case Format::Tvr:
            item.items = explainTvr(v);
            break;
        case Format::Tsi:
            item.items = explainTsi(v);
            break;
        case Format::CvmResults:
            item.items = explainCvmResults(v);
            break;
        case Format::Auc:
            item.items = bitItems(v, kAucBits, "byte");
            break;
        default: {
            const std::string d = decodeValue(tag, v);
            if (!d.empty()) item.value += "  = " + d;
            break;
        }
    }
}

// Decodes the objects in the given range and calls itself for templates. The flag is cleared on
// broken coding but never set here, so the caller must start it as true. Each level is bounded by
// its own template, so an inner object cannot borrow bytes from what follows its parent.
std::vector<Item> tree(const Bytes &d, size_t from, size_t to, Command command,
                       DecodeContext &context, int depth, bool &ok) {
    std::vector<Item> out;
    size_t pos = from;
    while (pos < to) {
        if (d[pos] == 0x00 || d[pos] == 0xFF) {  // padding between objects
            ++pos;
            continue;
        }
        uint32_t tag = 0;
        size_t len = 0;
        bool constructed = false;
        if (!readHeader(d, pos, to, tag, len, constructed)) {
            ok = false;
            return out;
        }
        const std::string name = tagName(tag);
        Item item{tagLabel(tag) + (name.empty() ? "" : " " + name), "", {}};
        // The limit bounds the recursion for data that comes from a card. A template met at depth
        // 8 is shown as plain hex, like a primitive object.
        if (constructed && depth < 8) {
            item.value = std::to_string(len) + " bytes";
            item.items = tree(d, pos, pos + len, command, context, depth + 1, ok);
            if (!ok) return out;
        } else {
            Bytes v(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + len));
            item.value = hexText(v);
            explainPrimitive(item, tag, v, command, context);
        }
        out.push_back(std::move(item));
        // The recursive call got pos by value, so it still stands on the first value byte, and
        // adding the length leads to the next tag.
        pos += len;
    }
    return out;
}

}  // namespace

// An unknown tag gives an empty string, so callers can test for it and print the tag number
// without a name.
std::string tagName(uint32_t tag) {
    const TagInfo *t = findTag(tag);
    return t != nullptr ? t->name : "";
}

// The length is not checked: a shorter value just gives fewer items, and set bits beyond the fifth
// byte show up as RFU.
std::vector<Item> explainTvr(const Bytes &tvr) {
    return bitItems(tvr, kTvrBits, "byte");
}

std::vector<Item> explainTsi(const Bytes &tsi) {
    return bitItems(tsi, kTsiBits, "byte");
}

// The value is method, condition and result, one byte each. 42 03 02 reads as online PIN with the
// next rule applied on failure, condition "If terminal supports the CVM", result successful.
// Another length gives a single problem item, since the bytes could not be assigned.
std::vector<Item> explainCvmResults(const Bytes &cvm) {
    std::vector<Item> out;
    if (cvm.size() != 3) {
        out.push_back(
            {"problem", "CVM Results are 3 bytes, not " + std::to_string(cvm.size()), {}});
        return out;
    }
    char b[8];
    std::snprintf(b, sizeof b, "%02X", cvm[0]);
    out.push_back({"method",
                   std::string(b) + " " + cvmMethod(cvm[0]) +
                       ((cvm[0] & 0x40) != 0 ? " (apply next rule if it fails)" : ""),
                   {}});
    // The buffer is reused for each row; that works because std::string(b) copied the earlier
    // text.
    std::snprintf(b, sizeof b, "%02X", cvm[1]);
    out.push_back({"condition", std::string(b) + " " + cvmCondition(cvm[1]), {}});
    static constexpr const char *kResults[] = {"unknown", "failed", "successful"};
    std::snprintf(b, sizeof b, "%02X", cvm[2]);
    // The comparison guards the array index as well: values from 03 up have no entry and are shown
    // as RFU.
    out.push_back({"result", std::string(b) + " " + (cvm[2] < 3 ? kResults[cvm[2]] : "RFU"), {}});
    return out;
}

// Walks a list of tag and length pairs. Without data, as for a list found in an answer, an item
// shows the expected length. With data, pos walks the list while at walks the values, which carry
// no tags. For the list 9F 02 06 9A 03 and nine data bytes, the amount is bytes 0 to 5 and the
// date bytes 6 to 8.
std::vector<Item> explainDol(const Bytes &dol, const Bytes *data) {
    std::vector<Item> out;
    size_t pos = 0;
    size_t at = 0;
    while (pos < dol.size()) {
        uint32_t tag = dol[pos++];
        if ((tag & 0x1F) == 0x1F) {
            // A list that is cut off ends the walk with a problem item, but the fields already
            // read are kept and the check for surplus data still runs.
            if (pos >= dol.size()) {
                out.push_back({"problem", "the list ends inside a tag", {}});
                break;
            }
            tag = tag << 8 | dol[pos++];
        }
        if (pos >= dol.size()) {
            out.push_back({"problem", "the list ends before a length", {}});
            break;
        }
        size_t len = dol[pos++];
        // 81 is the long form with one length byte, so 81 80 means 128 bytes.
        if (len == 0x81 && pos < dol.size()) len = dol[pos++];
        const std::string name = tagName(tag);
        Item item{tagLabel(tag) + (name.empty() ? "" : " " + name),
                  std::to_string(len) + (len == 1 ? " byte" : " bytes"),
                  {}};
        if (data != nullptr) {
            // Short data does not stop the walk. at moves on all the same, so the fields after the
            // first missing one are marked too, instead of being read from a wrong offset.
            if (at + len <= data->size()) {
                Bytes v(data->begin() + static_cast<long>(at),
                        data->begin() + static_cast<long>(at + len));
                item.value = hexText(v);
                const std::string d = decodeValue(tag, v);
                if (!d.empty()) item.value += "  = " + d;
                // decodeValue has no one-line text for these three tags, so their bits and bytes
                // are explained as child items.
                if (tag == 0x95) item.items = explainTvr(v);
                if (tag == 0x9B) item.items = explainTsi(v);
                if (tag == 0x9F34) item.items = explainCvmResults(v);
            } else {
                item.value += ": beyond the data sent";
            }
            at += len;
        }
        out.push_back(std::move(item));
    }
    // Data longer than the list describes is counted, not dropped: nine listed bytes against
    // eleven sent leave at = 9 and report 2.
    if (data != nullptr && at < data->size()) {
        out.push_back(
            {"problem", std::to_string(data->size() - at) + " bytes beyond the list", {}});
    }
    return out;
}

std::string decodeValue(uint32_t tag, const Bytes &v) {
    const TagInfo *info = findTag(tag);
    if (info == nullptr) return "";
    bool ok = false;
    switch (info->format) {
        case Format::Text:
            return printable(v);
        case Format::Numeric:
            return bcdDigits(v);
        case Format::Date:
            return dateText(v);
        case Format::Amount: {
            const unsigned long long n = [&] {
                unsigned long long x = 0;
                ok = !v.empty();
                for (char c : bcdDigits(v)) {
                    if (c < '0' || c > '9') ok = false;
                    x = x * 10 + static_cast<unsigned>(c - '0');
                }
                return x;
            }();
            if (!ok) return "not a decimal amount";
            char b[40];
            std::snprintf(b, sizeof b, "%llu.%02llu", n / 100, n % 100);
            return b;
        }
        case Format::Country: {
            const unsigned n = numericCode(v, &ok);
            if (!ok) return "not a numeric code";
            const char *name = codeName(kCountries, std::size(kCountries), n);
            char b[64];
            std::snprintf(b, sizeof b, "%03u%s%s", n, name ? " " : "", name ? name : "");
            return b;
        }
        case Format::Currency: {
            const unsigned n = numericCode(v, &ok);
            if (!ok) return "not a numeric code";
            const char *name = codeName(kCurrencies, std::size(kCurrencies), n);
            char b[64];
            std::snprintf(b, sizeof b, "%03u%s%s", n, name ? " " : "", name ? name : "");
            return b;
        }
        case Format::Track2: {
            std::string d = bcdDigits(v);
            while (!d.empty() && d.back() == 'F') d.pop_back();
            const size_t sep = d.find('D');
            if (sep == std::string::npos) return d;
            std::string out = "PAN " + d.substr(0, sep);
            if (d.size() >= sep + 5)
                out += ", expires " + d.substr(sep + 1, 2) + "/" + d.substr(sep + 3, 2);
            if (d.size() >= sep + 8) out += ", service code " + d.substr(sep + 5, 3);
            return out;
        }
        case Format::Cid:
            return v.size() == 1 ? cidText(v[0]) : "";
        case Format::ScriptResults: {
            // Five bytes a script: result and failing command, identifier.
            std::string out;
            for (size_t i = 0; i + 5 <= v.size(); i += 5) {
                const int result = v[i] >> 4;
                out += out.empty() ? "" : "; ";
                out += "script " + hexCompact(Bytes(v.begin() + static_cast<long>(i) + 1,
                                                    v.begin() + static_cast<long>(i) + 5));
                out += result == 2   ? " done"
                       : result == 1 ? " failed at command " + std::to_string(v[i] & 0x0F)
                                     : " not performed";
            }
            return v.size() % 5 == 0 ? out
                                     : out + (out.empty() ? "" : "; ") + "not 5 bytes a script";
        }
        case Format::Binary:
            if (tag == 0x84 || tag == 0x4F || tag == 0x9D) {
                return allPrintable(v) ? printable(v) : "";
            }
            return "";
        default:
            return "";
    }
}

// Walks one level and does not enter templates. The visitor gets the tag, the offset of the value
// in the whole buffer and its length. Padding is skipped as in tree. When false is returned, the
// objects ahead of the broken one have already been visited.
bool forEachTlv(const Bytes &data, size_t from, size_t to,
                const std::function<void(uint32_t, size_t, size_t)> &visit) {
    size_t pos = from;
    while (pos < to) {
        if (data[pos] == 0x00 || data[pos] == 0xFF) {
            ++pos;
            continue;
        }
        uint32_t tag = 0;
        size_t len = 0;
        bool constructed = false;
        if (!readHeader(data, pos, to, tag, len, constructed)) return false;
        visit(tag, pos, len);
        pos += len;
    }
    return true;
}

// Depth-first search for the first object with this tag, inside templates as well. value is left
// alone when nothing is found. The result of forEachTlv is ignored, so an object ahead of broken
// coding is still found.
bool findTlv(const Bytes &data, uint32_t tag, Bytes &value) {
    bool found = false;
    // A std::function, because the lambda has to call itself through a named variable.
    std::function<void(size_t, size_t, int)> walk = [&](size_t from, size_t to, int depth) {
        forEachTlv(data, from, to, [&](uint32_t t, size_t pos, size_t len) {
            // forEachTlv cannot be stopped early, so after a match the remaining visits return at
            // once and the first value is not overwritten.
            if (found) return;
            if (t == tag) {
                value.assign(data.begin() + static_cast<long>(pos),
                             data.begin() + static_cast<long>(pos + len));
                found = true;
                return;
            }
            // The visitor isn't told whether an object is constructed, so that bit is read again
            // from the first tag byte. For BF0C the shift by 8 gives BF, which has bit 20 set, and
            // the walk goes inside.
            const uint8_t first = static_cast<uint8_t>(t >> (t > 0xFFFF ? 16 : t > 0xFF ? 8 : 0));
            if ((first & 0x20) != 0 && depth < 8) walk(pos, pos + len, depth + 1);
        });
    };
    walk(0, data.size(), 0);
    return found;
}

// An empty result means the data is not read as TLV, and the context is then untouched. With
// broken coding, the top-level objects completed before the fault are kept and a problem item
// follows them.
std::vector<Item> tlvTree(const Bytes &data, Command command, DecodeContext &context) {
    if (data.empty()) return {};
    const uint8_t first = data[0];
    // Only answers that start as an EMV template or object are read as TLV.
    const bool plausible = first == 0x6F || first == 0x70 || first == 0x77 || first == 0x80 ||
                           first == 0x61 || (first == 0x9F && command == Command::GetData);
    // Other answers, such as random numbers or plain file contents, could look like tags by chance
    // and would produce a misleading tree.
    if (!plausible) return {};
    bool ok = true;
    DecodeContext trial = context;
    std::vector<Item> out = tree(data, 0, data.size(), command, trial, 0, ok);
    if (!ok) {
        out.push_back({"problem", "broken TLV coding: a length runs past the data", {}});
    }
    context = trial;
    return out;
}

// Text for the reader alone; the library results for the same status are worked out by
// emvStatusResult and purseStatusResult. Returning b builds a string from it, so the local buffer
// may go out of scope.
std::string statusMeaning(uint8_t sw1, uint8_t sw2) {
    char b[96];
    switch (sw1) {
        case 0x90:
            return sw2 == 0 ? "success" : "success (SW2 not 00)";
        case 0x61:
            // One byte cannot hold 256, so SW2 00 stands for it.
            std::snprintf(b, sizeof b, "%u bytes waiting: fetched by GET RESPONSE",
                          sw2 == 0 ? 256u : sw2);
            return b;
        case 0x6C:
            std::snprintf(b, sizeof b, "wrong length: the card asks for Le %02X, sent again", sw2);
            return b;
        case 0x62:
            if (sw2 == 0x83) return "warning: selected file invalidated (application blocked)";
            if (sw2 == 0x81) return "warning: part of the data may be corrupted";
            if (sw2 == 0x82) return "warning: end of file reached before Le bytes";
            if (sw2 == 0x84) return "warning: FCI not formatted as expected";
            return "warning: state of non-volatile memory unchanged";
        case 0x63:
            // The low nibble is the counter, so 63 C2 reads as 2 tries left and 63 C0 as none.
            if ((sw2 & 0xF0) == 0xC0) {
                std::snprintf(b, sizeof b, "verification failed, %u tries left", sw2 & 0x0F);
                return b;
            }
            return sw2 == 0 ? "verification or authentication failed" : "warning: state changed";
        case 0x64:
            return "execution error, state unchanged";
        case 0x65:
            return "execution error: memory failure";
        case 0x66:
            return "security error";
        case 0x67:
            return "wrong length";
        case 0x68:
            return "function in CLA not supported";
        case 0x69:
            switch (sw2) {
                case 0x82:
                    return "security status not satisfied";
                case 0x83:
                    return "authentication method blocked (PIN blocked)";
                case 0x84:
                    return "referenced data invalidated";
                case 0x85:
                    return "conditions of use not satisfied";
                case 0x86:
                    return "command not allowed (no current EF)";
                default:
                    return "command not allowed";
            }
        case 0x6A:
            switch (sw2) {
                case 0x80:
                    return "incorrect parameters in the data field";
                case 0x81:
                    return "function not supported (card or application blocked)";
                case 0x82:
                    return "file or application not found";
                case 0x83:
                    return "record not found";
                case 0x84:
                    return "not enough memory space";
                case 0x86:
                    return "incorrect parameters P1 P2";
                case 0x88:
                    return "referenced data not found";
                default:
                    return "wrong parameters";
            }
        case 0x6B:
            return "wrong parameters P1 P2";
        case 0x6D:
            return "instruction not supported";
        case 0x6E:
            return "class not supported";
        case 0x6F:
            return "no precise diagnosis";
        default:
            return "unknown status";
    }
}

// Gives the result name and number for a failed status, or an empty string for success. 61 and 6C
// are empty as well, since they ask for a further exchange and are not the outcome. A status
// without its own rule keeps the starting value: 6A 83 gives -187, but 67 00 gives -180.
std::string emvStatusResult(uint8_t sw1, uint8_t sw2) {
    long r = -180;
    switch (sw1) {
        case 0x90:
        case 0x61:
        case 0x6C:
            return "";
        case 0x62:
            r = sw2 == 0x83 ? -189 : -180;
            break;
        case 0x63:
            r = -181;
            break;
        case 0x69:
            r = sw2 == 0x83 ? -182 : sw2 == 0x84 ? -183 : sw2 == 0x85 ? -184 : -180;
            break;
        case 0x6A:
            r = sw2 == 0x81 ? -185 : sw2 == 0x83 ? -187 : -186;
            break;
        default:
            break;
    }
    return resultName(r) + " (" + std::to_string(r) + ")";
}

// Works like emvStatusResult, but for the purse card, with its own range of results and finer
// distinctions by SW2. The starting value -155 is the fallback: 69 83 gives -164, while an
// unlisted SW1 such as 6E stays at -155.
std::string purseStatusResult(uint8_t sw1, uint8_t sw2) {
    long r = -155;
    switch (sw1) {
        case 0x90:
        case 0x61:
            return "";
        case 0x62:
            // The conditions are tried from top to bottom, and the last value applies when none
            // matches.
            r = sw2 == 0x00   ? -152
                : sw2 == 0x82 ? -162
                : sw2 == 0x84 ? -158
                : sw2 == 0x87 ? -163
                              : -155;
            break;
        case 0x63:
            r = sw2 == 0x00 ? -157 : -156;
            break;
        case 0x64:
            r = sw2 == 0x81 ? -160 : sw2 == 0x82 ? -151 : -152;
            break;
        case 0x65:
            r = -153;
            break;
        case 0x66:
            r = sw2 == 0x00 || sw2 == 0x81 || sw2 == 0x82 ? -161 : -152;
            break;
        case 0x67:
        case 0x6D:
            r = -150;
            break;
        case 0x69:
            r = sw2 == 0x00 || sw2 == 0x81   ? -150
                : sw2 >= 0x82 && sw2 <= 0x85 ? -164
                : sw2 == 0x86                ? -151
                                             : -155;
            break;
        case 0x6A:
            // There is no final else, so an SW2 in neither group, such as 81, keeps -155.
            if (sw2 == 0x82 || sw2 == 0x83 || sw2 == 0x88) {
                r = -159;
            } else if (sw2 == 0x00 || sw2 == 0x80 || sw2 == 0x84 || sw2 == 0x86 || sw2 == 0x87 ||
                       sw2 == 0x89) {
                r = -150;
            }
            break;
        default:
            break;
    }
    return resultName(r) + " (" + std::to_string(r) + ")";
}

namespace {

std::string hex2(uint8_t v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

// Lc data of a command (empty when there are none).
Bytes commandData(const Bytes &c) {
    // Five bytes or fewer are the header and at most one length byte, so there is no data to
    // return.
    if (c.size() <= 5) return {};
    const size_t lc = c[4];
    // The stated length may exceed what was logged, so the copy is limited to the bytes present: 8
    // bytes in all with Lc 10 give 3. An Le byte after the data lies beyond Lc and is left out.
    const size_t n = lc <= c.size() - 5 ? lc : c.size() - 5;
    return Bytes(c.begin() + 5, c.begin() + 5 + static_cast<long>(n));
}

// The issuer's script commands (secure messaging, class 84 or 04).
std::string scriptCommandName(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
    if (cla == 0x84 && ins == 0x24) {
        return p2 == 0x00 ? "script: PIN UNBLOCK" : "script: PIN CHANGE/UNBLOCK (new PIN)";
    }
    if (cla == 0x84 && ins == 0x1E) return "script: APPLICATION BLOCK";
    if (cla == 0x84 && ins == 0x18) return "script: APPLICATION UNBLOCK";
    if (cla == 0x84 && ins == 0x16) return "script: CARD BLOCK";
    if (cla == 0x04 && ins == 0xDA) {
        const uint32_t tag = static_cast<uint32_t>(p1) << 8 | p2;
        const std::string name = tagName(tag);
        return "script: PUT DATA " + hex2(p1) + hex2(p2) + (name.empty() ? "" : " " + name);
    }
    if (cla == 0x04 && ins == 0xDC) {
        return "script: UPDATE RECORD SFI " + std::to_string(p2 >> 3) + " record " +
               std::to_string(p1);
    }
    return "instruction " + hex2(ins);
}

CommandInfo customerEmv(const Bytes &c, const DecodeContext &context) {
    CommandInfo info;
    const uint8_t ins = c[1], p1 = c[2], p2 = c[3];
    const Bytes data = commandData(c);
    switch (ins) {
        case 0xA4: {
            info.kind = Command::Select;
            info.name = "SELECT";
            if (p1 == 0x04) {
                info.name += allPrintable(data) ? " " + printable(data) : " " + hexCompact(data);
                info.name += p2 == 0x02 ? " (next occurrence)" : "";
            }
            break;
        }
        case 0xB2:
            info.kind = Command::ReadRecord;
            info.name =
                "READ RECORD SFI " + std::to_string(p2 >> 3) + " record " + std::to_string(p1);
            break;
        case 0xA8: {
            info.kind = Command::GetProcessingOptions;
            info.name = "GET PROCESSING OPTIONS";
            if (data.size() >= 2 && data[0] == 0x83) {
                Bytes pdolData(data.begin() + 2, data.end());
                Item item{"83 Command Template (PDOL data)", hexText(pdolData), {}};
                if (!context.pdol.empty()) item.items = explainDol(context.pdol, &pdolData);
                info.items.push_back(std::move(item));
            }
            break;
        }
        case 0xAE: {
            info.kind = Command::GenerateAc;
            static constexpr const char *kTypes[] = {"AAC", "TC", "ARQC", "RFU"};
            // After an ARQC the terminal's next GENERATE AC is the final one,
            // with the data of CDOL2.
            const bool second = context.afterArqc;
            info.name =
                std::string(second ? "second GENERATE AC " : "GENERATE AC ") + kTypes[p1 >> 6];
            if ((p1 & 0x10) != 0) info.name += " with CDA signature";
            Item item{second ? "CDOL2 data" : "CDOL1 data", hexText(data), {}};
            const Bytes &dol = second ? context.cdol2 : context.cdol1;
            if (!dol.empty()) item.items = explainDol(dol, &data);
            info.items.push_back(std::move(item));
            break;
        }
        case 0xCA: {
            info.kind = Command::GetData;
            const uint32_t tag = static_cast<uint32_t>(p1) << 8 | p2;
            const std::string name = tagName(tag);
            info.name = "GET DATA " + hex2(p1) + hex2(p2) + (name.empty() ? "" : " " + name);
            break;
        }
        case 0x88:
            info.kind = Command::InternalAuthenticate;
            info.name = "INTERNAL AUTHENTICATE";
            break;
        case 0x20:
            info.kind = Command::Verify;
            info.name = std::string("VERIFY") + (p2 == 0x80   ? " plaintext PIN"
                                                 : p2 == 0x88 ? " enciphered PIN"
                                                              : " P2 " + hex2(p2));
            if (c.size() == 5 && c[4] != 0) {
                info.items.push_back(
                    {"PIN block", "not in the trace (only the header is kept)", {}});
            }
            break;
        case 0xC0:
            info.kind = Command::GetResponse;
            info.name = "GET RESPONSE " + std::to_string(c.size() > 4 ? c[4] : 0) + " bytes";
            break;
        case 0x84:
            info.kind = Command::GetChallenge;
            info.name = "GET CHALLENGE";
            break;
        case 0x82:
            info.kind = Command::ExternalAuthenticate;
            info.name = "EXTERNAL AUTHENTICATE";
            if (data.size() >= 10) {
                info.items.push_back({"ARPC", hexText(data, 0, 8), {}});
                info.items.push_back({"response code", hexText(data, 8, 2), {}});
            }
            break;
        default:
            info.name = scriptCommandName(c[0], ins, p1, p2);
            break;
    }
    return info;
}

// The kind is PurseCard unless the instruction is SELECT, GET RESPONSE or VERIFY, which get the
// same kinds as in customerEmv. The "purse card" prefix in the name is what tells those apart from
// the EMV ones.
CommandInfo purseCard(const Bytes &c) {
    CommandInfo info;
    info.kind = Command::PurseCard;
    const uint8_t ins = c[1], p1 = c[2], p2 = c[3];
    const Bytes data = commandData(c);
    switch (ins) {
        case 0xA4:
            info.kind = Command::Select;
            info.name = p1 == 0x03 ? "purse card SELECT parent directory"
                                   : "purse card SELECT file " + hexCompact(data) + " (P1 P2 " +
                                         hex2(p1) + hex2(p2) + ")";
            break;
        case 0xC0:
            info.kind = Command::GetResponse;
            info.name = "purse card GET RESPONSE";
            break;
        case 0xB0:
            // P1 is the high byte of the offset, so P1 01 and P2 10 give 272.
            info.name = "purse card READ BINARY offset " + std::to_string(p1 << 8 | p2);
            break;
        case 0xB2:
            info.name =
                "purse card READ RECORD " + std::to_string(p1) + (p2 == 0x02 ? " (next)" : "");
            break;
        case 0x88:
            info.name = "purse card INTERNAL AUTHENTICATE";
            break;
        case 0x84:
            info.name = "purse card GET CHALLENGE";
            break;
        case 0x86:
            info.name = "purse card command 86";
            break;
        case 0xE6:
            info.name = "purse card command E6";
            break;
        case 0x20:
            info.kind = Command::Verify;
            info.name = "purse card VERIFY";
            if (c.size() == 5 && c[4] != 0) {
                info.items.push_back(
                    {"PIN block", "not in the trace (only the header is kept)", {}});
            }
            break;
        case 0xD6:
            info.name = "purse card UPDATE BINARY (secure messaging)";
            break;
        case 0xDC:
            info.name = "purse card UPDATE RECORD (secure messaging)";
            break;
        default:
            info.name = "purse card secure command " + hex2(ins);
            break;
    }
    return info;
}

// The kind stays Sam for every instruction, so just the name tells them apart. An instruction
// without a case is still named, by its number.
CommandInfo sam01(const Bytes &c) {
    CommandInfo info;
    info.kind = Command::Sam;
    const uint8_t ins = c[1], p1 = c[2], p2 = c[3];
    const Bytes data = commandData(c);
    switch (ins) {
        case 0xA4:
            info.name = "SAM SELECT FILE " + hexCompact(data);
            break;
        case 0xA0:
            info.name = "SAM READ selected file";
            break;
        case 0x86:
            info.name = "SAM LOAD " + hexText(data);
            break;
        case 0xE8:
            info.name = "SAM DERIVE " + hex2(p1) + " " + hex2(p2);
            break;
        case 0x4E:
            info.name = "SAM CHECK MAC (cryptogram check)";
            break;
        case 0x54:
            info.name = "SAM GENERATE MAC";
            break;
        case 0x5A:
            info.name = "SAM GET MAC";
            break;
        case 0xB0:
            info.name = "SAM READ BINARY offset " + std::to_string(p1 << 8 | p2);
            break;
        default:
            info.name = "SAM instruction " + hex2(ins);
            break;
    }
    return info;
}

// The kind is PurseSam except for GET RESPONSE. The command data is not looked at, so a SELECT by
// name doesn't show which name was sent.
CommandInfo purseSam(const Bytes &c) {
    CommandInfo info;
    info.kind = Command::PurseSam;
    const uint8_t ins = c[1], p1 = c[2], p2 = c[3];
    switch (ins) {
        case 0xA4:
            info.name = p1 == 0x00 ? "purse SAM SELECT (master file)" : "purse SAM SELECT by name";
            break;
        case 0x22:
            info.name = "purse SAM MANAGE SECURITY ENVIRONMENT " + hex2(p2);
            break;
        case 0x84:
            info.name = "purse SAM GET CHALLENGE";
            break;
        case 0x82:
            info.name = "purse SAM EXTERNAL AUTHENTICATE";
            break;
        case 0x2A:
            // Both parameters must match for the checksum operation; another pair gets the general
            // name.
            info.name = p1 == 0x8E && p2 == 0x80 ? "purse SAM COMPUTE CRYPTOGRAPHIC CHECKSUM"
                                                 : "purse SAM PERFORM SECURITY OPERATION";
            break;
        case 0xC0:
            info.kind = Command::GetResponse;
            info.name = "purse SAM GET RESPONSE";
            break;
        default:
            info.name = "purse SAM instruction " + hex2(ins);
            break;
    }
    return info;
}

}  // namespace

CommandInfo describeCommand(long slot, const Bytes &command, const DecodeContext &context) {
    // The decoders below read bytes 0 to 3 unchecked, so this test is their precondition. A
    // shorter command gets a name that tells its length, and its kind keeps the default.
    if (command.size() < 4) {
        CommandInfo info;
        info.name = "command of " + std::to_string(command.size()) + " bytes (too short)";
        return info;
    }
    const uint8_t cla = command[0];
    // Slot 0 is decoded as the customer's card, where class A0 selects the purse commands and any
    // other class the EMV ones. The remaining slots are decoded as SAMs, with class 01 set apart.
    // The slot must be tested first, as the same instruction byte has different meanings in these
    // sets: 86 is "purse card command 86" in one and SAM LOAD in another.
    if (slot == 0) {
        if (cla == 0xA0) return purseCard(command);
        return customerEmv(command, context);
    }
    if (cla == 0x01) return sam01(command);
    return purseSam(command);
}

}  // namespace tracelog
