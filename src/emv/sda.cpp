// Static data authentication: two RSA recoveries, each checked by its
// framing bytes and by a SHA-1 of the data it covers. The issuer key
// recovery is shared with the dynamic methods (oda_keys.cpp).
//
// Layout of the recovered signed static application data (N_I bytes): 0
// header 6A, 1 format 03, 2 hash algorithm, 3-4 data authentication code,
// 5 .. N_I-22 pad pattern, N_I-21 .. N_I-2 the hash, N_I-1 trailer BC.
#include "emv/sda.h"

#include <cstring>

#include "base/trace.h"
#include "card/card.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "emv/oda_steps.h"
#include "padrix.h"

namespace {

constexpr uint16_t TAG_AIP = 0x82;
constexpr uint16_t TAG_TVR = 0x95;
constexpr uint16_t TAG_TSI = 0x9B;
constexpr uint16_t TAG_SIGNED_DATA = 0x93;

// Positions in the recovered signed data.
constexpr int SIGNED_HEADER = 0;
constexpr int SIGNED_FORMAT = 1;

// Hashed part of a block: from its second byte up to the hash result.
constexpr int HASHED_FROM = 1;

// The byte of the store value `tag`, through the pointer the transaction
// keeps when it has one, else by lookup; null when neither exists.
uint8_t *pbStoreByte1(uint8_t *kept, uint16_t tag) {
    if (kept != nullptr) return kept;
    int16_t len = 0;
    uint8_t *value = nullptr;
    if (iTlvStoreFind(tag, &len, &value) && len >= 1) return value;
    return nullptr;
}

void vSetBits(uint8_t *byte, uint8_t bits) {
    if (byte != nullptr) *byte |= bits;
}

void vClearBits(uint8_t *byte, uint8_t bits) {
    if (byte != nullptr) *byte &= static_cast<uint8_t>(~bits);
}

constexpr int16_t GO_ON = ODA_GO_ON;

int16_t fail(const char *line, int16_t result = PP_OK) {
    return iOdaFail(line, result);
}

// The four data objects of SDA are in the store.
int16_t iFindSdaObjects(OdaIssuerObjects &o, OdaObject &signedData, uint8_t *tvr) {
    const int16_t r = iOdaFindIssuerObjects(o);
    if (r != GO_ON) return r;
    signedData = odaFind(TAG_SIGNED_DATA);
    if (!signedData.present) return fail("*** SSAppData ausente");

    // Whoever set it, the ICC data that SDA needs are there.
    vClearBits(tvr, SDA_TVR1_ICC_DATA_MISSING);
    return GO_ON;
}

// The signed static application data opened with the issuer
// key; its hash covers the recovered fields, the records read for offline
// authentication and the values of the SDA tag list.
int16_t iCheckSignedData(const OdaObject &signedData, const OdaKey &key, uint8_t *rec) {
    const int nI = key.len;
    if (signedData.len != nI) return fail("*** Tam. SSAppData invalido");
    std::memset(rec, 0, RSA_MAX_BYTES);
    if (iRsaRecover(signedData.value, key.modulus, nI, key.exponent, key.expLen, rec) != RSA_OK) {
        return fail("*** 2o RSA falhou");
    }
    if (rec[SIGNED_HEADER] != SDA_HEADER || rec[SIGNED_FORMAT] != SDA_FORMAT_SIGNED_DATA ||
        rec[nI - 1] != SDA_TRAILER) {
        return fail("*** 2o Certificado invalido");
    }

    uint8_t digest[SHA1_DIGEST_SIZE];
    Sha1Context sha;
    vSha1Init(&sha);
    vSha1Update(&sha, rec + HASHED_FROM, nI - SDA_HASH_TRAILER_BYTES - HASHED_FROM);
    vOdaHashStaticData(&sha);
    if (const char *line = pszOdaHashTagList(&sha)) return fail(line);
    vSha1Final(digest, &sha);
    if (std::memcmp(digest, rec + nI - SDA_HASH_TRAILER_BYTES, SHA1_DIGEST_SIZE) != 0) {
        return fail("*** 2o hash invalido");
    }
    return GO_ON;
}

}  // namespace

int16_t iEmvOfflineSda(const uint8_t *aid, uint8_t aidLen, const char *date) {
    uint8_t *aip = pbStoreByte1(g_pbAip, TAG_AIP);
    uint8_t *tvr = pbStoreByte1(g_pbTvr, TAG_TVR);
    uint8_t *tsi = pbStoreByte1(g_pbTsi, TAG_TSI);

    // 1. The card does not offer SDA.
    if (aip == nullptr || (aip[0] & SDA_AIP1_SUPPORTED) == 0) {
        vSetBits(tvr, SDA_TVR1_NOT_PERFORMED);
        return fail("*** SDA not supported");
    }

    // 2. Performed; failed with data missing until shown otherwise.
    vSetBits(tsi, SDA_TSI1_PERFORMED);
    vSetBits(tvr, SDA_TVR1_FAILED | SDA_TVR1_ICC_DATA_MISSING);

    OdaIssuerObjects objects;
    OdaObject signedData;
    int16_t r = iFindSdaObjects(objects, signedData, tvr);
    if (r != GO_ON) return r;

    OdaKey key;
    r = iOdaIssuerKeyFrom(objects, aid, aidLen, date, tvr, &key);
    if (r != GO_ON) return r;
    uint8_t rec[RSA_MAX_BYTES];
    r = iCheckSignedData(signedData, key, rec);
    if (r != GO_ON) return r;

    vClearBits(tvr, SDA_TVR1_FAILED);
    return PP_OK;
}
