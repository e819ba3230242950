// The purse: recognition of a stand-alone purse card and of a purse
// application on an EMV card from hostile card and SAM answers, back-office
// parameters from a hostile driver, then the queries, the transaction log
// and a debit on the purse that was opened.
//
// Input: variant byte, query byte, then the records of pinpad_model.h and
// the driver's parameter records, in the order the library asks for them.
#include <cstdint>

#include "fake_line.h"
#include "pinpad_model.h"
#include "session.h"
#include "transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    fuzzsession::init("", true);
    fuzztx::installDriver();
    fuzzline::reset();
    fuzzpad::InputSource source(data + 2, size - 2);
    fuzzpad::attach(&source, {});
    // The purse type or any type (a purse application found by selection).
    const uint8_t variant = static_cast<uint8_t>((data[0] & ~0x03) | ((data[0] & 1) ? 3 : 0));
    const fuzztx::Acquisition a = fuzztx::acquire(variant);
    // The queries also run without an open purse: they must refuse.
    if (a.result == 0 || (data[1] & 0x80)) fuzztx::purseQueries(data[1]);
    fuzztx::finish(data, size);
    return 0;
}
