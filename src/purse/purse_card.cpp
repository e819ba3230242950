// The purse card's class A0 commands, their status words and secure messaging.
#include "purse/purse_card.h"

#include <cstring>

#include "card/card.h"
#include "card/sam_power.h"

int16_t g_iPurseDirDepth = 0;

namespace {

constexpr uint8_t INS_GET_RESPONSE = 0xC0;
constexpr uint8_t INS_SELECT = 0xA4;
constexpr uint8_t INS_READ_BINARY = 0xB0;
constexpr uint8_t INS_INTERNAL_AUTH = 0x88;
constexpr uint8_t INS_READ_RECORD = 0xB2;
constexpr uint8_t INS_86 = 0x86;
constexpr uint8_t INS_GET_CHALLENGE = 0x84;
constexpr uint8_t INS_E6 = 0xE6;
constexpr uint8_t INS_UPDATE_BINARY = 0xD6;
constexpr uint8_t INS_UPDATE_RECORD = 0xDC;
constexpr uint8_t RESPONSE_TAG = 0x85;
constexpr uint8_t INTERNAL_AUTH_LC = 0x0A;
constexpr uint8_t INTERNAL_AUTH_LE = 0x0A;
constexpr uint8_t SAM_MAC_P2 = 0x00;

// One row of the status word table: SW1, then either every SW2 (any) or
// the SW2 values listed; the first row that matches gives the result.
constexpr int SW2_LIST_MAX = 6;
struct StatusRow {
    uint8_t sw1;
    bool any;
    // Number of entries of sw2 in use. The unused ones are zero, so without the count they would
    // match an SW2 of 00.
    uint8_t count;
    uint8_t sw2[SW2_LIST_MAX];
    int16_t result;
};

// Rows with listed SW2 values must stand before the `any` row of the same SW1, which would
// otherwise hide them. For 62 82 the 62 00 row is passed over and the next one gives
// PP_E_PC_END_OF_FILE; 6A 81 is in neither 6A list and falls to the `any` row.
constexpr StatusRow kStatusTable[] = {
    {0x90, true, 0, {}, PP_OK},
    {0x61, true, 0, {}, PP_OK},
    {0x62, false, 1, {0x00}, PP_E_PC_STATE},
    {0x62, false, 1, {0x82}, PP_E_PC_END_OF_FILE},
    {0x62, false, 1, {0x84}, PP_E_PC_INVALIDATED},
    {0x62, false, 1, {0x87}, PP_E_PC_6287},
    {0x62, true, 0, {}, PP_E_PC_STATUS},
    {0x63, false, 1, {0x00}, PP_E_PC_6300},
    {0x63, true, 0, {}, PP_E_PC_VERIFY},
    {0x64, false, 1, {0x81}, PP_E_PC_6481},
    {0x64, false, 1, {0x82}, PP_E_PC_NOT_ALLOWED},
    {0x64, true, 0, {}, PP_E_PC_STATE},
    {0x65, true, 0, {}, PP_E_PC_MEMORY},
    {0x66, false, 3, {0x00, 0x81, 0x82}, PP_E_PC_SECURITY},
    {0x66, true, 0, {}, PP_E_PC_STATE},
    {0x67, true, 0, {}, PP_E_PC_COMMAND},
    {0x6D, true, 0, {}, PP_E_PC_COMMAND},
    {0x69, false, 2, {0x00, 0x81}, PP_E_PC_COMMAND},
    {0x69, false, 4, {0x82, 0x83, 0x84, 0x85}, PP_E_PC_SECURITY_STATUS},
    {0x69, false, 1, {0x86}, PP_E_PC_NOT_ALLOWED},
    {0x69, true, 0, {}, PP_E_PC_STATUS},
    {0x6A, false, 3, {0x82, 0x83, 0x88}, PP_E_PC_NOT_FOUND},
    {0x6A, false, 6, {0x00, 0x80, 0x84, 0x86, 0x87, 0x89}, PP_E_PC_COMMAND},
    {0x6A, true, 0, {}, PP_E_PC_STATUS},
};

// Sends `cmd` and judges the answer with `expected` data bytes; on success
// copies the data (when the answer carries them) to `out` (when given) and
// tells in *got (when given) how many data bytes came: `expected` or 0.
int16_t iExchange(int16_t slot, int16_t cmdLen, const uint8_t *cmd, int16_t expected, uint8_t *out,
                  int16_t *got = nullptr) {
    // Cleared before sending, so the caller sees 0 after a failure as well as after a status word
    // alone.
    if (got != nullptr) *got = 0;
    uint8_t rsp[PURSE_RSP_SIZE];
    int16_t len = 0;
    const int16_t rc = PP_iSCTransmit(slot, cmdLen, cmd, &len, rsp);
    if (rc != PP_OK) return rc;
    // The length is used to index rsp from here on, so it is held to the buffer's size first.
    if (len < 0 || len > PURSE_RSP_SIZE) return PP_E_PC_LENGTH;
    const int16_t st = iPurseStatus(expected, len, rsp);
    if (st != PP_OK) return st;
    // iPurseStatus also accepts a status word alone when data was expected. Nothing is copied then
    // and `out` keeps what the caller put there, which is why the read commands zero it before
    // they call.
    if (out != nullptr && expected > 0 && len == expected + 2) {
        std::memcpy(out, rsp, static_cast<size_t>(expected));
    }
    if (got != nullptr && expected > 0 && len == expected + 2) *got = expected;
    return PP_OK;
}

// The last answer's status word of a command judged with no data expected
// is needed by SELECT (SW2 gives the GET RESPONSE length).
int16_t iExchangeStatus(int16_t slot, int16_t cmdLen, const uint8_t *cmd, uint8_t *sw2) {
    uint8_t rsp[PURSE_RSP_SIZE];
    int16_t len = 0;
    const int16_t rc = PP_iSCTransmit(slot, cmdLen, cmd, &len, rsp);
    if (rc != PP_OK) return rc;
    if (len < 0 || len > PURSE_RSP_SIZE) return PP_E_PC_LENGTH;
    // With 0 bytes expected only an answer of exactly two bytes passes, so the last byte is SW2.
    // On failure *sw2 is left as it was.
    const int16_t st = iPurseStatus(0, len, rsp);
    if (st != PP_OK) return st;
    *sw2 = rsp[len - 1];
    return PP_OK;
}

uint8_t hi(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}
uint8_t lo(uint16_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

int16_t iPurseStatusWord(uint8_t sw1, uint8_t sw2) {
    for (const StatusRow &row : kStatusTable) {
        if (row.sw1 != sw1) continue;
        if (row.any) return row.result;
        for (int i = 0; i < row.count; ++i) {
            if (row.sw2[i] == sw2) return row.result;
        }
    }
    // Reached for an SW1 that has no row, such as 6B.
    return PP_E_PC_STATUS;
}

int16_t iPurseStatus(int16_t expected, int16_t rspLen, const uint8_t *rsp) {
    // Two bytes pass whatever was expected, because a card that refuses a command sends its status
    // word alone. With 96 expected, 98 or 2 bytes pass and 50 do not; a negative `expected` leaves
    // 2 as the one valid length. Past this test rspLen is at least 2, which the two indexes below
    // rely on.
    if (rspLen != 2 && (expected < 0 || rspLen != expected + 2)) return PP_E_PC_LENGTH;
    return iPurseStatusWord(rsp[rspLen - 2], rsp[rspLen - 1]);
}

int16_t iPurseGetResponse(int16_t slot, uint8_t le, uint8_t *out) {
    // The tag and its length take two bytes; with a smaller Le the copy length le - 2 would be
    // negative.
    if (le < 2) return PP_E_PC_LENGTH;
    const uint8_t cmd[] = {PURSE_CLA, INS_GET_RESPONSE, 0x00, 0x00, le};
    uint8_t data[256];
    int16_t got = 0;
    const int16_t rc = iExchange(slot, sizeof cmd, cmd, le, data, &got);
    if (rc != PP_OK) return rc;
    // A status word alone carries none of the 85 template.
    if (got != le) return PP_E_PC_LENGTH;
    // The template must fill the answer exactly: Le 10 calls for 85 08 and 8 more bytes. `out` is
    // written only after this holds.
    if (data[0] != RESPONSE_TAG || data[1] != le - 2) return PP_E_PC_LENGTH;
    std::memcpy(out, data + 2, static_cast<size_t>(le - 2));
    return PP_OK;
}

int16_t iPurseSelect(int16_t slot, uint16_t p1p2, uint16_t fid, int16_t *outLen, uint8_t *out) {
    if (outLen != nullptr) *outLen = 0;
    uint8_t sw2 = 0;
    int16_t rc;
    // The parent form names no file, so its command ends after a zero fifth byte; the other forms
    // send Lc 2 and the file id, high byte first.
    if (p1p2 == PURSE_SEL_PARENT) {
        const uint8_t cmd[] = {PURSE_CLA, INS_SELECT, hi(p1p2), lo(p1p2), 0x00};
        rc = iExchangeStatus(slot, sizeof cmd, cmd, &sw2);
    } else {
        const uint8_t cmd[] = {PURSE_CLA, INS_SELECT, hi(p1p2), lo(p1p2), 2, hi(fid), lo(fid)};
        rc = iExchangeStatus(slot, sizeof cmd, cmd, &sw2);
    }
    if (rc != PP_OK) return rc;
    // The depth follows the SELECT alone and is updated before GET RESPONSE. If that second
    // command fails, the routine returns an error although the directory was entered and counted.
    if (p1p2 == PURSE_SEL_CHILD || p1p2 == PURSE_SEL_DIR) ++g_iPurseDirDepth;
    if (p1p2 == PURSE_SEL_PARENT) --g_iPurseDirDepth;
    if (outLen == nullptr || out == nullptr) return PP_OK;
    // SW2 is the length the card announces, as in 61 0F for 15 bytes. A plain 90 00 gives Le 0,
    // which iPurseGetResponse turns down, so ask for the data only where the card announces some.
    rc = iPurseGetResponse(slot, sw2, out);
    if (rc != PP_OK) return rc;
    *outLen = static_cast<int16_t>(sw2 - 2);
    return PP_OK;
}

int16_t iPurseReadBinary(int16_t slot, uint16_t offset, int16_t length, uint8_t *out) {
    // Checked before the memset, where a negative length would become a huge size.
    if (length < 0) return PP_E_PC_COMMAND;
    std::memset(out, 0, static_cast<size_t>(length));
    int16_t done = 0;
    while (done < length) {
        // A length of 200 is read as 96, 96 and 8 bytes at offset, offset + 96 and offset + 192. A
        // length of 0 sends nothing and succeeds.
        const int16_t piece = static_cast<int16_t>(
            length - done > PURSE_READ_CHUNK ? PURSE_READ_CHUNK : length - done);
        const uint16_t at = static_cast<uint16_t>(offset + done);
        const uint8_t cmd[] = {PURSE_CLA, INS_READ_BINARY, hi(at), lo(at),
                               static_cast<uint8_t>(piece)};
        const int16_t rc = iExchange(slot, sizeof cmd, cmd, piece, out + done);
        // Pieces already read stay in `out` and the rest of it is zero.
        if (rc != PP_OK) return rc;
        done = static_cast<int16_t>(done + piece);
    }
    return PP_OK;
}

int16_t iPurseInternalAuth(int16_t slot, uint8_t p2, const uint8_t *data8, uint16_t value,
                           uint8_t *out8) {
    // Lc 10 covers the 8 bytes of data8 and the two of `value`, which land at cmd[13] and cmd[14].
    uint8_t cmd[5 + INTERNAL_AUTH_LC] = {PURSE_CLA, INS_INTERNAL_AUTH, 0x00, p2, INTERNAL_AUTH_LC};
    std::memcpy(cmd + 5, data8, PURSE_AUTH_DATA_SIZE);
    cmd[5 + PURSE_AUTH_DATA_SIZE] = hi(value);
    cmd[6 + PURSE_AUTH_DATA_SIZE] = lo(value);
    // The answer to this command must be a status word alone; the result is fetched by the GET
    // RESPONSE that follows, so no other command may go to the card in between.
    int16_t rc = iExchange(slot, sizeof cmd, cmd, 0, nullptr);
    if (rc != PP_OK) return rc;
    uint8_t answer[PURSE_ANSWER_MAX];
    rc = iPurseGetResponse(slot, INTERNAL_AUTH_LE, answer);
    if (rc != PP_OK) return rc;
    // Copied through a local buffer, so out8 is untouched unless both commands succeed.
    std::memcpy(out8, answer, PURSE_AUTH_DATA_SIZE);
    return PP_OK;
}

int16_t iPurseReadRecord(int16_t slot, uint8_t p1, uint8_t p2, uint8_t le, uint8_t *out) {
    // iExchange leaves `out` alone when no data comes, so this is what makes the record read as
    // zeros then.
    std::memset(out, 0, le);
    const uint8_t cmd[] = {PURSE_CLA, INS_READ_RECORD, p1, p2, le};
    return iExchange(slot, sizeof cmd, cmd, le, out);
}

int16_t iPurseSend86(int16_t slot, const uint8_t *data8) {
    uint8_t cmd[5 + PURSE_AUTH_DATA_SIZE] = {PURSE_CLA, INS_86, 0x00, 0x00, PURSE_AUTH_DATA_SIZE};
    std::memcpy(cmd + 5, data8, PURSE_AUTH_DATA_SIZE);
    return iExchange(slot, sizeof cmd, cmd, 0, nullptr);
}

int16_t iPurseGetChallenge(int16_t slot, uint8_t *out8) {
    std::memset(out8, 0, PURSE_CHALLENGE_SIZE);
    const uint8_t cmd[] = {PURSE_CLA, INS_GET_CHALLENGE, 0x00, 0x00, PURSE_CHALLENGE_SIZE};
    return iExchange(slot, sizeof cmd, cmd, PURSE_CHALLENGE_SIZE, out8);
}

int16_t iPurseSendE6(int16_t slot, uint8_t p2) {
    const uint8_t cmd[] = {PURSE_CLA, INS_E6, 0x00, p2, 0x00};
    return iExchange(slot, sizeof cmd, cmd, 0, nullptr);
}

int16_t iPurseSecureMacInput(const uint8_t *plain, int16_t n, uint32_t counter, uint8_t *out,
                             int16_t *m) {
    *m = 0;
    // The lower bound makes plain[4] readable. The Lc test keeps the copied data and the length
    // the MAC covers in agreement.
    if (n < 5 || n > PURSE_SECURE_PLAIN_MAX || plain[4] != n - 5) return PP_E_PC_COMMAND;
    // Adding 7 before the division rounds up to a multiple of 8. For n = 5 that is 23 / 8 = 2, so
    // m = 16 and the input is 8 bytes; for n = 29 it is 47 / 8 = 5, so m = 40 and the input is 32
    // bytes, filled to the end.
    const int16_t mm = static_cast<int16_t>(((n + 11 + 7) / 8) * 8);
    // The zeros are written first and serve as padding wherever the copies below do not reach.
    // Header, counter and data take n + 3 bytes, which never exceeds m - 8.
    std::memset(out, 0, static_cast<size_t>(mm - PURSE_MAC_SIZE));
    std::memcpy(out, plain, 5);
    // Only the low 24 bits take part: counters 0x01000005 and 5 give the same input.
    out[5] = static_cast<uint8_t>(counter >> 16);
    out[6] = static_cast<uint8_t>(counter >> 8);
    out[7] = static_cast<uint8_t>(counter);
    std::memcpy(out + 8, plain + 5, static_cast<size_t>(n - 5));
    *m = mm;
    return PP_OK;
}

int16_t iPurseSecure(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                     const uint8_t *plain, int16_t n) {
    // With 0 bytes expected, an answer that carries data is refused with PP_E_PC_LENGTH.
    return iPurseSecureAnswer(slot, samSlot, purseSam, counter, plain, n, 0, nullptr, nullptr);
}

int16_t iPurseSecureAnswer(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                           const uint8_t *plain, int16_t n, int16_t expected, uint8_t *out,
                           int16_t *got) {
    if (got != nullptr) *got = 0;
    // Tested before the SAM is used, so a bad length costs no MAC computation and sends nothing.
    if (expected < 0 || expected > PURSE_ANSWER_MAX) return PP_E_PC_COMMAND;
    uint8_t cmd[PURSE_SECURE_CMD_MAX];
    int16_t m = 0;
    // The MAC input is built in place, five bytes into the command, because the card receives the
    // same bytes that the MAC covers. It holds its own copy of the header and the plain Lc.
    int16_t rc = iPurseSecureMacInput(plain, n, counter, cmd + 5, &m);
    if (rc != PP_OK) return rc;
    const int16_t inputLen = static_cast<int16_t>(m - PURSE_MAC_SIZE);
    uint8_t mac[PURSE_MAC_SIZE];
    // samSlot matters only in the second branch; the purse SAM's routine takes no slot.
    if (purseSam != 0) {
        rc = iPsamComputeChecksum(inputLen, cmd + 5, mac);
    } else {
        rc = iSamGenerateMac(samSlot, SAM_MAC_P2, inputLen, cmd + 5, mac);
    }
    if (rc != PP_OK) return rc;
    std::memcpy(cmd, plain, 4);
    // The outer Lc counts the MAC input and the MAC, while the plain Lc stays inside the input.
    // For n = 7, m is 24: 16 input bytes, then the MAC from cmd[21], 29 bytes sent in all.
    cmd[4] = static_cast<uint8_t>(m);
    std::memcpy(cmd + 5 + inputLen, mac, PURSE_MAC_SIZE);
    return iExchange(slot, static_cast<int16_t>(m + 5), cmd, expected, out, got);
}

int16_t iPurseUpdateBinary(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                           uint16_t offset, const uint8_t *data, int16_t dataLen) {
    // This limit keeps header and data within `plain`, which holds 5 + 24 bytes, and makes the
    // narrowing of dataLen to one byte exact.
    if (dataLen < 0 || dataLen > PURSE_UPDATE_DATA_MAX) return PP_E_PC_COMMAND;
    uint8_t plain[PURSE_SECURE_PLAIN_MAX] = {PURSE_CLA, INS_UPDATE_BINARY, hi(offset), lo(offset),
                                             static_cast<uint8_t>(dataLen)};
    if (dataLen > 0) std::memcpy(plain + 5, data, static_cast<size_t>(dataLen));
    return iPurseSecure(slot, samSlot, purseSam, counter, plain, static_cast<int16_t>(5 + dataLen));
}

int16_t iPurseUpdateRecord(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                           uint8_t p1, uint8_t p2, const uint8_t *data, int16_t dataLen) {
    // The same limit as in iPurseUpdateBinary; the two differ only in the instruction and in P1
    // P2, here given by the caller instead of coming from an offset.
    if (dataLen < 0 || dataLen > PURSE_UPDATE_DATA_MAX) return PP_E_PC_COMMAND;
    uint8_t plain[PURSE_SECURE_PLAIN_MAX] = {PURSE_CLA, INS_UPDATE_RECORD, p1, p2,
                                             static_cast<uint8_t>(dataLen)};
    if (dataLen > 0) std::memcpy(plain + 5, data, static_cast<size_t>(dataLen));
    return iPurseSecure(slot, samSlot, purseSam, counter, plain, static_cast<int16_t>(5 + dataLen));
}

int16_t iPurseSecureCommand(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                            uint8_t ins) {
    // With n = 5 the MAC input is just the header, Lc 0 and the counter, 8 bytes, and the card
    // gets 21 bytes.
    const uint8_t plain[] = {PURSE_CLA, ins, 0x00, 0x00, 0x00};
    return iPurseSecure(slot, samSlot, purseSam, counter, plain, sizeof plain);
}
