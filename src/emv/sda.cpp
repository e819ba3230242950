// Static data authentication: two RSA recoveries, each checked by its
// framing bytes and by a SHA-1 of the data it covers.
//
// Layout of the recovered issuer public key certificate (N_CA bytes, index
// from 0): 0 header 6A, 1 format 02, 2-5 issuer identifier, 6-7 expiry
// MMYY, 8-10 serial number, 11 hash algorithm, 12 key algorithm, 13 issuer
// key length N_I, 14 issuer exponent length, 15 .. N_CA-22 the issuer key
// (or its leftmost N_CA-36 bytes), N_CA-21 .. N_CA-2 the hash, N_CA-1
// trailer BC.
//
// Layout of the recovered signed static application data (N_I bytes): 0
// header 6A, 1 format 03, 2 hash algorithm, 3-4 data authentication code,
// 5 .. N_I-22 pad pattern, N_I-21 .. N_I-2 the hash, N_I-1 trailer BC.
#include "emv/sda.h"

#include <cstring>

#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "card/card.h"
#include "card/static_data.h"
#include "base/config.h"
#include "base/data.h"
#include "base/trace.h"
#include "padrix.h"

namespace {

constexpr uint16_t TAG_AIP = 0x82;
constexpr uint16_t TAG_TVR = 0x95;
constexpr uint16_t TAG_TSI = 0x9B;
constexpr uint16_t TAG_CA_INDEX = 0x8F;
constexpr uint16_t TAG_ISSUER_CERT = 0x90;
constexpr uint16_t TAG_ISSUER_EXPONENT = 0x9F32;
constexpr uint16_t TAG_ISSUER_REMAINDER = 0x92;
constexpr uint16_t TAG_SIGNED_DATA = 0x93;
constexpr uint16_t TAG_PAN = 0x5A;
constexpr uint16_t TAG_SDA_TAG_LIST = 0x9F4A;

// Positions in the recovered certificate.
constexpr int CERT_HEADER = 0;
constexpr int CERT_FORMAT = 1;
constexpr int CERT_ISSUER_ID = 2;
constexpr int CERT_EXPIRY = 6;
constexpr int CERT_HASH_ALGORITHM = 11;
constexpr int CERT_KEY_ALGORITHM = 12;
constexpr int CERT_KEY_LENGTH = 13;
constexpr int CERT_EXPONENT_LENGTH = 14;
constexpr int CERT_KEY = 15;

// Positions in the recovered signed data.
constexpr int SIGNED_HEADER = 0;
constexpr int SIGNED_FORMAT = 1;

// Hashed part of a block: from its second byte up to the hash result.
constexpr int HASHED_FROM = 1;

constexpr int ISSUER_ID_BYTES = 4;
constexpr int ISSUER_ID_CHARS = 2 * ISSUER_ID_BYTES;
constexpr int ISSUER_ID_MIN_DIGITS = 3;  // the last digit may not be among the first two
constexpr int EXPIRY_DIGITS = 4;         // MMYY
constexpr int MONTH_MAX = 12;
constexpr uint8_t PAN_PAD = 0xFF;  // the padding of a PAN shorter than the identifier

constexpr uint8_t TAG_CONSTRUCTED = 0x20;
constexpr uint8_t TAG_MORE_BYTES = 0x1F;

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

// A data object of the store.
struct Object {
    bool present = false;
    int16_t len = 0;
    const uint8_t *value = nullptr;
};

Object find(uint16_t tag) {
    Object o;
    uint8_t *value = nullptr;
    if (iTlvStoreFind(tag, &o.len, &value)) {
        o.present = true;
        o.value = value;
    } else {
        o.len = 0;
    }
    return o;
}

// The result of a step that failed: its trace line and the code to return.
int16_t fail(const char *line, int16_t result = PP_OK) {
    iTraceText(line);
    return result;
}

// Checks the issuer identifier (certificate bytes 3-6) against the PAN.
// Returns null when it matches, else the trace line of the failure.
const char *pszIssuerIdCheck(const uint8_t *issuerId, const Object &pan) {
    // A PAN shorter than four bytes is compared as if padded with F.
    uint8_t panBytes[ISSUER_ID_BYTES];
    std::memset(panBytes, PAN_PAD, sizeof panBytes);
    std::memcpy(panBytes, pan.value,
                static_cast<size_t>(pan.len < ISSUER_ID_BYTES ? pan.len : ISSUER_ID_BYTES));

    char panText[ISSUER_ID_CHARS];
    char idText[ISSUER_ID_CHARS];
    vBytesToHex(panText, panBytes, ISSUER_ID_BYTES);
    vBytesToHex(idText, issuerId, ISSUER_ID_BYTES);

    int last = ISSUER_ID_CHARS - 1;
    if (idText[last] == 'F') {
        // The last digit before the padding; when the first seven are all F
        // the search ends on the first character.
        last = ISSUER_ID_CHARS - 2;
        while (last > 0 && idText[last] == 'F') --last;
        if (last < ISSUER_ID_MIN_DIGITS - 1) return "*** PAN invalido no certificado";
    }
    for (int i = last; i >= 0; --i) {
        const bool digit = idText[i] >= '0' && idText[i] <= '9';
        if (!digit || idText[i] != panText[i]) return "*** PAN no certificado nao bate";
    }
    return nullptr;
}

// Checks the certificate's expiry (BCD MMYY). Returns null when it is
// valid, else the trace line of the failure.
const char *pszExpiryCheck(const uint8_t *expiry, const char *date) {
    char mmyy[EXPIRY_DIGITS + 1];
    if (!iBcdToText(mmyy, expiry, EXPIRY_DIGITS, BCD_SPACE_ABOVE_9)) {
        return "*** Val. invalida no certificado";
    }
    // A month outside 1..12 has no last day: the comparison would treat it
    // as never expiring, so it is refused like a non-decimal date.
    const uint32_t month = ulDecToNum(mmyy, 2);
    if (month < 1 || month > MONTH_MAX) return "*** Val. invalida no certificado";
    if (date != nullptr && iDateAfter(date, "YYYYMMDD", mmyy, "MMYY", 0)) {
        return "*** Certificado expirado";
    }
    return nullptr;
}

// Feeds the value of every tag of the SDA tag list to the hash. Returns
// null, or the trace line of the entry that cannot be used.
const char *pszHashTagList(Sha1Context *sha, const Object &list) {
    int i = 0;
    while (i < list.len) {
        const uint8_t first = list.value[i];
        if (first & TAG_CONSTRUCTED) return "*** Constructed Data Object no SDA Tag List";
        uint16_t tag = first;
        if ((first & TAG_MORE_BYTES) == TAG_MORE_BYTES) {
            if (i + 1 >= list.len) return "*** SDA Tag List invalido";
            tag = static_cast<uint16_t>((first << 8) | list.value[i + 1]);
            i += 2;
        } else {
            i += 1;
        }
        const Object o = find(tag);
        if (!o.present) return "*** SDA Tag List com tag desconhecida";
        vSha1Update(sha, o.value, o.len);
    }
    return nullptr;
}

}  // namespace

namespace {

// What a step returns when it passed and the next one follows; every other
// value is the result of the whole authentication.
constexpr int16_t GO_ON = 1;

// The card's data objects that SDA uses.
struct SdaObjects {
    Object caIndex, cert, issuerExp, signedData;
};

// The issuer public key, as the certificate and its remainder give it.
struct IssuerKey {
    uint8_t modulus[RSA_MAX_BYTES];
    int len = 0;
};

// The four data objects of SDA are in the store.
int16_t iFindSdaObjects(SdaObjects &o, uint8_t *tvr) {
    o.caIndex = find(TAG_CA_INDEX);
    if (!o.caIndex.present) return fail("*** CAPKIdx ausente");
    if (o.caIndex.len != 1) return fail("*** CAPKIdx invalido", PP_E_DATA_OBJECT);
    o.cert = find(TAG_ISSUER_CERT);
    if (!o.cert.present) return fail("*** IssPKCert ausente");
    o.issuerExp = find(TAG_ISSUER_EXPONENT);
    if (!o.issuerExp.present) return fail("*** IssPKExp ausente");
    if (o.issuerExp.len < 1 || o.issuerExp.len > SDA_ISSUER_EXPONENT_MAX) {
        return fail("*** Tam. IssPKExp invalido", PP_E_DATA_OBJECT);
    }
    o.signedData = find(TAG_SIGNED_DATA);
    if (!o.signedData.present) return fail("*** SSAppData ausente");

    // Whoever set it, the ICC data that SDA needs are there.
    vClearBits(tvr, SDA_TVR1_ICC_DATA_MISSING);
    return GO_ON;
}

// The issuer certificate opened with the CA key of the
// application's RID into rec (nCa bytes), its framing checked.
int16_t iOpenIssuerCertificate(const SdaObjects &o, const uint8_t *aid, uint8_t aidLen,
                               uint8_t *rec, int *nCa) {
    uint8_t caModulus[CAKEY_MODULUS_MAX];
    uint8_t caExponent[CAKEY_EXPONENT_MAX];
    int16_t caModLen = 0;
    int16_t caExpLen = 0;
    if (aid == nullptr || aidLen < SDA_RID_SIZE ||
        !iReadCaKey(aid, o.caIndex.value[0], caModulus, &caModLen, caExponent, &caExpLen)) {
        return fail("*** CAPK ausente");
    }

    // The certificate is as long as the CA modulus.
    *nCa = caModLen;
    if (o.cert.len != *nCa) {
        iTraceText("*** tam. IssPKCert <> tam. CAPKMod");
        iTraceNumber(o.cert.len);
        iTraceNumber(*nCa);
        return PP_OK;
    }

    // A block too short to hold the fixed fields is refused with the framing.
    std::memset(rec, 0, RSA_MAX_BYTES);
    if (iRsaRecover(o.cert.value, caModulus, *nCa, caExponent, caExpLen, rec) != RSA_OK) {
        return fail("*** 1o RSA falhou");
    }
    if (*nCa < SDA_CERT_FIXED_BYTES || rec[CERT_HEADER] != SDA_HEADER ||
        rec[CERT_FORMAT] != SDA_FORMAT_ISSUER_CERT || rec[*nCa - 1] != SDA_TRAILER) {
        return fail("*** 1o Certificado invalido");
    }
    return GO_ON;
}

// The opened certificate's lengths, hash, issuer identifier,
// expiry and key algorithm; then the issuer key it carries.
int16_t iCheckIssuerCertificate(const SdaObjects &o, const uint8_t *rec, int nCa, const char *date,
                                uint8_t *tvr, IssuerKey &key) {
    // A key too short to carry the signed data's fixed fields is refused as
    // a key of invalid length.
    const int nI = rec[CERT_KEY_LENGTH];
    if (nI > RSA_MAX_BYTES || nI < SDA_SIGNED_DATA_MIN) return fail("*** Tam. IssPK invalido");
    if (rec[CERT_EXPONENT_LENGTH] != o.issuerExp.len) return fail("*** Tam. IssPKExp invalido");

    // The remainder, only when the key does not fit in the certificate.
    const int room = nCa - SDA_CERT_FIXED_BYTES;
    Object remainder;
    const bool useRemainder = room < nI;
    if (useRemainder) {
        remainder = find(TAG_ISSUER_REMAINDER);
        if (!remainder.present) {
            vSetBits(tvr, SDA_TVR1_ICC_DATA_MISSING);
            return fail("*** IssPKRem ausente");
        }
        if (remainder.len + room != nI) return fail("*** Tam. IssPKRem invalido");
    }

    if (rec[CERT_HASH_ALGORITHM] != SDA_HASH_SHA1) return fail("*** Algoritmo hash invalido");
    uint8_t digest[SHA1_DIGEST_SIZE];
    Sha1Context sha;
    vSha1Init(&sha);
    vSha1Update(&sha, rec + HASHED_FROM, nCa - SDA_HASH_TRAILER_BYTES - HASHED_FROM);
    if (useRemainder) vSha1Update(&sha, remainder.value, remainder.len);
    vSha1Update(&sha, o.issuerExp.value, o.issuerExp.len);
    vSha1Final(digest, &sha);
    if (std::memcmp(digest, rec + nCa - SDA_HASH_TRAILER_BYTES, SHA1_DIGEST_SIZE) != 0) {
        return fail("*** 1o hash invalido");
    }

    const Object pan = find(TAG_PAN);
    if (!pan.present) return PP_E_DATA_OBJECT;
    if (const char *line = pszIssuerIdCheck(rec + CERT_ISSUER_ID, pan)) return fail(line);
    // Valid through the last day of its month.
    if (const char *line = pszExpiryCheck(rec + CERT_EXPIRY, date)) return fail(line);
    if (rec[CERT_KEY_ALGORITHM] != SDA_KEY_ALGORITHM_RSA) {
        return fail("*** Issuer Public Key Algorithm Indicator invalido");
    }

    // The issuer modulus: the certificate's part, then the remainder.
    key.len = nI;
    if (useRemainder) {
        std::memcpy(key.modulus, rec + CERT_KEY, static_cast<size_t>(room));
        std::memcpy(key.modulus + room, remainder.value, static_cast<size_t>(remainder.len));
    } else {
        std::memcpy(key.modulus, rec + CERT_KEY, static_cast<size_t>(nI));
    }
    return GO_ON;
}

// The signed static application data opened with the issuer
// key; its hash covers the recovered fields, the records read for offline
// authentication and the values of the SDA tag list.
int16_t iCheckSignedData(const SdaObjects &o, const IssuerKey &key, uint8_t *rec) {
    const int nI = key.len;
    if (o.signedData.len != nI) return fail("*** Tam. SSAppData invalido");
    std::memset(rec, 0, RSA_MAX_BYTES);
    if (iRsaRecover(o.signedData.value, key.modulus, nI, o.issuerExp.value, o.issuerExp.len, rec) !=
        RSA_OK) {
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
    int staticLen = g_iStaticDataLen;
    if (staticLen < 0) staticLen = 0;
    if (staticLen > STATIC_DATA_MAX) staticLen = STATIC_DATA_MAX;
    vSha1Update(&sha, g_abStaticData, staticLen);
    if (const char *line = pszHashTagList(&sha, find(TAG_SDA_TAG_LIST))) return fail(line);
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

    SdaObjects objects;
    int16_t r = iFindSdaObjects(objects, tvr);
    if (r != GO_ON) return r;

    uint8_t rec[RSA_MAX_BYTES];
    int nCa = 0;
    r = iOpenIssuerCertificate(objects, aid, aidLen, rec, &nCa);
    if (r != GO_ON) return r;
    IssuerKey key;
    r = iCheckIssuerCertificate(objects, rec, nCa, date, tvr, key);
    if (r != GO_ON) return r;
    r = iCheckSignedData(objects, key, rec);
    if (r != GO_ON) return r;

    vClearBits(tvr, SDA_TVR1_FAILED);
    return PP_OK;
}
