// Pieces that both debits use to read the request and fill the host's debit
// record. Internal to the purse debit.
#pragma once

#include <cstdint>

#include "padrix.h"

constexpr int DEBIT_DATE_BCD_BYTES = 7;  // YYYY MM DD hh mm ss as BCD

// The request's date and time as 7 BCD bytes: false unless it starts with
// fourteen digits.
bool bDebitDateBcd(const PPDebitRequest *req, uint8_t *out7);

// Big-endian numbers of 3 and 4 bytes.
void vPut24(uint8_t *p, uint32_t v);
void vPut32(uint8_t *p, uint32_t v);
uint32_t ulGet24(const uint8_t *p);

// The head of both records: the terminal number (6 BCD digits), the kind
// letter and "H", day, month, year, hour, minute, second (BCD). Returns the
// offset after it (11).
int iDebitRecordHead(uint8_t *rec, const PPDebitRequest *req, const uint8_t *date7, char kind);

// The terminal's currency number (parameter 79) as 2 BCD bytes, filler B.
void vDebitCurrencyBcd(uint8_t *out2);

// `n` bytes as upper-case hexadecimal text at `rec`; returns 2 n.
int iDebitHex(uint8_t *rec, const uint8_t *bytes, int n);
