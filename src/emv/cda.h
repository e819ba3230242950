// Combined dynamic data authentication and application cryptogram (CDA):
// the ICC public key is recovered before the first GENERATE AC, the card
// is asked to sign its answer, and the signature is checked over the
// unpredictable number and the hash of the transaction data. A failure
// sets TVR byte 1 bit 0x04 and the transaction is declined.
#pragma once

#include <cstdint>

#include "emv/oda.h"

// GENERATE AC P1 bit: CDA signature requested.
constexpr uint8_t CDA_P1_SIGNATURE = 0x10;
constexpr int CDA_ANSWER_MAX = 256;  // GENERATE AC answer data

// The fields of a GENERATE AC answer with its signature checked.
struct CdaFields {
    uint8_t cid = 0;
    const uint8_t *atc = nullptr;  // 2 bytes, in the answer
    const uint8_t *iad = nullptr;  // in the answer, or null
    int iadLen = 0;
    const uint8_t *ac = nullptr;      // 8 bytes, in the recovered block
    const uint8_t *number = nullptr;  // the ICC dynamic number, in the recovered block
    int numberLen = 0;
};

// The transaction data that the card's hash covers: the PDOL data, the
// CDOL1 data and, for the second GENERATE AC, the CDOL2 data (else null).
struct CdaTransactionData {
    const uint8_t *pdol = nullptr;
    int pdolLen = 0;
    const uint8_t *cdol1 = nullptr;
    int cdol1Len = 0;
    const uint8_t *cdol2 = nullptr;
    int cdol2Len = 0;
};

constexpr int CDA_CDOL_DATA_MAX = 128;  // the first GENERATE AC's data kept for the second

// Forgets the key of an earlier transaction.
void vCdaReset();

// The offline authentication step when CDA is chosen: TSI byte 1 bit 0x80
// set, the issuer and ICC keys recovered. A failure sets TVR byte 1 bit
// 0x04 and the first GENERATE AC then asks for an AAC without CDA. 0, or
// PP_E_DATA_OBJECT for malformed card data (as SDA).
int16_t iCdaPrepare(const uint8_t *aid, uint8_t aidLen, const char *date);

// CDA was chosen and its key recovered: GENERATE AC goes through
// iCdaGenerateAC.
bool bCdaReady();
// CDA was chosen and its key could not be recovered.
bool bCdaKeyFailed();

// Checks the value `tpl` of a GENERATE AC answer's template 77 carrying
// 9F4B with the ICC key and the unpredictable number `un` (4 bytes): null
// with its fields, or the trace line of the failure. `rec` holds
// RSA_MAX_BYTES.
const char *pszCdaCheckAnswer(const OdaKey &icc, const uint8_t *tpl, int tplLen, const uint8_t *un,
                              const CdaTransactionData &data, uint8_t *rec, CdaFields *out);

// GENERATE AC with `p1` (an ARQC or TC request gains the CDA bit) and the
// CDOL data `cdolData` built from `cdol`: the answer as iIccGenerateAC gives
// it, the AC taken from the checked signature (and kept as 9F26, the
// dynamic number as 9F4C). `cdol2Data` is null for the first GENERATE AC.
// A signature that fails: TVR byte 1 bit 0x04 and PP_E_DECLINED. An AAC
// without signature is an AAC.
int16_t iCdaGenerateAC(uint8_t p1, const uint8_t *cdol, int16_t cdolLen, const uint8_t *cdolData,
                       int16_t cdolDataLen, const uint8_t *cdol1Data, int16_t cdol1DataLen,
                       int16_t capacity, int16_t *outLen, uint8_t *out);

// The second GENERATE AC with CDA, over the CDOL2 data `cdol2Data` built
// from `cdol2`: its signature's hash covers the PDOL data, the first
// GENERATE AC's CDOL1 data (kept by it) and the CDOL2 data. Results as
// iCdaGenerateAC.
int16_t iCdaSecondGenerateAC(uint8_t p1, const uint8_t *cdol2, int16_t cdol2Len,
                             const uint8_t *cdol2Data, int16_t cdol2DataLen, int16_t capacity,
                             int16_t *outLen, uint8_t *out);
