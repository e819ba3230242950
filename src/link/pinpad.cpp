// PIN-pad frame protocol: request frames of hexadecimal characters between
// STX and ETX with an XOR check byte, acknowledged by ACK or answered by a
// response frame; bad frames are asked for again with NAK.
//
// A request is written again only when the PIN-pad cannot have carried it
// out: it answered NAK, or nothing at all came within the time-out. Once an
// answer has begun to arrive (a STX, or bytes that hold the header of the
// expected answer after a damaged first byte), the answer is asked for
// again with NAK and the request is never repeated: a card command must not
// run twice. Every wait ends by the clock: the wait for an answer at its
// time-out, a frame within its own wire time at the line speed plus
// PP_FRAME_MARGIN_MS, and the caller's callback is called every 200 ms of
// real time whatever arrives.

#include "link/pinpad.h"

#include <cstring>

#include "base/busy.h"
#include "base/config.h"
#include "base/data.h"
#include "base/state.h"
#include "link/link.h"
#include "platform/platform.h"

namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kSliceMs = 200;     // one read, the callback's period, the pause after silence
constexpr uint32_t kByteMs = 200;      // the longest gap between two bytes of a frame
constexpr uint32_t kNakPauseMs = 500;  // before asking for a frame again
constexpr int kDiscardMax = 1024;      // bytes of noise drained after an attempt
constexpr int kHeaderChars = 8;
constexpr int kCodeChars = 4;
constexpr int kFrameOverhead = 1 + kHeaderChars + 2;  // STX, header, ETX, check byte
constexpr int kResponseMax = 300;  // data bytes of the largest answer the library takes
constexpr int kFrameMax = 1 + kHeaderChars + 2 * PP_FRAME_DATA_MAX + 2;
constexpr int kBitsPerByte = 10;
constexpr int32_t kDefaultSpeed = 19200;
constexpr int kSniffMax = 16;  // first bytes kept of an answer whose STX was damaged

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

// The caller's callback, called every kSliceMs of real time from the start
// of the exchange.
struct Callback {
    PPAbortCallback abort;
    uint32_t start;
    uint32_t nextMs;  // time of the next call, from start

    uint32_t untilDue() const {
        const uint32_t used = plat::tickMs() - start;
        return used >= nextMs ? 0 : nextMs - used;
    }
    // Calls the callback when it is due: PP_E_ABORTED when it asks to stop.
    int16_t poll() {
        if (untilDue() > 0) return 0;
        nextMs += kSliceMs;
        return iCallHost(abort) != 0 ? PP_E_ABORTED : 0;
    }
};

Callback callbackFrom(PPAbortCallback abort) {
    return Callback{abort, plat::tickMs(), kSliceMs};
}

// A point in time: `total` milliseconds after the tick `start` (a
// duration, so waits longer than half the tick's range stay right).
struct Deadline {
    uint32_t start;
    uint32_t total;

    // Milliseconds left, 0 once it has passed.
    uint32_t left() const {
        const uint32_t used = plat::tickMs() - start;
        return used >= total ? 0 : total - used;
    }
};

Deadline deadlineIn(uint32_t ms) {
    return Deadline{plat::tickMs(), ms};
}

uint32_t atMost(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Reads one byte before the tick `end` and within `gapMs`, with the
// callback polled on time. LINK_OK, LINK_E_TIMEOUT, PP_E_ABORTED or
// another link failure.
int16_t readBefore(const Deadline &end, uint32_t gapMs, Callback &cb, uint8_t *out) {
    const Deadline stopAt = end.left() < gapMs ? end : deadlineIn(gapMs);
    for (;;) {
        const int16_t stop = cb.poll();
        if (stop != 0) return stop;
        const uint32_t left = stopAt.left();
        if (left == 0) return LINK_E_TIMEOUT;
        const uint32_t wait = atMost(left, cb.untilDue());
        if (wait == 0) continue;
        const int16_t r = iLinkReadByte(g_linkHandle, wait, out);
        if (r != LINK_E_TIMEOUT) return r;
    }
}

// Sleeps `ms` with the callback polled on time.
int16_t pause(uint32_t ms, Callback &cb) {
    const Deadline end = deadlineIn(ms);
    for (;;) {
        const int16_t stop = cb.poll();
        if (stop != 0) return stop;
        const uint32_t left = end.left();
        if (left == 0) return 0;
        vLinkSleep(atMost(left, cb.untilDue()));
    }
}

Deadline frameDeadline(uint32_t startTick, int dataBytes) {
    const int32_t speed = g_settings.speed > 0 ? g_settings.speed : kDefaultSpeed;
    const uint64_t bits = static_cast<uint64_t>(kFrameOverhead + 2 * dataBytes) * kBitsPerByte;
    const uint32_t wireMs = static_cast<uint32_t>((bits * 1000 + speed - 1) / speed);
    return Deadline{startTick, wireMs + PP_FRAME_MARGIN_MS};
}

bool isHexChar(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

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

// What came after a request instead of ACK or STX, drained until the line
// is quiet (or a frame's longest wire time has passed).
struct Drained {
    int count;
    uint8_t first[kSniffMax];
};

int16_t drainInput(uint8_t firstByte, Callback &cb, Drained *d) {
    d->count = 1;
    d->first[0] = firstByte;
    const Deadline end = frameDeadline(plat::tickMs(), kResponseMax);
    for (int i = 1; i < kDiscardMax; ++i) {
        uint8_t b;
        const int16_t r = readBefore(end, kByteMs, cb, &b);
        if (r == PP_E_ABORTED) return r;
        if (r != LINK_OK) return 0;
        if (d->count < kSniffMax) d->first[d->count] = b;
        ++d->count;
    }
    return 0;
}

// Whether the drained bytes are the expected answer (or a status report)
// with a damaged or lost STX: its response code's characters near the start.
bool answerBegan(const Drained &d, uint16_t expected) {
    if (expected == 0) return false;  // an ACK: nothing to ask for again
    const int kept = d.count < kSniffMax ? d.count : kSniffMax;
    char codes[2][kCodeChars + 1];
    vNumToDigits(expected, 16, kCodeChars, codes[0]);
    vNumToDigits(PP_RSP_STATUS, 16, kCodeChars, codes[1]);
    for (const char *code : codes) {
        for (int i = 0; i + kCodeChars <= kept && i <= 2; ++i) {
            if (std::memcmp(d.first + i, code, kCodeChars) == 0) return true;
        }
    }
    return false;
}

// Reads one character of a frame before `end`: LINK_OK, LINK_E_TIMEOUT,
// PP_E_ABORTED or another link failure.
int16_t frameChar(const Deadline &end, Callback &cb, uint8_t *c) {
    return readBefore(end, kByteMs, cb, c);
}

// Reads the header after a STX seen at `startTick`. False for a bad
// attempt; `*r` a failure that ends the exchange.
bool readHeader(uint32_t startTick, Callback &cb, Response *rsp, uint8_t *check, int16_t *r) {
    uint8_t header[kHeaderChars];
    const Deadline end = frameDeadline(startTick, 0);
    for (uint8_t &h : header) {
        const int16_t got = frameChar(end, cb, &h);
        if (got == LINK_E_TIMEOUT) return false;
        if (got == PP_E_ABORTED) *r = got;
        if (got != LINK_OK) {
            if (*r == 0) *r = PP_E_LINK;
            return false;
        }
        if (!isHexChar(h)) return false;
        *check ^= h;
    }
    const char *hdr = reinterpret_cast<const char *>(header);
    rsp->code = static_cast<uint16_t>(ulHexToNum(hdr, kCodeChars));
    rsp->count = static_cast<int>(ulHexToNum(hdr + kCodeChars, kCodeChars));
    rsp->tooLong = false;
    rsp->status = 0;
    // More than any answer holds: the attempt fails at once.
    return rsp->count <= kResponseMax;
}

// Reads the rest of a response frame after its STX. Returns 0 with `frame`
// set, or a failure that ends the exchange (-11 outside the ETX and
// check-byte reads, -9999).
int16_t readFrame(int capacity, Callback &cb, Response *rsp, Frame *frame) {
    *frame = Frame::Bad;
    const uint32_t startTick = plat::tickMs();
    uint8_t check = 0;
    int16_t r = 0;
    if (!readHeader(startTick, cb, rsp, &check, &r)) return r;
    const Deadline end = frameDeadline(startTick, rsp->count);
    for (int i = 0; i < rsp->count; ++i) {
        uint8_t pair[2];
        for (uint8_t &c : pair) {
            r = frameChar(end, cb, &c);
            if (r == LINK_E_TIMEOUT) return 0;
            if (r == PP_E_ABORTED) return r;
            if (r != LINK_OK) return PP_E_LINK;
            if (!isHexChar(c)) return 0;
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
    r = frameChar(end, cb, &etx);
    if (r == PP_E_ABORTED) return r;
    if (r != LINK_OK || etx != PP_ETX) return 0;
    check ^= etx;
    r = frameChar(end, cb, &sum);
    if (r == PP_E_ABORTED) return r;
    if (r != LINK_OK || sum != check) return 0;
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

// The wait for the first byte of an answer: `timeoutMs` rounded up to whole
// slices of real time, at least one.
Deadline waitEnd(uint32_t timeoutMs) {
    const uint32_t slices = timeoutMs == 0 ? 1 : (timeoutMs - 1) / kSliceMs + 1;
    return deadlineIn(slices * kSliceMs);
}

// One byte before `end`: 0, -3, -11 or -9999. The callback is polled once
// more when the wait runs out, as at every slice.
int16_t waitByte(const Deadline &end, Callback &cb, uint8_t *out) {
    for (;;) {
        const int16_t r = readBefore(end, kSliceMs, cb, out);
        if (r == LINK_OK) return 0;
        if (r == PP_E_ABORTED) return r;
        if (r != LINK_E_TIMEOUT) return PP_E_LINK;
        if (end.left() == 0) break;
    }
    const int16_t stop = cb.poll();
    return stop != 0 ? stop : PP_E_TIMEOUT;
}

// Waits for STX within the time-out, skipping other bytes.
int16_t waitStx(uint32_t timeoutMs, Callback &cb) {
    const Deadline end = waitEnd(timeoutMs);
    for (;;) {
        uint8_t b;
        const int16_t r = waitByte(end, cb, &b);
        if (r != 0) return r;
        if (b == PP_STX) return 0;
    }
}

// Frames of the current exchange. They may carry secrets (a typed string
// with the entry flag set, a VERIFY command), so iPinpadCommand wipes them
// before it returns.
Response g_rsp;
uint8_t g_frame[kFrameMax];

// `haveStx`: the first attempt starts with the STX already read; `nakFirst`:
// a damaged answer came, so even the first attempt asks for it again.
int16_t receive(bool haveStx, bool nakFirst, uint32_t timeoutMs, uint16_t expected, int capacity,
                int *respLen, uint8_t *resp, Callback &cb) {
    Response &rsp = g_rsp;
    if (capacity > kResponseMax) capacity = kResponseMax;
    if (capacity < 0) capacity = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1 || nakFirst) {
            const int16_t stop = pause(kNakPauseMs, cb);
            if (stop != 0) return stop;
            iLinkPurge(g_linkHandle);
            if (iLinkWriteByte(g_linkHandle, PP_NAK) != LINK_OK) return PP_E_LINK;
            haveStx = false;
        }
        if (!haveStx) {
            const int16_t r = waitStx(timeoutMs, cb);
            if (r != 0) return r;
        }
        Frame frame;
        const int16_t r = readFrame(capacity, cb, &rsp, &frame);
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
    Callback cb = callbackFrom(abort);
    return waitByte(waitEnd(timeoutMs), cb, out);
}

namespace {

int16_t exchange(uint16_t cmd, int dataLen, const uint8_t *data, uint32_t timeoutMs,
                 uint16_t expected, int capacity, int *respLen, uint8_t *resp,
                 PPAbortCallback abort) {
    Callback cb = callbackFrom(abort);
    if (cmd == 0) return receive(false, false, timeoutMs, expected, capacity, respLen, resp, cb);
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
        uint8_t b;
        int16_t r = waitByte(waitEnd(timeoutMs), cb, &b);
        if (r == PP_E_TIMEOUT) {
            // Nothing came: the request may be written again.
            r = pause(kSliceMs, cb);
            if (r != 0) return r;
            continue;
        }
        if (r != 0) return r;
        if (b == PP_ACK) return expected == 0 ? PP_OK : PP_E_UNEXPECTED;
        if (b == PP_STX) {
            return receive(true, false, timeoutMs, expected, capacity, respLen, resp, cb);
        }
        Drained d;
        r = drainInput(b, cb, &d);
        if (r != 0) return r;
        if (answerBegan(d, expected)) {
            return receive(false, true, timeoutMs, expected, capacity, respLen, resp, cb);
        }
        // A NAK or noise: the PIN-pad did not take the request.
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
