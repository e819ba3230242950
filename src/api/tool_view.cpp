// The command-line tool's view of the library (tool_view.h): each function
// reads or forwards to the library's own state and steps, nothing more.

#include "api/tool_view.h"

#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "base/data.h"
#include "base/results.h"
#include "base/version.h"
#include "card/card.h"
#include "card/card_state.h"
#include "card/sam_power.h"
#include "card/static_data.h"
#include "device/device.h"
#include "emv/oda.h"
#include "emv/read.h"
#include "emv/select.h"
#include "emv/terminal_data.h"
#include "platform/platform.h"
#include "purse/state.h"
#include "purse/vcb.h"

namespace tool {

namespace {
constexpr uint8_t kDefaultDdolView[] = {0x9F, 0x37, 0x04};  // the DDOL without [EMV] DefaultDDOL
}  // namespace

// The tool's limits are the library's.
static_assert(kCardTrack1Size == CARD_TRACK1_SIZE && kCardTrack2Size == CARD_TRACK2_SIZE &&
              kCardPanSize == CARD_PAN_SIZE && kCardNameSize == CARD_NAME_SIZE &&
              kCardTrack1DiscSize == CARD_TRACK1_DISC_SIZE);
static_assert(kCardAppAny == CARD_APP_ANY && kCardAppCredit == CARD_APP_CREDIT &&
              kCardAppDebit == CARD_APP_DEBIT && kCardAppPurse == CARD_APP_PURSE &&
              kCardTypeStripe == CARD_TYPE_STRIPE && kCardTypePurse == CARD_TYPE_PURSE);
static_assert(kScPowerOn == SC_POWER_ON && kScPowerOff == SC_POWER_OFF &&
              kScTagPresence == SC_TAG_PRESENCE && kScTagHistorical == SC_TAG_HISTORICAL &&
              kScTagProtocol == SC_TAG_PROTOCOL && kScCardPresent == SC_CARD_PRESENT);
static_assert(kHistoricalMax == HISTORICAL_MAX && kScResponseMax == SC_RESPONSE_MAX &&
              kStripeBufferMax == STRIPE_BUFFER_MAX && kPinBlockSize == PIN_BLOCK_SIZE &&
              kPinKeyDataSize == PIN_KEY_DATA_SIZE);
static_assert(kAidMaxLen == AID_MAX_LEN && kAidConfigLabelMax == AID_CONFIG_LABEL_MAX &&
              kCaKeyModulusMax == CAKEY_MODULUS_MAX && kCaKeyExponentMax == CAKEY_EXPONENT_MAX);
static_assert(kSamSlot == PSAM_SLOT && kSamHistoricalBuffer == PSAM_HISTORICAL_BUFFER);
static_assert(kPurseNone == PURSE_NONE && kPurseCard == PURSE_CARD &&
              kPurseOnChip == PURSE_ON_CHIP);
static_assert(kEmvLegacyCard == EMV_LEGACY_CARD);

// ------------------------------------------------------------ settings

void setPortOverride(int16_t port) {
    g_iPortOverride = port;
}

namespace {
bool copyOverride(char *out, size_t size, const char *path) {
    if (path == nullptr) path = "";
    if (std::strlen(path) >= size) return false;
    std::snprintf(out, size, "%s", path);
    return true;
}
}  // namespace

bool setConfigOverride(const char *path) {
    return copyOverride(g_szConfigOverride, sizeof g_szConfigOverride, path);
}

bool setDeviceOverride(const char *path) {
    return copyOverride(g_szDeviceOverride, sizeof g_szDeviceOverride, path);
}

bool setTraceOverride(const char *path) {
    return copyOverride(g_szTraceOverride, sizeof g_szTraceOverride, path);
}

int configIssueCount() {
    return g_iConfigIssueCount;
}

ConfigIssueView configIssue(int i) {
    const ConfigIssue &c = g_aConfigIssues[i];
    return {c.section, c.key, c.value, c.used};
}

void profileValue(const char *file, const char *section, const char *key, char *out, int size) {
    if (file == nullptr) {
        vReadConfigString(section, key, "", out, size);
    } else {
        plat::profileString(section, key, "", out, static_cast<size_t>(size), file);
    }
}

void setRemoveAbort(PPAbortCallback abort) {
    g_pfnRemoveAbort = abort;
}

void readSettings() {
    iReadConfig();
    iReadTraceConfig();
    iReadLinkConfig();
}

SettingsView settings() {
    const Settings &s = g_settings;
    return {pszConfigFile(),
            s.hwLib,
            s.device,
            s.port,
            s.speed,
            s.samSocket,
            std::span<const uint8_t, 2>(s.country),
            s.verifyExp,
            s.debConf,
            s.debPin,
            s.vvp,
            s.binFile,
            s.traceFile,
            std::span<const uint8_t, 2>(kTerminalAppVersion),
            bOdaTerminalMethods(),
            s.odaIgnored,
            s.defaultDdolLen > 0 ? std::span<const uint8_t>(s.defaultDdol, s.defaultDdolLen)
                                 : std::span<const uint8_t>(kDefaultDdolView),
            s.ddolIgnored};
}

OfflineAuthView offlineAuthentication() {
    const OdaMethod m = eOdaLastMethod();
    return {pszOdaMethodName(m), m != ODA_NONE, m != ODA_NONE && bOdaLastFailed()};
}

int aidCount() {
    return g_aidCount;
}

AidRow aidRow(int i) {
    const AidEntry &e = g_aidTable[i];
    return {e.kind, std::span<const uint8_t>(e.aid, e.aidLen), e.label, e.swipeRequired != 0};
}

bool readCaKey(const uint8_t rid[5], uint8_t index, uint8_t *modulus, int16_t *modulusLen,
               uint8_t *exponent, int16_t *exponentLen) {
    return iReadCaKey(rid, index, modulus, modulusLen, exponent, exponentLen) != 0;
}

const char *profileDirectory() {
    return plat::profileDirectory();
}

bool fileExists(const char *path) {
    return plat::fileExists(path);
}

// ------------------------------------------------------------ EMV kernel

int16_t emvSelect(const PPCardRequest *request, ChosenApplication *chosen) {
    *chosen = {};
    g_iAidWorkingCount = EMV_WORKING_COUNT_CONFIGURED;
    return iEmvSelectApplication(nullptr, 0, request, chosen->aid, &chosen->aidLen,
                                 &chosen->tableIndex);
}

int16_t emvRead(const ChosenApplication &chosen, const char *date) {
    vEmvAddTerminalData(date);
    return iEmvReadApplicationData(chosen.aid, chosen.aidLen);
}

int candidateCount() {
    return g_iEmvCandidateCount;
}

CandidateView candidate(int i) {
    const EmvCandidate &c = g_aEmvCandidates[i];
    return {std::span<const uint8_t>(c.name, c.nameLen), c.tableIndex, c.priority,
            g_aEmvMenu[i].label};
}

int staticDataLength() {
    return g_iStaticDataLen;
}

std::span<const uint8_t> dataStore() {
    return {g_abTlvStore, static_cast<size_t>(g_iTlvStoreFill)};
}

std::span<const uint8_t> dataStoreValue(uint16_t tag) {
    int16_t len = 0;
    uint8_t *value = nullptr;
    if (iTlvStoreFind(tag, &len, &value) == 0 || value == nullptr || len <= 0) return {};
    return {value, static_cast<size_t>(len)};
}

// ------------------------------------------------------------ purse, SAM

PurseView purse() {
    return {g_purse.variant, g_purse.balance};
}

SamView sam() {
    return {g_iSamPowered != 0, g_iPurseSam != 0,
            std::span<const uint8_t>(g_abPsamKeyRef, PSAM_KEY_REF_COUNT)};
}

int16_t samPowerUp() {
    vSamClearPowered();
    return iSamPower(1);
}

void samPowerDown() {
    (void)iSamPower(0);
}

int16_t vcbLoad() {
    return iVcbLoad();
}

int16_t vcbMode() {
    return iVcbGetMode();
}

int16_t vcbReadParameter(int16_t id, int16_t index, int16_t size, uint8_t *buffer) {
    return iVcbReadParameter(id, index, size, buffer);
}

void vcbUnload() {
    vVcbUnload();
}

// ------------------------------------------------------------ field replay

void setRandomSource(RandomFill fill) {
    plat::setRandomFill(fill);
}

// ------------------------------------------------------------ data routines

const char *resultName(int16_t result) {
    return pszResultName(result);
}

const char *libraryVersion() {
    return pszLibraryVersion();
}

void bytesToHex(char *out, const uint8_t *bytes, int count) {
    vBytesToHex(out, bytes, count);
}

void hexToBytes(uint8_t *out, const char *text, int count) {
    vHexToBytes(out, text, count);
}

}  // namespace tool
