// Whole PP_iGetCard chip transactions in which every card and SAM answer
// comes from the fuzz input: selection (directory records, nested
// directories, FCI), GET PROCESSING OPTIONS, records, SDA certificates and
// signed data (the CA keys of the test cards are configured, so recovery
// runs), the CVM list, VERIFY, GENERATE AC and the SAM's check; then the
// payment's completion with issuer data from the input (tag 91 and scripts
// of any shape) and the card's answers to it from the same records.
//
// Input: variant byte (bit 6: the card's presence from the records too),
// then the records of pinpad_model.h in the order the
// library asks for them. The last byte b also chooses the completion: the
// outcome 1 + b % 3 and the issuer data, the b bytes before it (fewer when
// the input is shorter).
#include <cstdint>
#include <cstring>

#include "fake_line.h"
#include "pinpad_model.h"
#include "session.h"
#include "transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    fuzzsession::init("", true);
    fuzztx::installDriver();
    fuzzline::reset();
    fuzzpad::InputSource source(data + 1, size - 1);
    // Bit 6 of the variant byte: the input decides at every presence query
    // whether the card is in the reader (a card left in when asked to go).
    fuzzpad::Plan plan;
    plan.presenceFromSource = (data[0] & 0x40) != 0;
    fuzzpad::attach(&source, plan);
    // Credit, debit or any application: the purse type is the purse target's.
    const uint8_t variant = static_cast<uint8_t>((data[0] & ~0x03) | (data[0] % 3));
    const fuzztx::Acquisition a = fuzztx::acquire(variant);
    if (size >= 2) {
        const uint8_t b = data[size - 1];
        const size_t issuerLen = b < size - 1 ? b : size - 1;
        const uint8_t *issuer = data + (size - 1 - issuerLen);
        uint8_t out[64];
        int16_t len = sizeof out;
        (void)PP_iEmvGetData(nullptr, 0, out, &len);
        const int16_t r = PP_iEmvComplete(static_cast<int16_t>(1 + b % 3), nullptr, issuer,
                                          static_cast<int16_t>(issuerLen));
        // Only a card that gave its ARQC can be completed.
        if (a.result != 0 || a.cardType != 3) {
            if (r != PP_E_NO_TRANSACTION && r != PP_E_INVALID_ARG) __builtin_trap();
        }
        len = sizeof out;
        const int16_t g = PP_iEmvGetData(nullptr, 0, out, &len);
        if (g == PP_E_TOO_LONG && len <= static_cast<int16_t>(sizeof out)) __builtin_trap();
    }
    fuzztx::finish(data, size);
    return 0;
}
