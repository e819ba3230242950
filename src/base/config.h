// Settings of PADRIX.INI, the terminal AID table and the CA key lookup.
// All settings are process-wide and replaced on every PP_iOpen.
#pragma once

#include <cstdint>

constexpr int CFG_HWLIB_SIZE = 260;
constexpr int CFG_FLAG_SIZE = 6;
constexpr int CFG_BINFILE_SIZE = 64;
constexpr int CFG_AID_VALUE_SIZE = 100;
constexpr int CFG_TRACE_SIZE = 260;
constexpr int CFG_DEVICE_SIZE = 260;
constexpr int CFG_CAKEY_VALUE_SIZE = 65;
constexpr int CFG_PATH_SIZE = 300;
constexpr int32_t CFG_TRACE_MAX_KB_DEFAULT = 10240;
constexpr int32_t CFG_TRACE_MAX_KB_LIMIT = 1024 * 1024;  // 1 GB

constexpr int AID_TABLE_MAX = 10;
constexpr int AID_MAX_LEN = 16;
constexpr int AID_MIN_LEN = 5;
constexpr int AID_LABEL_SIZE = 17;
constexpr int AID_CONFIG_LABEL_MAX = 14;

constexpr int CFG_ODA_VALUE_SIZE = 40;
constexpr int CFG_DDOL_MAX = 32;  // [EMV] DefaultDDOL, bytes
constexpr int CFG_DDOL_VALUE_SIZE = 2 * CFG_DDOL_MAX + 2;

// [EMV] ODA: the offline authentication methods, as the bits of terminal
// capabilities byte 3.
constexpr uint8_t CFG_ODA_SDA = 0x80;
constexpr uint8_t CFG_ODA_DDA = 0x40;
constexpr uint8_t CFG_ODA_CDA = 0x08;
constexpr uint8_t CFG_ODA_DEFAULT = CFG_ODA_SDA;

constexpr int CAKEY_MODULUS_MAX = 248;
constexpr int CAKEY_EXPONENT_MAX = 3;

struct AidEntry {
    char kind;                   // 'C' credit, 'D' debit, or another character
    uint8_t aid[AID_MAX_LEN];    // left-aligned
    uint8_t aidLen;              // 5..16
    char label[AID_LABEL_SIZE];  // zero-terminated
    uint8_t swipeRequired;       // 1: the cardholder must swipe instead
};

struct Settings {
    char hwLib[CFG_HWLIB_SIZE];      // [General] HwLib
    bool verifyExp;                  // [General] VerifyExp
    bool debConf;                    // [General] DebConf
    bool debPin;                     // [General] DebPIN
    int16_t vvp;                     // [General] VVP: 0, 1 or 2
    char binFile[CFG_BINFILE_SIZE];  // [General] BINFile
    uint8_t country[2];              // [EMV] Country, packed BCD
    uint8_t tacDefault[5];           // [EMV] TACDefault: 10 hex digits, default zeros
    char traceFile[CFG_TRACE_SIZE];  // [Debug] FileName
    bool traceClear;                 // [Debug] CardData=clear: card data unmasked
    int32_t traceMaxKb;              // [Debug] MaxSize: kilobytes before the file is renamed
    uint8_t samSocket;               // [PinPad] SAM: 1 or 2
    int16_t port;                    // [PinPad] Port
    int32_t speed;                   // [PinPad] Speed
    char device[CFG_DEVICE_SIZE];    // [PinPad] Device (path of the serial device)
    // [EMV] ODA and DefaultDDOL; zero (as before any PP_iOpen) means the
    // defaults: SDA only, DDOL 9F37 04. A value that cannot be used is
    // ignored and its flag set, for the transaction's trace.
    uint8_t odaMethods;  // CFG_ODA_* bits, 0 for the default
    bool odaIgnored;
    uint8_t defaultDdol[CFG_DDOL_MAX];
    int16_t defaultDdolLen;  // 0 for the default
    bool ddolIgnored;
};

extern Settings g_settings;
// A COM port number that replaces [PinPad] Port (and Device) when above 0:
// set by the command-line tool's --port, never by the library itself.
extern int16_t g_iPortOverride;
// The command-line tool's --config, --device and --trace: when not empty
// they replace the configuration file's choice, [PinPad] Device and
// [Debug] FileName. Never set by the library itself.
extern char g_szConfigOverride[CFG_PATH_SIZE];
extern char g_szDeviceOverride[CFG_DEVICE_SIZE];
extern char g_szTraceOverride[CFG_TRACE_SIZE];

// A key whose value the library cannot use, and what it uses instead:
// recorded by the reads below (from the start of iReadConfig), for
// `padrix config`. At most CFG_ISSUE_MAX are kept.
constexpr int CFG_ISSUE_MAX = 16;
constexpr int CFG_ISSUE_NAME_SIZE = 16;
constexpr int CFG_ISSUE_VALUE_SIZE = 80;
struct ConfigIssue {
    char section[CFG_ISSUE_NAME_SIZE];
    char key[CFG_ISSUE_NAME_SIZE];
    char value[CFG_ISSUE_VALUE_SIZE];  // as written (cut to fit)
    char used[CFG_ISSUE_VALUE_SIZE];   // what the library does instead
};
extern ConfigIssue g_aConfigIssues[CFG_ISSUE_MAX];
extern int g_iConfigIssueCount;
extern AidEntry g_aidTable[AID_TABLE_MAX];
extern int g_aidCount;
extern const uint8_t kTerminalAppVersion[2];  // 00 84

// Path of the configuration file chosen by the last iReadConfig.
const char *pszConfigFile();

// Chooses the file, reads [General], [EMV] and the AID table. Never fails.
int iReadConfig();
// Reads [Debug] FileName, CardData and MaxSize.
int iReadTraceConfig();
// Reads [PinPad] SAM, Port, Speed and Device.
int iReadLinkConfig();
// CA public key of section RRRRRRRRRRII: 1 found, 0 absent or invalid.
// modulus holds CAKEY_MODULUS_MAX bytes, exponent CAKEY_EXPONENT_MAX.
int iReadCaKey(const uint8_t rid[5], uint8_t index, uint8_t *modulus, int16_t *modulusLen,
               uint8_t *exponent, int16_t *exponentLen);
// Reads one text value of the chosen configuration file (for later lookups
// such as BINFile).
void vReadConfigString(const char *section, const char *key, const char *def, char *out, int size);
