// What the padrix command-line tool needs of the library beyond padrix.h:
// read-only views of the state the exports leave behind (the settings and
// the AID table, the last application selection, the transaction data
// store, the open purse, the SAM), the kernel steps and the back-office
// driver calls it runs on their own, and the few data routines it shares
// with the library.
//
// Internal to the tree: the tool links the library's objects (padrix_static);
// nothing here is exported by PADRIX.DLL or libpadrix.so, and the header is
// not installed. The views point into the library's process-wide state and
// stay valid until the next call that changes it.
#pragma once

#include <cstdint>
#include <span>

#include "padrix.h"

namespace tool {

// ------------------------------------------------------------ limits
// Sizes of PPCardRequest's outputs (characters and terminator).
constexpr int kCardTrack1Size = 81;
constexpr int kCardTrack2Size = 41;
constexpr int kCardPanSize = 20;
constexpr int kCardNameSize = 31;
constexpr int kCardTrack1DiscSize = 61;

// PPCardRequest.iAppType and the card types of iCardType.
constexpr int16_t kCardAppAny = 0;
constexpr int16_t kCardAppCredit = 1;
constexpr int16_t kCardAppDebit = 2;
constexpr int16_t kCardAppPurse = 3;
constexpr int16_t kCardTypeStripe = 1;
constexpr int16_t kCardTypePurse = 4;

// PP_iSCPower modes, PP_iSCGetCapabilities attributes and their buffers.
constexpr int16_t kScPowerOn = 1;
constexpr int16_t kScPowerOff = 2;
constexpr uint16_t kScTagPresence = 0x0300;
constexpr uint16_t kScTagHistorical = 0x0302;
constexpr uint16_t kScTagProtocol = 0x0304;
constexpr uint8_t kScCardPresent = 2;
constexpr int kHistoricalMax = 32;
constexpr int kScResponseMax = 258;
constexpr int kStripeBufferMax = 130;
constexpr int kPinBlockSize = 16;
constexpr int kPinKeyDataSize = 16;

// The AID table and the CA keys of the configuration.
constexpr int kAidMaxLen = 16;
constexpr int kAidConfigLabelMax = 14;
constexpr int kCaKeyModulusMax = 248;
constexpr int kCaKeyExponentMax = 3;

// The SAM slot and the purse SAM.
constexpr int16_t kSamSlot = 1;
constexpr int kSamHistoricalBuffer = 32;

// PurseView.variant.
constexpr int16_t kPurseNone = 0;
constexpr int16_t kPurseCard = 1;
constexpr int16_t kPurseOnChip = 2;

// ------------------------------------------------------------ settings
struct SettingsView {
    const char *configFile;  // as chosen by the last readSettings (a bare name or a path)
    const char *hwLib;       // [General] HwLib, empty without a transport library
    const char *device;      // [PinPad] Device, empty when the port number names it
    int16_t port;            // [PinPad] Port (or the override)
    int32_t speed;
    uint8_t samSocket;  // 1 or 2
    std::span<const uint8_t, 2> country;
    bool verifyExp, debConf, debPin;
    int16_t vvp;
    const char *binFile;    // empty: the built-in row
    const char *traceFile;  // empty: no trace
    std::span<const uint8_t, 2> terminalAppVersion;
    uint8_t odaMethods;  // [EMV] ODA as terminal capabilities byte 3 (the default: 0x80, SDA)
    bool odaIgnored;     // the key held an unknown word
    std::span<const uint8_t> defaultDdol;  // [EMV] DefaultDDOL (the default: 9F 37 04)
    bool ddolIgnored;
};

struct AidRow {
    char kind;  // 'C', 'D' or the purse position 0-15
    std::span<const uint8_t> aid;
    const char *label;
    bool swipeRequired;
};

struct ConfigIssueView {
    const char *section, *key;
    const char *value;  // as written
    const char *used;   // what the library does instead
};

// A COM port number (above 0) that replaces [PinPad] Port and Device.
void setPortOverride(int16_t port);
// The configuration file, the serial device path and the trace file to use
// instead of the configuration's (empty: none); longer texts are refused.
bool setConfigOverride(const char *path);
bool setDeviceOverride(const char *path);
bool setTraceOverride(const char *path);
// The keys of the last readSettings (or PP_iOpen) whose values the library
// could not use.
int configIssueCount();
ConfigIssueView configIssue(int i);  // 0 <= i < configIssueCount()
// One text value (empty when absent) of `file` as the library reads it (a
// bare name in the profile directory), or of the chosen configuration file
// when `file` is null.
void profileValue(const char *file, const char *section, const char *key, char *out, int size);
// Makes PP_iRemoveCard's wait end (display cleared, PP_E_CANCELLED) once
// `abort` returns non-zero; null: the wait ends only when the card is out.
void setRemoveAbort(PPAbortCallback abort);
// Reads the configuration as PP_iOpen does, without opening anything.
void readSettings();
SettingsView settings();
int aidCount();

// The offline data authentication of the last EMV transaction: its method
// ("none", "SDA", "DDA", "CDA") and whether TVR byte 1 says it failed.
struct OfflineAuthView {
    const char *method;
    bool ran;
    bool failed;
};
OfflineAuthView offlineAuthentication();
AidRow aidRow(int i);  // 0 <= i < aidCount()
// CA public key of section RRRRRRRRRRII: true found; false absent or invalid.
// `modulus` holds kCaKeyModulusMax bytes, `exponent` kCaKeyExponentMax.
bool readCaKey(const uint8_t rid[5], uint8_t index, uint8_t *modulus, int16_t *modulusLen,
               uint8_t *exponent, int16_t *exponentLen);
// The directory a bare configuration name resolves to; whether a file exists.
const char *profileDirectory();
bool fileExists(const char *path);

// ------------------------------------------------------------ EMV kernel
struct ChosenApplication {
    uint8_t aid[kAidMaxLen];
    uint8_t aidLen;
    uint8_t tableIndex;
};

struct CandidateView {
    std::span<const uint8_t> name;  // ADF or DF name
    uint8_t tableIndex;             // the AID table row it matched
    uint16_t priority;
    const char *menuLabel;
};

// The card refused GET PROCESSING OPTIONS and its first record was read.
constexpr int16_t kEmvLegacyCard = PP_E_ABORTED;

// Application selection over the configured AID table with the card
// powered: 0 with `chosen` set; PP_E_SWIPE_REQUIRED (table index set);
// failures unchanged.
int16_t emvSelect(const PPCardRequest *request, ChosenApplication *chosen);
// The terminal data of a transaction on `date` (YYYYMMDD or null), then
// initiate application processing and read the application's records.
int16_t emvRead(const ChosenApplication &chosen, const char *date);
int candidateCount();
CandidateView candidate(int i);  // 0 <= i < candidateCount()
int staticDataLength();
std::span<const uint8_t> dataStore();
// The value of `tag` in the data store; empty when absent.
std::span<const uint8_t> dataStoreValue(uint16_t tag);

// ------------------------------------------------------------ purse, SAM
struct PurseView {
    int16_t variant;  // kPurseNone, kPurseCard or kPurseOnChip
    uint32_t balance;
};

struct SamView {
    bool powered;
    bool purseSam;
    std::span<const uint8_t> keyRefs;
};

PurseView purse();
SamView sam();
// Powers the SAM as a transaction does (forgetting an earlier power-up)
// and classifies it; off again.
int16_t samPowerUp();
void samPowerDown();

// The back-office driver named in PURSE.INI.
int16_t vcbLoad();
int16_t vcbMode();
int16_t vcbReadParameter(int16_t id, int16_t index, int16_t size, uint8_t *buffer);
void vcbUnload();

// ------------------------------------------------------------ field replay
// While `fill` is set, the library's random source (the terminal's
// unpredictable number) takes its bytes from it; null puts the system's
// source back.
using RandomFill = void (*)(uint8_t *out, size_t count);
void setRandomSource(RandomFill fill);

// ------------------------------------------------------------ data routines
// "PP_E_TOO_LONG" and the like; "unknown" for any other value.
const char *resultName(int16_t result);
const char *libraryVersion();
// Two upper-case hexadecimal digits a byte (no terminator), and back
// (digits and upper-case letters).
void bytesToHex(char *out, const uint8_t *bytes, int count);
void hexToBytes(uint8_t *out, const char *text, int count);

}  // namespace tool
