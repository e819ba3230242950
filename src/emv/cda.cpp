// CDA: the ICC key before the first GENERATE AC, the signed answer checked
// after it.
//
// The ICC dynamic data of a CDA signature: the length of the ICC dynamic
// number and the number, the cryptogram information data, the application
// cryptogram (8 bytes) and the transaction data hash code (20 bytes).
#include "emv/cda.h"

#include <cstring>

#include "base/data.h"
#include "base/trace.h"
#include "card/card.h"
#include "crypto/sha1.h"
#include "emv/read.h"
#include "padrix.h"

namespace {

constexpr uint16_t TAG_FORMAT1 = 0x80;
constexpr uint16_t TAG_FORMAT2 = 0x77;
constexpr uint16_t TAG_CID = 0x9F27;
constexpr uint16_t TAG_ATC = 0x9F36;
constexpr uint16_t TAG_AC = 0x9F26;
constexpr uint16_t TAG_IAD = 0x9F10;
constexpr uint16_t TAG_SDAD = 0x9F4B;
constexpr uint16_t TAG_UNPREDICTABLE = 0x9F37;
constexpr uint16_t TAG_DYNAMIC_NUMBER = 0x9F4C;

constexpr int CID_SIZE = 1;
constexpr int ATC_SIZE = 2;
constexpr int AC_SIZE = 8;
constexpr uint8_t CID_TYPE_MASK = 0xC0;
constexpr uint8_t CID_AAC = 0x00;
constexpr uint8_t P1_TYPE_MASK = 0xC0;
constexpr uint8_t P1_AAC = 0x00;

enum CdaState : uint8_t { CDA_NOT_CHOSEN, CDA_READY, CDA_KEY_FAILED };

CdaState g_eCdaState = CDA_NOT_CHOSEN;
OdaKey g_cdaKey;
// The first GENERATE AC's CDOL1 data, which the second's hash covers too.
uint8_t g_abCdaCdol1[CDA_CDOL_DATA_MAX];
int16_t g_iCdaCdol1Len = 0;

void vCdaFailed() {
    if (g_pbTvr != nullptr) g_pbTvr[0] |= ODA_TVR1_CDA_FAILED;
}

// The end of the BER-TLV object at `pos`, its tag in *tag; -1 when it does
// not fit the data.
int iObjectEnd(const uint8_t *d, int len, int pos, uint16_t *tag) {
    if (pos >= len) return -1;
    uint16_t t = d[pos++];
    if ((t & 0x1F) == 0x1F) {
        if (pos >= len) return -1;
        t = static_cast<uint16_t>(t << 8 | d[pos++]);
    }
    if (pos >= len) return -1;
    const uint8_t lb = d[pos++];
    long value = lb;
    if (lb >= 0x80) {
        const int n = lb & 0x7F;
        if (n > 2) return -1;
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (pos >= len) return -1;
            value = value * 256 + d[pos++];
        }
    }
    if (value > len - pos) return -1;
    *tag = t;
    return pos + static_cast<int>(value);
}

// The transaction data hash code: SHA-1 over the PDOL data, the CDOL data
// and the answer's data objects other than 9F4B, as received. False when
// the template cannot be walked.
bool bTransactionHash(const uint8_t *tpl, int tplLen, const CdaTransactionData &data,
                      uint8_t *digest) {
    Sha1Context sha;
    vSha1Init(&sha);
    vSha1Update(&sha, data.pdol, data.pdolLen);
    vSha1Update(&sha, data.cdol1, data.cdol1Len);
    if (data.cdol2 != nullptr) vSha1Update(&sha, data.cdol2, data.cdol2Len);
    int pos = 0;
    while (pos < tplLen) {
        uint16_t tag = 0;
        const int end = iObjectEnd(tpl, tplLen, pos, &tag);
        if (end < 0) return false;
        if (tag != TAG_SDAD) vSha1Update(&sha, tpl + pos, end - pos);
        pos = end;
    }
    vSha1Final(digest, &sha);
    return true;
}

// A data object of the answer of exactly `size` bytes (any size when
// `size` is 0): its value, or null.
const uint8_t *pbAnswerObject(const uint8_t *tpl, int tplLen, uint16_t tag, int size, int *len) {
    int16_t l = 0;
    const uint8_t *v = nullptr;
    if (!iTlvFind(tag, 0, tplLen, tpl, &l, &v)) return nullptr;
    if (size != 0 && l != size) return nullptr;
    if (len != nullptr) *len = l;
    return v;
}

// The CDA fields of the ICC dynamic data: the number, the CID equal to the
// answer's, the AC and the transaction data hash code.
const char *pszCheckDynamicData(const OdaDynamicData &d, const uint8_t *hash, CdaFields *out) {
    if (const char *line = pszOdaDynamicNumber(d, &out->number, &out->numberLen)) return line;
    const int cidAt = 1 + out->numberLen;
    if (d.len < cidAt + CID_SIZE + AC_SIZE + SHA1_DIGEST_SIZE) {
        return "*** Tam. ICC Dynamic Data invalido";
    }
    if (d.data[cidAt] != out->cid) return "*** CID do SDAD nao bate";
    out->ac = d.data + cidAt + CID_SIZE;
    if (std::memcmp(d.data + cidAt + CID_SIZE + AC_SIZE, hash, SHA1_DIGEST_SIZE) != 0) {
        return "*** Transaction Data Hash invalido";
    }
    return nullptr;
}

}  // namespace

void vCdaReset() {
    g_eCdaState = CDA_NOT_CHOSEN;
    g_iCdaCdol1Len = 0;
    g_cdaKey = OdaKey{};
}

bool bCdaReady() {
    return g_eCdaState == CDA_READY;
}

bool bCdaKeyFailed() {
    return g_eCdaState == CDA_KEY_FAILED;
}

int16_t iCdaPrepare(const uint8_t *aid, uint8_t aidLen, const char *date) {
    vCdaReset();
    if (g_pbTsi != nullptr) g_pbTsi[0] |= ODA_TSI1_PERFORMED;
    g_eCdaState = CDA_KEY_FAILED;
    OdaKey issuer;
    int16_t r = iOdaIssuerKey(aid, aidLen, date, g_pbTvr, &issuer);
    if (r == ODA_GO_ON) r = iOdaIccKey(issuer, date, g_pbTvr, &g_cdaKey);
    if (r != ODA_GO_ON) {
        vCdaFailed();
        return r;
    }
    g_eCdaState = CDA_READY;
    return PP_OK;
}

const char *pszCdaCheckAnswer(const OdaKey &icc, const uint8_t *tpl, int tplLen, const uint8_t *un,
                              const CdaTransactionData &data, uint8_t *rec, CdaFields *out) {
    *out = CdaFields{};
    const uint8_t *cid = pbAnswerObject(tpl, tplLen, TAG_CID, CID_SIZE, nullptr);
    out->atc = pbAnswerObject(tpl, tplLen, TAG_ATC, ATC_SIZE, nullptr);
    int sdadLen = 0;
    const uint8_t *sdad = pbAnswerObject(tpl, tplLen, TAG_SDAD, 0, &sdadLen);
    if (cid == nullptr || out->atc == nullptr || sdad == nullptr)
        return "*** Resposta CDA invalida";
    out->cid = cid[0];
    out->iad = pbAnswerObject(tpl, tplLen, TAG_IAD, 0, &out->iadLen);

    uint8_t hash[SHA1_DIGEST_SIZE];
    if (!bTransactionHash(tpl, tplLen, data, hash)) return "*** Resposta CDA invalida";
    OdaDynamicData dynamic;
    if (const char *line = pszOdaOpenDynamicSignature(icc, sdad, sdadLen, un,
                                                      ODA_UNPREDICTABLE_SIZE, rec, &dynamic)) {
        return line;
    }
    return pszCheckDynamicData(dynamic, hash, out);
}

namespace {

// The answer as iIccGenerateAC hands it over: CID, ATC, AC, IAD.
int16_t iFlatten(uint8_t cid, const uint8_t *atc, const uint8_t *ac, const uint8_t *iad, int iadLen,
                 int16_t capacity, int16_t *outLen, uint8_t *out) {
    const int total = CID_SIZE + ATC_SIZE + AC_SIZE + iadLen;
    if (total > capacity) return PP_E_TOO_LONG;
    out[0] = cid;
    std::memcpy(out + CID_SIZE, atc, ATC_SIZE);
    std::memcpy(out + CID_SIZE + ATC_SIZE, ac, AC_SIZE);
    if (iadLen > 0) std::memcpy(out + CID_SIZE + ATC_SIZE + AC_SIZE, iad, iadLen);
    *outLen = static_cast<int16_t>(total);
    return PP_OK;
}

// An answer without a signature: an AAC stands as the card gave it; any
// other cryptogram fails CDA.
int16_t iUnsignedAnswer(const uint8_t *answer, int answerLen, int16_t capacity, int16_t *outLen,
                        uint8_t *out) {
    int16_t len = 0;
    const uint8_t *v = nullptr;
    if (iTlvFind(TAG_FORMAT1, 0, answerLen, answer, &len, &v)) {
        if (len < CID_SIZE || (v[0] & CID_TYPE_MASK) != CID_AAC) return PP_E_DECLINED;
        if (len > capacity) return PP_E_TOO_LONG;
        std::memcpy(out, v, static_cast<size_t>(len));
        *outLen = len;
        return PP_OK;
    }
    if (!iTlvFind(TAG_FORMAT2, 0, answerLen, answer, &len, &v)) return PP_E_DECLINED;
    const uint8_t *cid = pbAnswerObject(v, len, TAG_CID, CID_SIZE, nullptr);
    const uint8_t *atc = pbAnswerObject(v, len, TAG_ATC, ATC_SIZE, nullptr);
    const uint8_t *ac = pbAnswerObject(v, len, TAG_AC, AC_SIZE, nullptr);
    if (cid == nullptr || atc == nullptr || ac == nullptr) return PP_E_DECLINED;
    if ((cid[0] & CID_TYPE_MASK) != CID_AAC) return PP_E_DECLINED;
    int iadLen = 0;
    const uint8_t *iad = pbAnswerObject(v, len, TAG_IAD, 0, &iadLen);
    return iFlatten(cid[0], atc, ac, iad, iadLen, capacity, outLen, out);
}

// The signed answer checked, its cryptogram and dynamic number kept.
int16_t iSignedAnswer(const uint8_t *tpl, int tplLen, const uint8_t *un,
                      const CdaTransactionData &data, int16_t capacity, int16_t *outLen,
                      uint8_t *out) {
    uint8_t rec[RSA_MAX_BYTES];
    CdaFields f;
    if (const char *line = pszCdaCheckAnswer(g_cdaKey, tpl, tplLen, un, data, rec, &f)) {
        iTraceText(line);
        return PP_E_DECLINED;
    }
    // The cryptogram goes into the store with the answer (as 9F26).
    (void)iTlvStoreSet(TAG_DYNAMIC_NUMBER, static_cast<int16_t>(f.numberLen), f.number);
    return iFlatten(f.cid, f.atc, f.ac, f.iad, f.iadLen, capacity, outLen, out);
}

}  // namespace

int16_t iCdaGenerateAC(uint8_t p1, const uint8_t *cdol, int16_t cdolLen, const uint8_t *cdolData,
                       int16_t cdolDataLen, const uint8_t *cdol1Data, int16_t cdol1DataLen,
                       int16_t capacity, int16_t *outLen, uint8_t *out) {
    *outLen = 0;
    if (cdol1Data == nullptr && cdolDataLen >= 0 && cdolDataLen <= CDA_CDOL_DATA_MAX) {
        std::memcpy(g_abCdaCdol1, cdolData, static_cast<size_t>(cdolDataLen));
        g_iCdaCdol1Len = cdolDataLen;
    }
    const bool signature = (p1 & P1_TYPE_MASK) != P1_AAC;
    if (signature) p1 |= CDA_P1_SIGNATURE;
    uint8_t answer[CDA_ANSWER_MAX];
    int16_t answerLen = 0;
    int16_t rc = iIccGenerateACAnswer(p1, cdolDataLen, cdolData, sizeof answer, &answerLen, answer);
    if (rc != PP_OK) return rc;

    int16_t tplLen = 0;
    const uint8_t *tpl = nullptr;
    const bool signedAnswer = iTlvFind(TAG_FORMAT2, 0, answerLen, answer, &tplLen, &tpl) &&
                              pbAnswerObject(tpl, tplLen, TAG_SDAD, 0, nullptr) != nullptr;
    if (!signedAnswer) {
        rc = iUnsignedAnswer(answer, answerLen, capacity, outLen, out);
        if (rc == PP_E_DECLINED) iTraceText("*** Resposta sem SDAD");
    }
    int unAt = 0;
    int unLen = 0;
    if (signedAnswer) {
        if (!bOdaDolEntry(cdol, cdolLen, TAG_UNPREDICTABLE, &unAt, &unLen) ||
            unLen != ODA_UNPREDICTABLE_SIZE || unAt + unLen > cdolDataLen) {
            rc = iOdaFail("*** CDOL sem 9F37", PP_E_DECLINED);
        } else {
            CdaTransactionData data{g_abPdolData, g_iPdolDataLen, cdolData,
                                    cdolDataLen,  nullptr,        0};
            if (cdol1Data != nullptr) {
                data.cdol1 = cdol1Data;
                data.cdol1Len = cdol1DataLen;
                data.cdol2 = cdolData;
                data.cdol2Len = cdolDataLen;
            }
            rc = iSignedAnswer(tpl, tplLen, cdolData + unAt, data, capacity, outLen, out);
        }
    }
    if (rc == PP_E_DECLINED) vCdaFailed();
    return rc;
}

int16_t iCdaSecondGenerateAC(uint8_t p1, const uint8_t *cdol2, int16_t cdol2Len,
                             const uint8_t *cdol2Data, int16_t cdol2DataLen, int16_t capacity,
                             int16_t *outLen, uint8_t *out) {
    return iCdaGenerateAC(p1, cdol2, cdol2Len, cdol2Data, cdol2DataLen, g_abCdaCdol1,
                          g_iCdaCdol1Len, capacity, outLen, out);
}
