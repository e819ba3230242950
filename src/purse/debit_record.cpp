#include "purse/debit_record.h"

#include "base/data.h"
#include "purse/debit.h"
#include "purse/params.h"

bool bDebitDateBcd(const PPDebitRequest *req, uint8_t *out7) {
    const char *d = req->pszDate;
    if (d == nullptr) return false;
    for (int i = 0; i < PURSE_DEBIT_DATE_DIGITS; ++i) {
        // A zero byte fails this test too, so a short text is not read past its end.
        if (d[i] < '0' || d[i] > '9') return false;
    }
    iTextToBcd(out7, d, DEBIT_DATE_BCD_BYTES, PURSE_DEBIT_DATE_DIGITS, 0x0F);
    return true;
}

void vPut24(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

void vPut32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    vPut24(p + 1, v);
}

uint32_t ulGet24(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

int iDebitRecordHead(uint8_t *rec, const PPDebitRequest *req, const uint8_t *date7, char kind) {
    vNumToBcd(rec, static_cast<uint16_t>(req->wTerminal), 3);
    rec[3] = static_cast<uint8_t>(kind);
    rec[4] = 'H';
    // date7: YY YY MM DD hh mm ss
    rec[5] = date7[3];
    // The century byte date7[0] is dropped and the date reversed: 20 24 03 15 is stored as 15 03
    // 24.
    rec[6] = date7[2];
    rec[7] = date7[1];
    rec[8] = date7[4];
    rec[9] = date7[5];
    rec[10] = date7[6];
    return 11;
}

void vDebitCurrencyBcd(uint8_t *out2) {
    iTextToBcd(out2, reinterpret_cast<const char *>(g_abPurseCurrencyParam) + PURSE_CURRENCY_OFFSET,
               2, PURSE_CURRENCY_DIGITS, 0x0B);
}

int iDebitHex(uint8_t *rec, const uint8_t *bytes, int n) {
    vBytesToHex(reinterpret_cast<char *>(rec), bytes, n);
    return 2 * n;
}
