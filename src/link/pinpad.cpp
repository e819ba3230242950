// PIN-pad frame protocol: request frames of hexadecimal characters between
// STX and ETX with an XOR check byte, acknowledged by ACK or answered by a
// response frame; bad frames are asked for again with NAK.

#include "base/trace.h"
#include "link/pinpad.h"

#include <cstring>

#include "base/data.h"
#include "base/state.h"
#include "link/link.h"
#include "platform/platform.h"

namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kSliceMs = 200;     // one read, and the pause after a silent attempt
constexpr uint32_t kByteMs = 200;      // each byte inside a frame
constexpr uint32_t kNakPauseMs = 500;  // before asking for a frame again
constexpr int kDiscardMax = 1024;      // bytes of noise drained after an attempt
constexpr int kHeaderChars = 8;
constexpr int kResponseMax = 300;  // data bytes kept of one response frame
constexpr int kFrameMax = 1 + kHeaderChars + 2 * PP_FRAME_DATA_MAX + 2;

struct StatusRow {
    uint16_t value;
    int16_t result;
};

constexpr StatusRow kStatusTable[] = {
    {191, PP_E_TIMEOUT},     {410, PP_E_TIMEOUT},     {192, PP_E_CANCELLED}, {409, PP_E_CANCELLED},
    {306, PP_E_DEVICE},      {307, PP_E_DEVICE},      {311, PP_E_DEVICE},    {312, PP_E_DEVICE},
    {313, PP_E_DEVICE},      {314, PP_E_DEVICE},      {317, PP_E_DEVICE},    {318, PP_E_DEVICE},
    {320, PP_E_DEVICE},      {323, PP_E_DEVICE},      {405, PP_E_DEVICE},    {407, PP_E_DEVICE},
    {321, PP_E_INVALID_ARG}, {322, PP_E_INVALID_ARG}, {324, PP_E_SLOT},      {325, PP_E_ATR},
    {326, PP_E_ATR},         {330, PP_E_ATR},         {328, PP_E_SLOT_328},  {329, PP_E_SLOT_329},
    {426, PP_E_DEVICE_426},  {427, PP_E_DEVICE_426},
};

// Outcome of reading one response frame.
enum class Frame { Good, Bad };

struct Response {
    uint16_t code;
    int count;        // data bytes announced
    bool tooLong;     // more bytes than the capacity
    uint16_t status;  // first two data bytes of a status report
    uint8_t data[kResponseMax];
};

int buildFrame(uint16_t cmd, int dataLen, const uint8_t *data, uint8_t *frame) {
    char *text = reinterpret_cast<char *>(frame);
    frame[0] = PP_STX;
    vNumToDigits(cmd, 16, 4, text + 1);
    vNumToDigits(static_cast<uint32_t>(dataLen), 16, 4, text + 5);
    vBytesToHex(text + 9, data, dataLen);
    int n = 9 + 2 * dataLen;
    frame[n++] = PP_ETX;
    uint8_t check = 0;
    for (int i = 1; i < n; ++i) check ^= frame[i];
    frame[n++] = check;
    return n;
}

// Drains what the PIN-pad still sends after noise or a NAK.
void discardInput() {
    uint8_t b;
    for (int i = 0; i < kDiscardMax; ++i) {
        if (iLinkReadByte(g_linkHandle, kByteMs, &b) != LINK_OK) return;
    }
}

// Reads one character of a frame. LINK_OK, LINK_E_TIMEOUT, or another
// link failure.
int16_t frameChar(uint8_t *c) {
    return iLinkReadByte(g_linkHandle, kByteMs, c);
}

// Reads the rest of a response frame after its STX. Returns 0 with `frame`
// set, or -11 on a link failure outside the ETX and check-byte reads.
int16_t readFrame(int capacity, Response *rsp, Frame *frame) {
    *frame = Frame::Bad;
    uint8_t header[kHeaderChars];
    uint8_t check = 0;
    for (uint8_t &h : header) {
        int16_t r = frameChar(&h);
        if (r == LINK_E_TIMEOUT) return 0;
        if (r != LINK_OK) return PP_E_LINK;
        check ^= h;
    }
    const char *hdr = reinterpret_cast<const char *>(header);
    rsp->code = static_cast<uint16_t>(ulHexToNum(hdr, 4));
    rsp->count = static_cast<int>(ulHexToNum(hdr + 4, 4));
    rsp->tooLong = false;
    rsp->status = 0;
    for (int i = 0; i < rsp->count; ++i) {
        uint8_t pair[2];
        for (uint8_t &c : pair) {
            int16_t r = frameChar(&c);
            if (r == LINK_E_TIMEOUT) return 0;
            if (r != LINK_OK) return PP_E_LINK;
            check ^= c;
        }
        uint8_t byte;
        vHexToBytes(&byte, reinterpret_cast<const char *>(pair), 1);
        if (i < 2) rsp->status = static_cast<uint16_t>((rsp->status << 8) | byte);
        if (i < capacity) {
            rsp->data[i] = byte;
        } else {
            rsp->tooLong = true;
        }
    }
    uint8_t etx, sum;
    if (frameChar(&etx) != LINK_OK || etx != PP_ETX) return 0;
    check ^= etx;
    if (frameChar(&sum) != LINK_OK || sum != check) return 0;
    *frame = Frame::Good;
    return 0;
}

int16_t judge(const Response &rsp, uint16_t expected, int *respLen, uint8_t *resp) {
    if (rsp.code == PP_RSP_STATUS) {
        if (rsp.count != 2) return PP_E_UNEXPECTED;
        return iPinpadStatusResult(rsp.status);
    }
    if (rsp.code == 0 || rsp.code != expected || rsp.tooLong) return PP_E_UNEXPECTED;
    if (resp != nullptr && rsp.count > 0)
        std::memcpy(resp, rsp.data, static_cast<size_t>(rsp.count));
    if (respLen != nullptr) *respLen = rsp.count;
    return PP_OK;
}

// Waits for STX within the time-out, skipping other bytes.
int16_t waitStx(uint32_t timeoutMs, PPAbortCallback abort) {
    const uint32_t start = plat::tickMs();
    for (;;) {
        const uint32_t used = plat::tickMs() - start;
        const uint32_t left = used < timeoutMs ? timeoutMs - used : 0;
        uint8_t b;
        int16_t r = iPinpadWaitByte(left, &b, abort);
        if (r != 0) return r;
        if (b == PP_STX) return 0;
        if (left == 0) return PP_E_TIMEOUT;  // a flood of other bytes ends the wait too
    }
}

// Frames of the current exchange. They may carry secrets (a typed string
// with the entry flag set, a VERIFY command), so iPinpadCommand wipes them
// before it returns.
Response g_rsp;
uint8_t g_frame[kFrameMax];

int16_t receive(bool haveStx, uint32_t timeoutMs, uint16_t expected, int capacity, int *respLen,
                uint8_t *resp, PPAbortCallback abort) {
    Response &rsp = g_rsp;
    if (capacity > kResponseMax) capacity = kResponseMax;
    if (capacity < 0) capacity = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) {
            vLinkSleep(kNakPauseMs);
            iLinkPurge(g_linkHandle);
            if (iLinkWriteByte(g_linkHandle, PP_NAK) != LINK_OK) return PP_E_LINK;
            haveStx = false;
        }
        if (!haveStx) {
            int16_t r = waitStx(timeoutMs, abort);
            if (r != 0) return r;
        }
        Frame frame;
        int16_t r = readFrame(capacity, &rsp, &frame);
        if (r != 0) return r;
        if (frame == Frame::Good) {
            if (iLinkWriteByte(g_linkHandle, PP_ACK) != LINK_OK) return PP_E_LINK;
            return judge(rsp, expected, respLen, resp);
        }
    }
    return PP_E_NO_FRAME;
}

}  // namespace

int16_t iPinpadStatusResult(uint16_t status) {
    for (const StatusRow &row : kStatusTable) {
        if (row.value == status) return row.result;
    }
    return PP_E_STATUS;
}

int16_t iPinpadWaitByte(uint32_t timeoutMs, uint8_t *out, PPAbortCallback abort) {
    uint32_t remaining = timeoutMs;
    for (;;) {
        int16_t r = iLinkReadByte(g_linkHandle, kSliceMs, out);
        if (r == LINK_OK) return 0;
        if (r != LINK_E_TIMEOUT) return PP_E_LINK;
        if (abort != nullptr && abort() != 0) return PP_E_ABORTED;
        if (remaining <= kSliceMs) return PP_E_TIMEOUT;
        remaining -= kSliceMs;
    }
}

namespace {

int16_t exchange(uint16_t cmd, int dataLen, const uint8_t *data, uint32_t timeoutMs,
                 uint16_t expected, int capacity, int *respLen, uint8_t *resp,
                 PPAbortCallback abort) {
    if (cmd == 0) {
        vTraceFlush();
        return receive(false, timeoutMs, expected, capacity, respLen, resp, abort);
    }
    if (dataLen < 0 || dataLen > PP_FRAME_DATA_MAX || (dataLen > 0 && data == nullptr)) {
        return PP_E_INVALID_ARG;
    }
    uint8_t *frame = g_frame;
    const int frameLen = buildFrame(cmd, dataLen, data, frame);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        iLinkPurge(g_linkHandle);
        if (iLinkWrite(g_linkHandle, frame, static_cast<uint16_t>(frameLen)) != LINK_OK) {
            return PP_E_LINK;
        }
        vTraceFlush();  // the trace is written while the PIN-pad works
        uint8_t b;
        int16_t r = iPinpadWaitByte(timeoutMs, &b, abort);
        if (r == PP_E_TIMEOUT) {
            vLinkSleep(kSliceMs);
            continue;
        }
        if (r != 0) return r;
        if (b == PP_ACK) return expected == 0 ? PP_OK : PP_E_UNEXPECTED;
        if (b == PP_STX) return receive(true, timeoutMs, expected, capacity, respLen, resp, abort);
        discardInput();
    }
    return PP_E_NO_FRAME;
}

}  // namespace

int16_t iPinpadCommand(uint16_t cmd, int dataLen, const uint8_t *data, uint32_t timeoutMs,
                       uint16_t expected, int capacity, int *respLen, uint8_t *resp,
                       PPAbortCallback abort) {
    const int16_t r =
        exchange(cmd, dataLen, data, timeoutMs, expected, capacity, respLen, resp, abort);
    vSecureWipe(&g_rsp, sizeof g_rsp);
    vSecureWipe(g_frame, sizeof g_frame);
    return r;
}
