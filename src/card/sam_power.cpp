// The SAM's power-up and classification, and the purse SAM's commands.
#include "card/sam_power.h"

#include <cstring>

#include "device/device.h"
#include "base/data.h"

// Set only after a successful power-on. iSamPower uses it to decide whether the slot needs a
// command at all.
int16_t g_iSamPowered = 0;
// Set by iClassify and reset at the next power-on, not at power-off, so it keeps describing the
// last SAM powered.
int16_t g_iPurseSam = 0;
// Stays zero unless the classification of a purse SAM succeeds to its end.
uint8_t g_abPsamKeyRef[PSAM_KEY_REF_COUNT] = {0x00, 0x00};

namespace {

static_assert(PSAM_HISTORICAL_BUFFER >= HISTORICAL_MAX, "the 0x0302 answer fits");

constexpr uint8_t CLA = 0x00;
constexpr uint8_t INS_SELECT = 0xA4;
constexpr uint8_t INS_MSE = 0x22;
constexpr uint8_t INS_GET_CHALLENGE = 0x84;
constexpr uint8_t INS_EXTERNAL_AUTH = 0x82;
constexpr uint8_t INS_PSO = 0x2A;
constexpr uint8_t INS_GET_RESPONSE = 0xC0;
constexpr uint8_t SELECT_BY_NAME = 0x04;
constexpr uint8_t MSE_SET = 0x41;
constexpr uint8_t PSO_CHECKSUM_P1 = 0x8E;
constexpr uint8_t PSO_CHECKSUM_P2 = 0x80;

constexpr uint8_t SW1_OK = 0x90;
constexpr uint8_t SW1_REFUSED = 0x63;
constexpr uint8_t SW1_WRONG_LE = 0x6C;
constexpr uint8_t SW1_MORE_DATA = 0x61;

// Class, instruction, P1 and P2: the shortest command accepted.
constexpr int HEADER = 4;
constexpr int CMD_MIN = HEADER;
constexpr int CMD_MAX = PSAM_CMD_MAX;

// The last three historical bytes of a purse SAM: 0x83, 0x9n, 0x00.
constexpr int HIST_MARK = 12;
constexpr uint8_t HIST_MARK_VALUE = 0x83;
constexpr uint8_t HIST_FAMILY_MASK = 0xF0;
constexpr uint8_t HIST_FAMILY_VALUE = 0x90;
constexpr uint8_t HIST_LAST_VALUE = 0x00;

constexpr uint16_t TAG_FCI = 0x6F;
constexpr uint16_t TAG_PROPRIETARY = 0xA5;
constexpr uint16_t TAG_KEY_REFS = 0xDF50;

// The result of the power-up while the SAM stays powered: a second
// power-up in the same transaction gives it again without a command.
int16_t g_iPowerResult = PP_OK;

int16_t iTransmit(int16_t cmdLen, const uint8_t *cmd, int16_t *len, uint8_t *rsp) {
    *len = 0;
    // The slot's own failure codes end here: callers see PP_E_SAM for each of them.
    if (PP_iSCTransmit(PSAM_SLOT, cmdLen, cmd, len, rsp) != PP_OK) return PP_E_SAM;
    // The length is bounded before any caller uses it as an index into `rsp`.
    if (*len < 0 || *len > PSAM_RSP_SIZE) return PP_E_SAM;
    return PP_OK;
}

int16_t iClassify() {
    int16_t count = 0;
    uint8_t hist[PSAM_HISTORICAL_BUFFER] = {};
    int16_t rc =
        PP_iSCGetCapabilities(PSAM_SLOT, static_cast<int16_t>(SC_TAG_HISTORICAL), &count, hist);
    if (rc != PP_OK) return rc;
    // Another number of historical bytes is no failure: the SAM is simply not a purse SAM,
    // g_iPurseSam stays 0 and no command is sent.
    if (count != PSAM_HISTORICAL_COUNT) return PP_OK;

    // Set before the checks that follow, so g_iPurseSam can be 1 while the power-up itself reports
    // a failure.
    g_iPurseSam = 1;
    // The middle byte is compared by its upper half only: 83 95 00 passes because 95 & F0 is 90,
    // while 83 85 00 fails.
    if (hist[HIST_MARK] != HIST_MARK_VALUE ||
        (hist[HIST_MARK + 1] & HIST_FAMILY_MASK) != HIST_FAMILY_VALUE ||
        hist[HIST_MARK + 2] != HIST_LAST_VALUE) {
        return PP_E_SAM;
    }

    uint8_t fci[PSAM_FCI_CAPACITY];
    int16_t fciLen = 0;
    // The current application is selected without a name, hence the null pointer. The result is
    // the value of template 6F, without its tag and length.
    rc = iPsamSelect(PSAM_SELECT_CURRENT, nullptr, 0, PSAM_FCI_CAPACITY, true, &fciLen, fci);
    if (rc != PP_OK) return rc;

    int16_t len = 0;
    const uint8_t *a5 = nullptr;
    // The search descends one level at a time: A5 within the FCI value, then DF50 within A5. Both
    // pointers lead into `fci`, so it must stay unchanged until the copy.
    if (!iTlvFind(TAG_PROPRIETARY, 0, fciLen, fci, &len, &a5)) return PP_E_SAM;
    // `len` is overwritten by the next search, so the length of A5 is kept apart.
    const int16_t a5Len = len;
    const uint8_t *refs = nullptr;
    if (!iTlvFind(TAG_KEY_REFS, 0, a5Len, a5, &len, &refs)) return PP_E_SAM;
    // A longer value is accepted and only its first PSAM_KEY_REF_COUNT bytes are used.
    if (len < PSAM_KEY_REF_COUNT) return PP_E_SAM;
    std::memcpy(g_abPsamKeyRef, refs, PSAM_KEY_REF_COUNT);
    return PP_OK;
}

}  // namespace

void vSamClearPowered() {
    // Only the flag changes; no command goes to the slot. The next iSamPower with a nonzero
    // argument then powers and classifies the SAM afresh.
    g_iSamPowered = 0;
}

int16_t iSamPower(int16_t on) {
    if (on == 0) {
        // Switching off twice is harmless: without the flag nothing is sent. The result of the
        // power-off is ignored and the flag cleared in either case.
        if (g_iSamPowered != 0) {
            (void)PP_iSCPower(PSAM_SLOT, SC_POWER_OFF);
            g_iSamPowered = 0;
        }
        return PP_OK;
    }
    // A failed classification is repeated as well: the SAM stays powered, and only a power-off or
    // vSamClearPowered leads to a new attempt.
    if (g_iSamPowered != 0) return g_iPowerResult;

    // A failed power-on leaves the flag at 0, so the next call tries the slot again.
    if (PP_iSCPower(PSAM_SLOT, SC_POWER_ON) != PP_OK) return PP_E_SAM;
    g_iSamPowered = 1;
    // What was learned about the previous SAM is dropped before classification, which may return
    // early without setting either value.
    g_iPurseSam = 0;
    std::memset(g_abPsamKeyRef, 0, sizeof g_abPsamKeyRef);
    g_iPowerResult = iClassify();
    return g_iPowerResult;
}

int16_t iPsamExchange(int16_t cmdLen, const uint8_t *cmd, int16_t *rspLen, uint8_t *rsp) {
    *rspLen = 0;
    // CMD_MAX is also the size of the re-send buffer below, and the minimum keeps the index cmdLen
    // - 1 valid.
    if (cmdLen < CMD_MIN || cmdLen > CMD_MAX || cmd == nullptr) return PP_E_SAM;

    int16_t len = 0;
    if (iTransmit(cmdLen, cmd, &len, rsp) != PP_OK) return PP_E_SAM;
    // A bare 6C 08 makes the same command go out once more with 08 as its last byte, in a copy so
    // that the caller's bytes stay as they are.
    if (len == 2 && rsp[0] == SW1_WRONG_LE) {
        uint8_t again[CMD_MAX];
        std::memcpy(again, cmd, static_cast<size_t>(cmdLen));
        again[cmdLen - 1] = rsp[1];
        if (iTransmit(cmdLen, again, &len, rsp) != PP_OK) return PP_E_SAM;
    }
    // Placed after the re-send so that its answer may also be a 61xx. One GET RESPONSE is made; a
    // further 61xx ends as PP_E_SAM.
    if (len == 2 && rsp[0] == SW1_MORE_DATA) {
        const uint8_t get[] = {CLA, INS_GET_RESPONSE, 0x00, 0x00, rsp[1]};
        if (iTransmit(sizeof get, get, &len, rsp) != PP_OK) return PP_E_SAM;
    }
    if (len < 2) return PP_E_SAM;

    *rspLen = static_cast<int16_t>(len - 2);
    // SW1 alone decides the result. *rspLen is set by now, even for a refusal or another failure.
    const uint8_t sw1 = rsp[len - 2];
    if (sw1 == SW1_OK) return PP_OK;
    if (sw1 == SW1_REFUSED) return PP_E_SAM_REFUSED;
    return PP_E_SAM;
}

int16_t iPsamSelect(uint8_t p2, const uint8_t *name, uint8_t nameLen, int16_t capacity, bool fci,
                    int16_t *outLen, uint8_t *out) {
    if (outLen != nullptr) *outLen = 0;
    uint8_t cmd[PSAM_CMD_MAX];
    int16_t cmdLen;
    // Selecting the current application is the fixed command 00 A4 00 00 00; name and length are
    // ignored.
    if (p2 == PSAM_SELECT_CURRENT) {
        const uint8_t current[] = {CLA, INS_SELECT, 0x00, 0x00, 0x00};
        std::memcpy(cmd, current, sizeof current);
        cmdLen = sizeof current;
    } else {
        // A null name is sent as an empty one, whatever length came with it.
        if (name == nullptr) nameLen = 0;
        if (nameLen > PSAM_DATA_MAX) return PP_E_TOO_LONG;
        const uint8_t header[] = {CLA, INS_SELECT, SELECT_BY_NAME, p2, nameLen};
        std::memcpy(cmd, header, sizeof header);
        if (nameLen > 0) std::memcpy(cmd + sizeof header, name, nameLen);
        cmdLen = static_cast<int16_t>(sizeof header + nameLen);
    }

    uint8_t rsp[PSAM_RSP_SIZE];
    int16_t len = 0;
    int16_t rc = iPsamExchange(cmdLen, cmd, &len, rsp);
    if (rc != PP_OK) return rc;
    // Without somewhere to put the answer the call is a plain selection, and success means only
    // that the SAM accepted it.
    if (capacity <= 0 || outLen == nullptr || out == nullptr) return PP_OK;

    const uint8_t *value = rsp;
    int16_t valueLen = len;
    // A missing template and broken coding both give PP_E_SAM; the difference is not passed on.
    if (fci && !iTlvFind(TAG_FCI, 0, len, rsp, &valueLen, &value)) return PP_E_SAM;
    // An answer too large for the caller is PP_E_SAM, whereas a name too long to send was
    // PP_E_TOO_LONG.
    if (valueLen > capacity) return PP_E_SAM;
    if (valueLen > 0) std::memcpy(out, value, static_cast<size_t>(valueLen));
    *outLen = valueLen;
    return PP_OK;
}

int16_t iPsamSetEnvironment(uint8_t p2, int16_t dataLen, const uint8_t *data) {
    if (dataLen < 0 || dataLen > PSAM_ENV_DATA_MAX) return PP_E_TOO_LONG;
    uint8_t cmd[5 + PSAM_ENV_DATA_MAX] = {CLA, INS_MSE, MSE_SET, p2, static_cast<uint8_t>(dataLen)};
    if (dataLen > 0) std::memcpy(cmd + 5, data, static_cast<size_t>(dataLen));
    uint8_t rsp[PSAM_RSP_SIZE];
    int16_t len = 0;
    // Any data in the answer is dropped; only the status word counts.
    return iPsamExchange(static_cast<int16_t>(5 + dataLen), cmd, &len, rsp);
}

int16_t iPsamGetChallenge(uint8_t *out8) {
    const uint8_t cmd[] = {CLA, INS_GET_CHALLENGE, 0x00, 0x00, PSAM_CHALLENGE_SIZE};
    uint8_t rsp[PSAM_RSP_SIZE];
    int16_t len = 0;
    int16_t rc = iPsamExchange(sizeof cmd, cmd, &len, rsp);
    if (rc != PP_OK) return rc;
    // The challenge must have its exact length; a short one would leave part of the caller's
    // buffer unset.
    if (len != PSAM_CHALLENGE_SIZE) return PP_E_SAM;
    std::memcpy(out8, rsp, PSAM_CHALLENGE_SIZE);
    return PP_OK;
}

int16_t iPsamExternalAuth(const uint8_t *data, int16_t dataLen, const uint8_t *value8) {
    if (dataLen < 0 || dataLen > PSAM_EXTAUTH_DATA_MAX) return PP_E_TOO_LONG;
    // Lc counts the data and the closing value together, and the value follows the data directly,
    // so with no data it starts at offset 5.
    uint8_t cmd[5 + PSAM_EXTAUTH_DATA_MAX + PSAM_VALUE_SIZE] = {
        CLA, INS_EXTERNAL_AUTH, 0x00, 0x00, static_cast<uint8_t>(dataLen + PSAM_VALUE_SIZE)};
    if (dataLen > 0) std::memcpy(cmd + 5, data, static_cast<size_t>(dataLen));
    std::memcpy(cmd + 5 + dataLen, value8, PSAM_VALUE_SIZE);
    uint8_t rsp[PSAM_RSP_SIZE];
    int16_t len = 0;
    return iPsamExchange(static_cast<int16_t>(5 + dataLen + PSAM_VALUE_SIZE), cmd, &len, rsp);
}

int16_t iPsamComputeChecksum(int16_t dataLen, const uint8_t *data, uint8_t *out8) {
    if (dataLen < 0 || dataLen > PSAM_DATA_MAX) return PP_E_TOO_LONG;
    uint8_t cmd[PSAM_CMD_MAX] = {CLA, INS_PSO, PSO_CHECKSUM_P1, PSO_CHECKSUM_P2,
                                 static_cast<uint8_t>(dataLen)};
    if (dataLen > 0) std::memcpy(cmd + 5, data, static_cast<size_t>(dataLen));
    uint8_t rsp[PSAM_RSP_SIZE];
    int16_t len = 0;
    int16_t rc = iPsamExchange(static_cast<int16_t>(5 + dataLen), cmd, &len, rsp);
    if (rc != PP_OK) return rc;
    // A longer answer is accepted and cut to its first PSAM_CHECKSUM_SIZE bytes; a shorter one
    // leaves `out8` untouched.
    if (len < PSAM_CHECKSUM_SIZE) return PP_E_SAM;
    std::memcpy(out8, rsp, PSAM_CHECKSUM_SIZE);
    return PP_OK;
}
