// Dynamic data authentication (DDA): the ICC public key recovered through
// the issuer key, INTERNAL AUTHENTICATE with the DDOL data, and the card's
// signature over them checked with the ICC key. The verdict goes into the
// TVR (byte 1 bit 0x08 on failure) and TSI like SDA's.
#pragma once

#include <cstdint>

#include "emv/oda.h"

constexpr int DDA_DDOL_DATA_MAX = 64;  // the data of the card's or the default DDOL
constexpr int DDA_ANSWER_MAX = 256;    // INTERNAL AUTHENTICATE answer data

// Checks an INTERNAL AUTHENTICATE answer (template 80, or 77 with 9F4B) with
// the ICC key and the DDOL data sent: null with the ICC dynamic number, or
// the trace line of the failure. `rec` holds RSA_MAX_BYTES.
const char *pszDdaCheckAnswer(const OdaKey &icc, const uint8_t *answer, int answerLen,
                              const uint8_t *ddolData, int ddolDataLen, uint8_t *rec,
                              const uint8_t **number, int *numberLen);

// Runs DDA for the application `aid` with the data read into the store:
// 0, PP_E_DATA_OBJECT for malformed card data (as SDA), or link failures.
int16_t iEmvOfflineDda(const uint8_t *aid, uint8_t aidLen, const char *date);
