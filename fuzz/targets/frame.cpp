// The response side of the frame protocol: bytes from the PIN-pad, taken
// from the fuzz input, into iPinpadCommand, for a request answered by ACK,
// a request answered by a response frame and a receive-only call.
//
// Input: mode byte, capacity byte, callback byte, then the line's bytes.
#include <cstdint>
#include <cstring>

#include "checks.h"
#include "fake_line.h"
#include "base/state.h"
#include "link/pinpad.h"
#include "padrix.h"
#include "pinpad_model.h"
#include "session.h"

namespace {

int g_callsLeft = 0;  // callback polls before it asks to stop; < 0: never

int16_t PP_API stopAfter() {
    if (g_callsLeft < 0) return 0;
    return g_callsLeft-- == 0 ? 1 : 0;
}

void openOnce() {
    if (g_bOpen) return;
    fuzzsession::init("", true);
    fuzzline::reset();
    fuzzpad::attach(nullptr, {});
    fuzzcheck::require(PP_iOpen() == PP_OK, "open on the fuzz line");
    fuzzpad::detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    openOnce();
    const uint8_t mode = data[0];
    const int capacity = (data[1] * 3) / 2 % 301;  // 0..300
    g_callsLeft = data[2] < 0x80 ? -1 : data[2] & 0x7F;
    fuzzline::reset();
    fuzzline::setPurgeKeeps(true);
    fuzzline::deliver(data + 3, size - 3);

    static const uint16_t kCodes[] = {0x0006, 0x0033, 0x0045, 0x0054,
                                      0x0065, 0x1002, 0x1104, 0x1006};
    const uint16_t expected = (mode & 0x03) == 0 ? 0 : kCodes[(mode >> 2) % 8];
    const bool receiveOnly = (mode & 0x03) == 3;
    const uint32_t timeoutMs = receiveOnly ? 200u * ((mode >> 5) + 1) : 1500;
    const PPAbortCallback abort = g_callsLeft >= 0 ? stopAfter : nullptr;
    static const uint8_t kRequest[] = {0x00, 0x02};

    fuzzcheck::Guarded resp(static_cast<size_t>(capacity));
    int len = -77;
    const int16_t r = receiveOnly ? iPinpadCommand(0, 0, nullptr, timeoutMs, expected, capacity,
                                                   &len, resp.data(), abort)
                                  : iPinpadCommand(0x1005, sizeof kRequest, kRequest, timeoutMs,
                                                   expected, capacity, &len, resp.data(), abort);

    fuzzcheck::require(fuzzcheck::among(r, fuzzcheck::kFrameCodes), "frame result", r);
    resp.check("response buffer overrun");
    if (r == PP_OK && expected != 0) {
        fuzzcheck::require(len >= 0 && len <= capacity, "response length", len);
    } else {
        fuzzcheck::require(len == -77, "length set on failure or ACK", len);
    }
    if (expected == 0 && !receiveOnly) {
        fuzzcheck::require(r != PP_OK || len == -77, "ACK gives no data");
    }
    if (r == PP_E_ABORTED) fuzzcheck::require(abort != nullptr, "aborted without a callback");
    return 0;
}
