// The purse debit record a host hands PP_iVCDebit, and a holder with room
// for the debit record the library writes back.
#pragma once

#include <cstdint>
#include <cstring>

#include "padrix.h"

namespace testsupport {

// Room for the longest debit record (100 bytes) and a margin that must stay
// untouched.
constexpr size_t kDebitRecordRoom = 128;

// A record debiting `amount` on `date` ("YYYYMMDDhhmmss") at `terminal`,
// the library writing its debit record to `record`.
inline PPDebitRequest debitRequest(uint32_t amount, const char *date, uint8_t *record,
                                   int16_t terminal = 1234, int16_t timeout = 5) {
    PPDebitRequest r{};
    r.wSize = PP_DEBIT_REQUEST_SIZE;
    r.iTimeout = timeout;
    r.ulAmount = amount;
    r.wTerminal = terminal;
    r.pszDate = date;
    r.pbRecord = record;
    return r;
}

// The record and its debit record, filled with 'x' so that what the library
// writes, and how far, shows.
struct DebitRequest {
    uint8_t record[kDebitRecordRoom];
    PPDebitRequest req{};

    DebitRequest(uint32_t amount, const char *date) {
        std::memset(record, 'x', sizeof record);
        req = debitRequest(amount, date, record);
    }
    DebitRequest(const DebitRequest &) = delete;
    DebitRequest &operator=(const DebitRequest &) = delete;

    // The result fields hold a value the library must replace.
    DebitRequest &staleResults() {
        req.wSignature = 7;
        req.wCompletion = 7;
        return *this;
    }
    int16_t run() { return PP_iVCDebit(&req); }
};

}  // namespace testsupport
