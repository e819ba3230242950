// The PIN-pad's answers to the device functions, taken from the fuzz input:
// stripe data (PP_iMagCardWait, PP_iMagCardRead), typed strings
// (PP_iGetString), PIN blocks (PP_iGetPIN), menu choices (iMenuSelect), key
// codes (PP_iWaitKey), answers to reset (PP_iSCPower, PP_iSCGetCapabilities)
// and response APDUs (PP_iSCTransmit).
//
// Input: operation byte, argument byte, callback byte, then the records of
// pinpad_model.h.
#include <cstdint>
#include <cstring>

#include "checks.h"
#include "device/device.h"
#include "fake_line.h"
#include "base/state.h"
#include "padrix.h"
#include "pinpad_model.h"
#include "session.h"

namespace {

using fuzzcheck::Guarded;
using fuzzcheck::require;

// Polls still to be answered with "go on" before stopAfter asks to stop; negative means it never
// asks.
int g_callsLeft = -1;

int16_t PP_API stopAfter() {
    if (g_callsLeft < 0) return 0;
    // From 2 the answers are 0, 0, 1; the counter is then -1 and later polls get 0, so one run
    // asks to stop only once.
    return g_callsLeft-- == 0 ? 1 : 0;
}

void stripe(uint8_t arg) {
    const int16_t r = PP_iMagCardWait(static_cast<int16_t>(arg % 3), stopAfter);
    require(
        fuzzcheck::among(r, {PP_OK, PP_E_TIMEOUT, PP_E_CANCELLED, PP_E_UNEXPECTED, PP_E_NO_FRAME,
                             PP_E_STATUS, PP_E_DEVICE, PP_E_DEVICE_426, PP_E_INVALID_ARG, PP_E_SLOT,
                             PP_E_SLOT_328, PP_E_SLOT_329, PP_E_ATR, PP_E_LINK}),
        "PP_iMagCardWait result", r);
    static const int16_t kSizes[] = {1, 2, 20, 41, 81, 130, 300};
    // The tracks are read whatever the wait returned, so a failed or cancelled wait must also
    // leave them readable as text.
    for (int16_t track = 0; track <= 4; ++track) {
        // Each track gets the next size in the table, wrapping round: arg 5 gives 130, 300, 1, 2
        // and 20. Size 1 has room for the closing zero only.
        const int16_t size = kSizes[(arg + track) % 7];
        Guarded out(static_cast<size_t>(size));
        const int16_t t = PP_iMagCardRead(track, size, out.text());
        require(fuzzcheck::among(t, {PP_OK, PP_E_INVALID_ARG, PP_E_NO_STRIPE}), "read result", t);
        out.checkText("track output");
    }
}

void typedString(uint8_t arg) {
    const int16_t maxLen = static_cast<int16_t>(arg % 40);
    // One byte more than the longest string asked for, to hold the closing zero; maxLen itself may
    // be 0.
    Guarded out(static_cast<size_t>(maxLen) + 1);
    const int16_t r = PP_iGetString("Digite:", maxLen, static_cast<int16_t>(arg % 5),
                                    (arg & 0x80) ? 1 : 0, stopAfter, out.text());
    // PP_E_ABORTED is among the codes allowed for iPinpadCommand, but it must not reach the caller
    // of this function. The PIN, menu, key and power checks below keep the same rule.
    require(fuzzcheck::among(r, fuzzcheck::kFrameCodes) && r != PP_E_ABORTED, "string result", r);
    const size_t n = out.checkText("typed string");
    require(n <= static_cast<size_t>(maxLen), "string longer than asked", static_cast<long>(n));
    // A failure must leave an empty string, not the part typed so far.
    if (r != PP_OK) require(n == 0, "string on failure");
}

void pinEntry(uint8_t arg) {
    static const uint8_t kKeyData[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Guarded block(16, 0x5A);
    PPPinRequest req{};
    req.wVersion = PP_PIN_REQUEST_VERSION;
    req.iTimeout = static_cast<int16_t>(arg % 5);
    req.pszPrompt = "SENHA:";
    req.pfnAbort = stopAfter;
    // An odd arg gives a PAN of 16 digits, an even one 23 digits, longer than the 19 a card number
    // may have.
    req.pszPan = (arg & 1) ? "6034000000000001" : "12345678901234567890123";
    req.wKeyIndex = arg;
    req.pbKeyData = kKeyData;
    req.pbPinBlock = block.data();
    const int16_t r = PP_iGetPIN(&req);
    require(fuzzcheck::among(r, fuzzcheck::kFrameCodes) && r != PP_E_ABORTED, "PIN result", r);
    block.check("PIN block");
}

void menu(uint8_t arg) {
    // 0 to 17, always fewer than the 20 records filled below; 0 goes with a null pointer.
    const int16_t count = static_cast<int16_t>(arg % 18);
    MenuRecord records[20];
    for (int i = 0; i < 20; ++i) {
        std::memset(records[i].label, 'A' + i, MENU_LABEL_SIZE - 1);
        // Gives the labels different lengths, the first one being empty. The last byte is set
        // apart because memset leaves it unwritten.
        records[i].label[(i * 5) % MENU_LABEL_SIZE] = '\0';
        records[i].label[MENU_LABEL_SIZE - 1] = '\0';
        // The number identifies the record, so the check on result can tell a choice within count
        // from one beyond it.
        records[i].result = static_cast<uint8_t>(100 + i);
        // Every fifth record is not offered, and arg shifts which ones: with arg 0 they are 0, 5,
        // 10 and 15. The others get priorities 0 to 3, with many ties.
        records[i].priority =
            static_cast<uint16_t>((i * 7 + arg) % 5 == 0 ? MENU_NOT_OFFERED : i % 4);
    }
    uint8_t result = 0;
    const int16_t r = iMenuSelect(count > 0 ? records : nullptr, count,
                                  static_cast<int16_t>(arg % 4), stopAfter, &result);
    require(fuzzcheck::among(r, fuzzcheck::kFrameCodes) && r != PP_E_ABORTED, "menu result", r);
    if (r == PP_OK) require(result >= 100 && result < 100 + count, "menu choice", result);
}

void keys(uint8_t arg) {
    for (int i = 0; i < 4; ++i) {
        const int16_t r = PP_iWaitKey(static_cast<int16_t>(arg % 3), stopAfter);
        // Zero and above is a key, as a plain number up to 9 or as a character; a negative result
        // is an error code.
        if (r >= 0) {
            require(r <= 9 || r == 8 || r == '#' || r == '*' || (r >= '0' && r <= '9'), "key", r);
        } else {
            require(fuzzcheck::among(r, fuzzcheck::kFrameCodes) && r != PP_E_ABORTED, "key result",
                    r);
        }
    }
}

void smartCard(uint8_t arg) {
    const int16_t slot = arg & 1;
    int16_t r = PP_iSCPower(slot, 1);
    // A failed power-up does not end the run: the calls below must keep their output rules without
    // a working card too.
    require(fuzzcheck::among(r, fuzzcheck::kFrameCodes) && r != PP_E_ABORTED, "power result", r);
    for (int16_t tag : {0x0300, 0x0302, 0x0304, 0x0301}) {
        Guarded out(32);
        // Starting from -1 obliges the call to set a length for each tag, even when it returns an
        // error.
        int16_t len = -1;
        r = PP_iSCGetCapabilities(slot, tag, &len, out.data());
        out.check("capability output");
        require(len >= 0 && len <= 32, "capability length", len);
    }
    // A SELECT by name: four header bytes, the length 7, then the seven bytes of the AID, with no
    // expected length at the end.
    static const uint8_t kSelect[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0,
                                      0,    0,    0,    0x03, 0x10, 0x10};
    for (int i = 0; i < 3; ++i) {
        // The largest short response: 256 data bytes and two status bytes.
        Guarded rsp(258);
        int16_t len = -1;
        r = PP_iSCTransmit(slot, sizeof kSelect, kSelect, &len, rsp.data());
        rsp.check("response APDU");
        require(len >= 0 && len <= 258, "response length", len);
        if (r != PP_OK) require(len == 0, "length on failure", len);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    fuzzsession::init("", true);
    fuzzline::reset();
    fuzzpad::InputSource source(data + 3, size - 3);
    fuzzpad::Plan plan;
    plan.stripeFromSource = true;
    plan.keysFromSource = true;
    // Attached before PP_iOpen, so that the model is there to answer what opening sends.
    fuzzpad::attach(&source, plan);
    g_callsLeft = -1;
    require(PP_iOpen() == PP_OK, "open");
    // Below 0xC0 the callback never stops anything; from there the low six bits count the polls,
    // so 0xC2 stops at the third.
    g_callsLeft = data[2] < 0xC0 ? -1 : data[2] & 0x3F;
    const uint8_t arg = data[1];
    switch (data[0] % 6) {
        case 0:
            stripe(arg);
            break;
        case 1:
            typedString(arg);
            break;
        case 2:
            pinEntry(arg);
            break;
        case 3:
            menu(arg);
            break;
        case 4:
            keys(arg);
            break;
        default:
            smartCard(arg);
            break;
    }
    require(!fuzzline::budgetSpent(), "the run waited for ever");
    PP_iClose();
    // Counted after PP_iClose, so requests sent while closing are included.
    require(fuzzpad::badRequests() == 0, "malformed request frame", fuzzpad::badRequests());
    fuzzcheck::checkTraceHasNo(fuzzline::trace(), fuzzpad::typedPins(), data, size);
    // The model was given the address of source, a local object, so it must be detached before
    // this function returns.
    fuzzpad::detach();
    return 0;
}
