// PADRIX.INI: file choice, settings, the terminal AID table, CA keys.

#include "base/config.h"

#include <cstdio>
#include <cctype>
#include <cstring>

#include "base/data.h"
#include "base/last_error.h"
#include "platform/platform.h"

Settings g_settings = {};
char g_szConfigOverride[CFG_PATH_SIZE] = "";
char g_szDeviceOverride[CFG_DEVICE_SIZE] = "";
char g_szTraceOverride[CFG_TRACE_SIZE] = "";
ConfigIssue g_aConfigIssues[CFG_ISSUE_MAX] = {};
int g_iConfigIssueCount = 0;
AidEntry g_aidTable[AID_TABLE_MAX] = {};
int g_aidCount = 0;
const uint8_t kTerminalAppVersion[2] = {0x00, 0x84};

namespace {

constexpr char kConfigName[] = "PADRIX.INI";
constexpr int kAidKeyMax = 99;  // "AID%02d" keeps two digits
constexpr int kModKeyMax = 99;  // "Mod%02d"

char g_configFile[CFG_PATH_SIZE] = "PADRIX.INI";

constexpr AidEntry kBuiltinAids[] = {
    {'C', {0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10}, 7, "VISA", 0},
    {'D', {0xA0, 0x00, 0x00, 0x00, 0x03, 0x20, 0x10}, 7, "VISA ELECTRON", 0},
    {'C', {0xA0, 0x00, 0x00, 0x00, 0x25}, 5, "AMEX", 1},
};

// The serial speeds every platform opens.
constexpr int32_t kSpeeds[] = {300,   600,   1200,  2400,   4800,  9600,
                               19200, 38400, 57600, 115200, 230400};
constexpr int32_t kDefaultSpeed = 19200;
constexpr int16_t kDefaultPort = 1;
constexpr int16_t kPortMax = 255;

void readString(const char *section, const char *key, const char *def, char *out, int size) {
    plat::profileString(section, key, def, out, static_cast<size_t>(size), g_configFile);
}

// Copies what fits of `in`, always terminated.
void copyCut(char *out, size_t size, const char *in) {
    size_t n = std::strlen(in);
    if (n >= size) n = size - 1;
    std::memcpy(out, in, n);
    out[n] = '\0';
}

void noteIssue(const char *section, const char *key, const char *value, const char *used) {
    if (g_iConfigIssueCount >= CFG_ISSUE_MAX) return;
    ConfigIssue &i = g_aConfigIssues[g_iConfigIssueCount++];
    copyCut(i.section, sizeof i.section, section);
    copyCut(i.key, sizeof i.key, key);
    copyCut(i.value, sizeof i.value, value);
    copyCut(i.used, sizeof i.used, used);
}

// A whole decimal number of at most nine digits (no sign, no blanks
// inside); false for anything else.
bool decimalValue(const char *text, int32_t *out) {
    int digits = 0;
    int32_t n = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || ++digits > 9) return false;
        n = n * 10 + (*p - '0');
    }
    if (digits == 0) return false;
    *out = n;
    return true;
}

bool hexText(const char *text) {
    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A decimal key of [PinPad]: `def` when absent; when present but not a
// number `accept` takes, `def` too, and the key is flagged.
int32_t readNumber(const char *key, int32_t def, bool (*accept)(int32_t), const char *usedText) {
    char v[CFG_ISSUE_VALUE_SIZE];
    readString("PinPad", key, "", v, sizeof v);
    if (v[0] == '\0') return def;
    int32_t n = 0;
    if (decimalValue(v, &n) && accept(n)) return n;
    noteIssue("PinPad", key, v, usedText);
    return def;
}

bool knownSpeed(int32_t n) {
    for (int32_t s : kSpeeds) {
        if (s == n) return true;
    }
    return false;
}

bool readFlag(const char *key) {
    char v[CFG_FLAG_SIZE];
    readString("General", key, "1", v, sizeof v);
    return v[0] != '0';
}

// Splits `text` at commas, a run of commas counting as one separator.
// Tokens point into `text`, which is cut in place. Returns the count.
int splitTokens(char *text, char *tokens[], int maxTokens) {
    int n = 0;
    char *p = text;
    while (n < maxTokens) {
        tokens[n++] = p;
        char *comma = std::strchr(p, ',');
        if (comma == nullptr) break;
        *comma = '\0';
        p = comma + 1;
        while (*p == ',') ++p;
        if (*p == '\0') break;
    }
    return n;
}

// Whether the AID (third field) of an "AID%02d" value has an odd digit count.
bool oddAid(const char *value) {
    char copy[CFG_AID_VALUE_SIZE];
    copyCut(copy, sizeof copy, value);
    char *tok[4] = {};
    return splitTokens(copy, tok, 4) >= 3 && std::strlen(tok[2]) % 2 != 0;
}

// Parses one "AID%02d" value; null when it is taken, else why the row is
// skipped.
const char *parseAidRow(char *value, AidEntry *row) {
    char *tok[4] = {};
    int n = splitTokens(value, tok, 4);
    if (n < 1 || tok[0][0] == '\0') return "row skipped: no kind";
    if (n < 2 || std::strlen(tok[1]) > AID_CONFIG_LABEL_MAX) {
        return "row skipped: label missing or over 14 characters";
    }
    if (n < 3) return "row skipped: no AID";
    const size_t digits = std::strlen(tok[2]);
    if (!hexText(tok[2])) return "row skipped: AID not hexadecimal";
    size_t aidBytes = digits / 2;
    if (aidBytes < AID_MIN_LEN || aidBytes > AID_MAX_LEN) {
        return "row skipped: AID not 5 to 16 bytes";
    }
    *row = AidEntry{};
    row->kind = tok[0][0];
    std::snprintf(row->label, sizeof row->label, "%s", tok[1]);
    vHexToBytes(row->aid, tok[2], static_cast<int>(aidBytes));
    row->aidLen = static_cast<uint8_t>(aidBytes);
    row->swipeRequired = (n >= 4 && tok[3][0] != '0') ? 1 : 0;
    return nullptr;
}

void readAidTable() {
    g_aidCount = 0;
    for (const AidEntry &e : kBuiltinAids) g_aidTable[g_aidCount++] = e;
    for (int n = 1; n <= kAidKeyMax && g_aidCount < AID_TABLE_MAX; ++n) {
        char key[8];
        std::snprintf(key, sizeof key, "AID%02d", n);
        char value[CFG_AID_VALUE_SIZE];
        readString("EMV", key, "", value, sizeof value);
        if (value[0] == '\0') break;
        if (n == 1) g_aidCount = 0;
        char written[CFG_ISSUE_VALUE_SIZE];
        copyCut(written, sizeof written, value);
        AidEntry row;
        if (const char *why = parseAidRow(value, &row)) {
            noteIssue("EMV", key, written, why);
        } else {
            g_aidTable[g_aidCount++] = row;
            if (oddAid(written)) {
                noteIssue("EMV", key, written, "row taken without the AID's odd last digit");
            }
        }
    }
}

// [EMV] TACDefault: the terminal action code - default as 10 hexadecimal
// digits; any other value counts as the default of zeros.
void readTacDefault() {
    constexpr int kDigits = 2 * sizeof g_settings.tacDefault;
    char text[kDigits + 2];
    readString("EMV", "TACDefault", "0000000000", text, sizeof text);
    std::memset(g_settings.tacDefault, 0, sizeof g_settings.tacDefault);
    if (std::strlen(text) != kDigits) return;
    for (int i = 0; i < kDigits; ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return;
    }
    vHexToBytes(g_settings.tacDefault, text, sizeof g_settings.tacDefault);
}

// One word of [EMV] ODA, `n` characters at `word`: its bit, or 0 for an
// unknown word. Spaces around the word are allowed.
uint8_t odaWordBit(const char *word, int n) {
    while (n > 0 && *word == ' ') ++word, --n;
    while (n > 0 && word[n - 1] == ' ') --n;
    struct Word {
        const char *name;
        uint8_t bit;
    };
    constexpr Word kWords[] = {{"SDA", CFG_ODA_SDA}, {"DDA", CFG_ODA_DDA}, {"CDA", CFG_ODA_CDA}};
    for (const Word &w : kWords) {
        if (static_cast<int>(std::strlen(w.name)) == n && std::strncmp(word, w.name, n) == 0) {
            return w.bit;
        }
    }
    return 0;
}

// [EMV] ODA: a comma list of SDA, DDA and CDA (empty items skipped).
// Absent or empty: the default; an unknown word: the whole key is ignored.
void readOdaMethods() {
    g_settings.odaMethods = 0;
    g_settings.odaIgnored = false;
    char value[CFG_ODA_VALUE_SIZE];
    readString("EMV", "ODA", "", value, sizeof value);
    // A value that filled the buffer may have been cut inside a word.
    if (std::strlen(value) >= sizeof value - 1) {
        g_settings.odaIgnored = true;
        return;
    }
    uint8_t bits = 0;
    const char *p = value;
    while (*p != '\0') {
        const char *comma = std::strchr(p, ',');
        const int n =
            comma != nullptr ? static_cast<int>(comma - p) : static_cast<int>(std::strlen(p));
        const bool blank = std::strspn(p, " ") >= static_cast<size_t>(n);
        const uint8_t bit = blank ? 0 : odaWordBit(p, n);
        if (!blank && bit == 0) {
            g_settings.odaIgnored = true;
            return;
        }
        bits |= bit;
        p += comma != nullptr ? n + 1 : n;
    }
    g_settings.odaMethods = bits;
}

bool isHexText(const char *text, int len) {
    for (int i = 0; i < len; ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) return false;
    }
    return true;
}

// [EMV] DefaultDDOL: hexadecimal, at most CFG_DDOL_MAX bytes.
void readDefaultDdol() {
    g_settings.defaultDdolLen = 0;
    g_settings.ddolIgnored = false;
    char value[CFG_DDOL_VALUE_SIZE];
    readString("EMV", "DefaultDDOL", "", value, sizeof value);
    const int len = static_cast<int>(std::strlen(value));
    if (len == 0) return;
    if (len % 2 != 0 || len / 2 > CFG_DDOL_MAX || !isHexText(value, len)) {
        g_settings.ddolIgnored = true;
        return;
    }
    vHexToBytes(g_settings.defaultDdol, value, len / 2);
    g_settings.defaultDdolLen = static_cast<int16_t>(len / 2);
}

}  // namespace

const char *pszConfigFile() {
    return g_configFile;
}

void vReadConfigString(const char *section, const char *key, const char *def, char *out, int size) {
    readString(section, key, def, out, size);
}

int iReadConfig() {
    g_iConfigIssueCount = 0;
    char local[CFG_PATH_SIZE];
    plat::currentDirPath(kConfigName, local, sizeof local);
    if (g_szConfigOverride[0] != '\0') {
        std::snprintf(g_configFile, sizeof g_configFile, "%s", g_szConfigOverride);
        vLastErrorConfig(g_configFile, plat::fileExists(g_configFile));
    } else if (plat::fileExists(local)) {
        std::snprintf(g_configFile, sizeof g_configFile, "%s", local);
        vLastErrorConfig(local, true);
    } else {
        std::snprintf(g_configFile, sizeof g_configFile, "%s", kConfigName);
        char shared[CFG_PATH_SIZE];
        std::snprintf(shared, sizeof shared, "%s/%s", plat::profileDirectory(), kConfigName);
        vLastErrorConfig(shared, plat::fileExists(shared));
    }

    readString("General", "HwLib", "", g_settings.hwLib, sizeof g_settings.hwLib);
    g_settings.verifyExp = readFlag("VerifyExp");
    g_settings.debConf = readFlag("DebConf");
    g_settings.debPin = readFlag("DebPIN");
    char v[CFG_FLAG_SIZE];
    readString("General", "VVP", "0", v, sizeof v);
    g_settings.vvp = (v[0] >= '0' && v[0] <= '2') ? static_cast<int16_t>(v[0] - '0') : 1;
    if (!(v[0] >= '0' && v[0] <= '2' && v[1] == '\0')) {
        noteIssue("General", "VVP", v, (v[0] >= '0' && v[0] <= '2') ? "its first digit" : "1");
    }
    readString("General", "BINFile", "", g_settings.binFile, sizeof g_settings.binFile);

    char country[CFG_FLAG_SIZE];
    readString("EMV", "Country", "076", country, sizeof country);
    vNumToBcd(g_settings.country, ulDecToNum(country, -1), 2);
    int32_t code = 0;
    if (!decimalValue(country, &code) || code > 999) {
        // Taken as it converts: a letter counts as the digit 0, the last
        // four digits count.
        char used[8];
        vBytesToHex(used, g_settings.country, 2);
        used[4] = '\0';
        noteIssue("EMV", "Country", country, used);
    }

    readTacDefault();
    readOdaMethods();
    readDefaultDdol();
    readAidTable();
    return 0;
}

int iReadTraceConfig() {
    readString("Debug", "FileName", "", g_settings.traceFile, sizeof g_settings.traceFile);
    // Card data are masked unless the value is "clear" exactly (any case).
    char v[CFG_FLAG_SIZE + 2];
    readString("Debug", "CardData", "", v, sizeof v);
    constexpr char kClear[] = "clear";
    bool clear = std::strlen(v) == sizeof kClear - 1;
    for (size_t i = 0; clear && i < sizeof kClear - 1; ++i) clear = (v[i] | 0x20) == kClear[i];
    g_settings.traceClear = clear;
    // A size below 1 KB or not a number keeps the default; the largest is 1 GB.
    int32_t kb = plat::profileInt("Debug", "MaxSize", CFG_TRACE_MAX_KB_DEFAULT, g_configFile);
    if (kb < 1) kb = CFG_TRACE_MAX_KB_DEFAULT;
    if (kb > CFG_TRACE_MAX_KB_LIMIT) kb = CFG_TRACE_MAX_KB_LIMIT;
    g_settings.traceMaxKb = kb;
    if (g_szTraceOverride[0] != '\0') {
        std::snprintf(g_settings.traceFile, sizeof g_settings.traceFile, "%s", g_szTraceOverride);
    }
    return 0;
}

int16_t g_iPortOverride = 0;

int iReadLinkConfig() {
    uint8_t sam = static_cast<uint8_t>(plat::profileInt("PinPad", "SAM", 1, g_configFile) & 0xFF);
    g_settings.samSocket = sam == 0 ? 1 : (sam > 2 ? 2 : sam);
    // A transport library takes port 0 as well (its own numbering).
    const bool transport = g_settings.hwLib[0] != '\0';
    g_settings.port = static_cast<int16_t>(readNumber(
        "Port", kDefaultPort,
        transport ? [](int32_t n) { return n >= 0 && n <= kPortMax; }
                  : [](int32_t n) { return n >= 1 && n <= kPortMax; },
        "1"));
    g_settings.speed = readNumber("Speed", kDefaultSpeed, knownSpeed, "19200");
    readString("PinPad", "Device", "", g_settings.device, sizeof g_settings.device);
    if (g_iPortOverride > 0) {
        g_settings.port = g_iPortOverride;
        g_settings.device[0] = '\0';
    }
    if (g_szDeviceOverride[0] != '\0') {
        std::snprintf(g_settings.device, sizeof g_settings.device, "%s", g_szDeviceOverride);
    }
    return 0;
}

int iReadCaKey(const uint8_t rid[5], uint8_t index, uint8_t *modulus, int16_t *modulusLen,
               uint8_t *exponent, int16_t *exponentLen) {
    char section[13];
    uint8_t id[6];
    std::memcpy(id, rid, 5);
    id[5] = index;
    vBytesToHex(section, id, 6);
    section[12] = '\0';

    char value[CFG_CAKEY_VALUE_SIZE];
    readString(section, "Exp", "", value, sizeof value);
    if (value[0] == '\0') return 0;
    if (!hexText(value) || std::strlen(value) % 2 != 0) return 0;
    int expLen = static_cast<int>(std::strlen(value) / 2);
    if (expLen > CAKEY_EXPONENT_MAX) return 0;
    vHexToBytes(exponent, value, expLen);
    *exponentLen = static_cast<int16_t>(expLen);

    int total = 0;
    *modulusLen = 0;
    for (int n = 0; n <= kModKeyMax; ++n) {
        char key[8];
        std::snprintf(key, sizeof key, "Mod%02d", n);
        readString(section, key, "", value, sizeof value);
        if (value[0] == '\0') break;
        if (!hexText(value) || std::strlen(value) % 2 != 0) return 0;
        int bytes = static_cast<int>(std::strlen(value) / 2);
        if (total + bytes > CAKEY_MODULUS_MAX) return 0;
        vHexToBytes(modulus + total, value, bytes);
        total += bytes;
        *modulusLen = static_cast<int16_t>(total);
    }
    return 1;
}
