// Commands of class 01 to the security module (SAM) in the PIN-pad.
#include <cstring>

#include "base/last_error.h"
#include "card/card.h"

namespace {

constexpr uint8_t SW1_OK = 0x90;

constexpr uint8_t INS_SELECT = 0xA4;
constexpr uint8_t INS_READ_SELECTED = 0xA0;
constexpr uint8_t INS_LOAD = 0x86;
constexpr uint8_t INS_DERIVE = 0xE8;
constexpr uint8_t INS_CHECK_MAC = 0x4E;
constexpr uint8_t INS_MAC_DATA = 0x54;
constexpr uint8_t INS_MAC_READ = 0x5A;
constexpr uint8_t INS_READ_BINARY = 0xB0;

// Header, Lc and the largest data of the commands below.
constexpr int SAM_CMD_MAX = 5 + SAM_DATA_MAX;

}  // namespace

namespace {

// iSamExchange with the slot failures unchanged.
int16_t samExchangeSlot(int16_t slot, int16_t cmdLen, const uint8_t *cmd, int16_t expected,
                        uint8_t *rsp) {
    int16_t len = 0;
    const int16_t rc = PP_iSCTransmit(slot, cmdLen, cmd, &len, rsp);
    if (rc != PP_OK) return rc;
    if (len >= 2 && len <= ICC_RSP_SIZE && len == expected + 2 && rsp[len - 2] == SW1_OK) {
        return PP_OK;
    }
    if (len >= 2 && len <= ICC_RSP_SIZE) {
        vLastErrorCard("the SAM", cmd, cmdLen, rsp[len - 2], rsp[len - 1]);
    } else {
        vLastErrorCause("the SAM's answer to the command %02X %02X is %d bytes long", cmd[0],
                        cmd[1], len);
    }
    if (len == 2 && rsp[0] == 0x6A && rsp[1] == 0x80) return PP_E_SAM_REFUSED;
    return PP_E_SAM;
}

// These three results are the ones that iSamExchange and iSamCheckMac fold into PP_E_SAM; the slot
// variant lets them through.
bool isSlotFailure(int16_t rc) {
    return rc == PP_E_SLOT_328 || rc == PP_E_SLOT_329 || rc == PP_E_ATR;
}

}  // namespace

int16_t iSamExchange(int16_t slot, int16_t cmdLen, const uint8_t *cmd, int16_t expected,
                     uint8_t *rsp) {
    const int16_t rc = samExchangeSlot(slot, cmdLen, cmd, expected, rsp);
    return isSlotFailure(rc) ? PP_E_SAM : rc;
}

int16_t iSamSelectFile(int16_t slot, uint8_t p1, uint16_t fid, int16_t readLen, uint8_t *out) {
    // The length becomes the single Le byte below, so anything over 255 would be cut off.
    if (readLen < 0 || readLen > SAM_READ_MAX) return PP_E_TOO_LONG;
    uint8_t rsp[ICC_RSP_SIZE];
    const uint8_t hi = static_cast<uint8_t>(fid >> 8);
    const uint8_t lo = static_cast<uint8_t>(fid & 0xFF);
    int16_t rc;
    // A file identifier with a zero low byte is sent as its high byte alone: 3F00 goes out as Lc
    // 01 and 3F, 0102 as Lc 02 and 01 02.
    if (lo != 0) {
        const uint8_t cmd[] = {SAM_CLA, INS_SELECT, p1, 0x00, 2, hi, lo};
        rc = iSamExchange(slot, sizeof cmd, cmd, 0, rsp);
    } else {
        const uint8_t cmd[] = {SAM_CLA, INS_SELECT, p1, 0x00, 1, hi};
        rc = iSamExchange(slot, sizeof cmd, cmd, 0, rsp);
    }
    // With a read length of 0 the call only selects, and `out` is not touched.
    if (rc != PP_OK || readLen == 0) return rc;

    const uint8_t read[] = {SAM_CLA, INS_READ_SELECTED, 0x00, 0x00, static_cast<uint8_t>(readLen)};
    // The read relies on the selection just made, so no other command may come between the two.
    rc = iSamExchange(slot, sizeof read, read, readLen, rsp);
    if (rc != PP_OK) return rc;
    std::memcpy(out, rsp, static_cast<size_t>(readLen));
    return PP_OK;
}

int16_t iSamLoad(int16_t slot, const uint8_t *data8) {
    uint8_t cmd[5 + SAM_LOAD_SIZE] = {SAM_CLA, INS_LOAD, 0x00, 0x00, SAM_LOAD_SIZE};
    std::memcpy(cmd + 5, data8, SAM_LOAD_SIZE);
    uint8_t rsp[ICC_RSP_SIZE];
    // No data is expected back: success is a bare status word with SW1 90.
    return iSamExchange(slot, sizeof cmd, cmd, 0, rsp);
}

int16_t iSamDerive(int16_t slot, uint8_t p1, uint8_t p2) {
    const uint8_t cmd[] = {SAM_CLA, INS_DERIVE, p1, p2, 0x00};
    uint8_t rsp[ICC_RSP_SIZE];
    return iSamExchange(slot, sizeof cmd, cmd, 0, rsp);
}

int16_t iSamCheckMac(int16_t slot, uint8_t p2, const uint8_t *data, int16_t dataLen,
                     const uint8_t *mac8) {
    // The command is built in one place only; this variant differs just in its mapping of slot
    // failures.
    const int16_t rc = iSamCheckMacSlot(slot, p2, data, dataLen, mac8);
    return isSlotFailure(rc) ? PP_E_SAM : rc;
}

int16_t iSamCheckMacSlot(int16_t slot, uint8_t p2, const uint8_t *data, int16_t dataLen,
                         const uint8_t *mac8) {
    if (dataLen < 0 || dataLen > SAM_CHECK_MAC_DATA_MAX) return PP_E_TOO_LONG;
    // Lc covers data and MAC together, at most 67 + 8 = 75. With 16 data bytes Lc is 24 and the
    // MAC starts at offset 21.
    uint8_t cmd[5 + SAM_CHECK_MAC_DATA_MAX + SAM_MAC_SIZE] = {
        SAM_CLA, INS_CHECK_MAC, 0x00, p2, static_cast<uint8_t>(dataLen + SAM_MAC_SIZE)};
    if (dataLen > 0) std::memcpy(cmd + 5, data, static_cast<size_t>(dataLen));
    std::memcpy(cmd + 5 + dataLen, mac8, SAM_MAC_SIZE);
    uint8_t rsp[ICC_RSP_SIZE];
    // The length sent is that of the bytes filled in, here 29 for 16 data bytes, not the size of
    // the buffer.
    return samExchangeSlot(slot, static_cast<int16_t>(5 + dataLen + SAM_MAC_SIZE), cmd, 0, rsp);
}

int16_t iSamGenerateMac(int16_t slot, uint8_t p2, int16_t dataLen, const uint8_t *data,
                        uint8_t *out8) {
    if (dataLen < 0 || dataLen > SAM_DATA_MAX) return PP_E_TOO_LONG;
    uint8_t cmd[SAM_CMD_MAX] = {SAM_CLA, INS_MAC_DATA, 0x00, p2, static_cast<uint8_t>(dataLen)};
    if (dataLen > 0) std::memcpy(cmd + 5, data, static_cast<size_t>(dataLen));
    uint8_t rsp[ICC_RSP_SIZE];
    // The MAC takes two commands: this one hands over the data and returns only a status word, the
    // next one collects the 8 bytes. If the first fails, nothing is read, so a MAC left from
    // earlier data cannot be taken for this one.
    int16_t rc = iSamExchange(slot, static_cast<int16_t>(5 + dataLen), cmd, 0, rsp);
    if (rc != PP_OK) return rc;

    const uint8_t read[] = {SAM_CLA, INS_MAC_READ, 0x00, 0x00, SAM_MAC_SIZE};
    rc = iSamExchange(slot, sizeof read, read, SAM_MAC_SIZE, rsp);
    if (rc != PP_OK) return rc;
    std::memcpy(out8, rsp, SAM_MAC_SIZE);
    return PP_OK;
}

int16_t iSamReadBinary(int16_t slot, uint16_t offset, int16_t length, uint8_t *out) {
    // A length out of range gives PP_E_SAM here, not the PP_E_TOO_LONG of the other commands.
    if (length < 0 || length > SAM_READ_BINARY_MAX) return PP_E_SAM;
    // The offset is sent high byte first: 0120 becomes P1 01, P2 20.
    const uint8_t cmd[] = {SAM_CLA, INS_READ_BINARY, static_cast<uint8_t>(offset >> 8),
                           static_cast<uint8_t>(offset & 0xFF), static_cast<uint8_t>(length)};
    uint8_t rsp[ICC_RSP_SIZE];
    // The SAM must return exactly `length` bytes; a shorter read near the end of a file fails as a
    // whole.
    int16_t rc = iSamExchange(slot, sizeof cmd, cmd, length, rsp);
    if (rc != PP_OK) return rc;
    if (length > 0) std::memcpy(out, rsp, static_cast<size_t>(length));
    return PP_OK;
}
