// Whole PP_iGetCard chip transactions in which every card and SAM answer
// comes from the fuzz input: selection (directory records, nested
// directories, FCI), GET PROCESSING OPTIONS, records, SDA certificates and
// signed data (the CA keys of the test cards are configured, so recovery
// runs), the CVM list, VERIFY, GENERATE AC and the SAM's check.
//
// Input: variant byte, then the records of pinpad_model.h in the order the
// library asks for them.
#include <cstdint>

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
    fuzzpad::attach(&source, {});
    // Credit, debit or any application: the purse type is the purse target's.
    const uint8_t variant = static_cast<uint8_t>((data[0] & ~0x03) | (data[0] % 3));
    fuzztx::acquire(variant);
    fuzztx::finish(data, size);
    return 0;
}
