// The public keys of offline data authentication: the issuer key from its
// certificate and a CA key, the ICC key from its certificate and the issuer
// key, and the opening of the card's dynamic signatures with the ICC key.
//
// Layout of the recovered issuer public key certificate (N_CA bytes, index
// from 0): 0 header 6A, 1 format 02, 2-5 issuer identifier, 6-7 expiry
// MMYY, 8-10 serial number, 11 hash algorithm, 12 key algorithm, 13 issuer
// key length N_I, 14 issuer exponent length, 15 .. N_CA-22 the issuer key
// (or its leftmost N_CA-36 bytes), N_CA-21 .. N_CA-2 the hash, N_CA-1
// trailer BC.
#include <cstring>

#include "base/config.h"
#include "base/data.h"
#include "base/trace.h"
#include "card/card.h"
#include "card/static_data.h"
#include "crypto/sha1.h"
#include "emv/oda_steps.h"
#include "padrix.h"

namespace {

constexpr uint16_t TAG_CA_INDEX = 0x8F;
constexpr uint16_t TAG_ISSUER_CERT = 0x90;
constexpr uint16_t TAG_ISSUER_EXPONENT = 0x9F32;
constexpr uint16_t TAG_ISSUER_REMAINDER = 0x92;
constexpr uint16_t TAG_PAN = 0x5A;
constexpr uint16_t TAG_ICC_CERT = 0x9F46;
constexpr uint16_t TAG_ICC_EXPONENT = 0x9F47;
constexpr uint16_t TAG_ICC_REMAINDER = 0x9F48;
constexpr uint16_t TAG_SDA_TAG_LIST = 0x9F4A;

constexpr uint8_t HEADER = 0x6A;
constexpr uint8_t TRAILER = 0xBC;
constexpr uint8_t FORMAT_ISSUER_CERT = 0x02;
constexpr uint8_t HASH_SHA1 = 0x01;
constexpr uint8_t KEY_ALGORITHM_RSA = 0x01;

// Positions in the recovered issuer certificate.
constexpr int CERT_ISSUER_ID = 2;
constexpr int CERT_EXPIRY = 6;
constexpr int CERT_HASH_ALGORITHM = 11;
constexpr int CERT_KEY_ALGORITHM = 12;
constexpr int CERT_KEY_LENGTH = 13;
constexpr int CERT_EXPONENT_LENGTH = 14;
constexpr int CERT_KEY = 15;
constexpr int ISSUER_CERT_FIXED_BYTES = 36;

// Positions in the recovered ICC certificate.
constexpr int ICC_PAN = 2;
constexpr int ICC_PAN_BYTES = 10;
constexpr int ICC_EXPIRY = 12;
constexpr int ICC_HASH_ALGORITHM = 17;
constexpr int ICC_KEY_ALGORITHM = 18;
constexpr int ICC_KEY_LENGTH = 19;
constexpr int ICC_EXPONENT_LENGTH = 20;
constexpr int ICC_KEY = 21;

// Positions in recovered signed dynamic data.
constexpr int DYN_HASH_ALGORITHM = 2;
constexpr int DYN_DATA_LENGTH = 3;
constexpr int DYN_DATA = 4;

// Both blocks: the header, the format, and the hashed part from the
// second byte up to the hash result.
constexpr int BLOCK_HEADER = 0;
constexpr int BLOCK_FORMAT = 1;
constexpr int HASHED_FROM = 1;
constexpr int HASH_TRAILER_BYTES = 21;
constexpr int SIGNED_DATA_MIN = 26;  // the smallest key that carries a signature's fixed fields

constexpr int ISSUER_ID_BYTES = 4;
constexpr int ISSUER_ID_CHARS = 2 * ISSUER_ID_BYTES;
constexpr int ISSUER_ID_MIN_DIGITS = 3;  // the last digit may not be among the first two
constexpr int EXPIRY_DIGITS = 4;         // MMYY
constexpr int MONTH_MAX = 12;
constexpr uint8_t PAN_PAD = 0xFF;  // the padding of a PAN shorter than the field

constexpr uint8_t TAG_CONSTRUCTED = 0x20;
constexpr uint8_t TAG_MORE_BYTES = 0x1F;
constexpr int RID_SIZE = 5;

// The last 21 bytes of a block: its hash result, computed over the hashed
// part and what follows it in `sha`, and its trailer.
bool bHashMatches(Sha1Context *sha, const uint8_t *rec, int n) {
    uint8_t digest[SHA1_DIGEST_SIZE];
    vSha1Final(digest, sha);
    return std::memcmp(digest, rec + n - HASH_TRAILER_BYTES, SHA1_DIGEST_SIZE) == 0;
}

// The remainder of a key that does not fit in its certificate: ODA_GO_ON
// with `remainder` (absent when not needed), or the failure.
int16_t iKeyRemainder(uint16_t tag, int room, int keyLen, uint8_t *tvr, OdaObject *remainder,
                      const char *missing, const char *badLength) {
    *remainder = OdaObject{};
    if (room >= keyLen) return ODA_GO_ON;
    *remainder = odaFind(tag);
    if (!remainder->present) {
        if (tvr != nullptr) *tvr |= ODA_TVR1_ICC_DATA_MISSING;
        return iOdaFail(missing, PP_OK);
    }
    if (remainder->len + room != keyLen) return iOdaFail(badLength, PP_OK);
    return ODA_GO_ON;
}

// A key's modulus: the certificate's part, then the remainder.
void vAssembleKey(const uint8_t *inCert, int room, const OdaObject &remainder, int keyLen,
                  const OdaObject &exponent, OdaKey *key) {
    key->len = keyLen;
    if (remainder.present) {
        std::memcpy(key->modulus, inCert, static_cast<size_t>(room));
        std::memcpy(key->modulus + room, remainder.value, static_cast<size_t>(remainder.len));
    } else {
        std::memcpy(key->modulus, inCert, static_cast<size_t>(keyLen));
    }
    key->expLen = exponent.len;
    std::memcpy(key->exponent, exponent.value, static_cast<size_t>(exponent.len));
}

}  // namespace

namespace {

// The ICC key's data objects, kept beside the transaction data store (whose
// room the other data objects of a card already fill): BER-TLV objects one
// after another.
uint8_t g_abIccObjects[ODA_ICC_OBJECTS_SIZE];
int g_iIccObjectsFill = 0;

}  // namespace

void vOdaClearIccObjects() {
    g_iIccObjectsFill = 0;
}

int16_t iOdaKeepIccObject(uint16_t tag, int16_t len, const uint8_t *value) {
    int16_t oldLen = 0;
    const uint8_t *old = nullptr;
    if (iTlvFind(tag, 0, g_iIccObjectsFill, g_abIccObjects, &oldLen, &old)) {
        return PP_E_DATA_OBJECT;
    }
    constexpr int kHeaderMax = 2 + 2;  // two tag bytes, 81 and one length byte
    if (len < 0 || len > TLV_VALUE_MAX ||
        g_iIccObjectsFill + kHeaderMax + len > ODA_ICC_OBJECTS_SIZE) {
        return PP_E_TOO_LONG;
    }
    uint8_t *p = g_abIccObjects + g_iIccObjectsFill;
    if (tag > 0xFF) *p++ = static_cast<uint8_t>(tag >> 8);
    *p++ = static_cast<uint8_t>(tag & 0xFF);
    if (len >= 0x80) *p++ = 0x81;
    *p++ = static_cast<uint8_t>(len);
    if (len > 0) std::memcpy(p, value, static_cast<size_t>(len));
    g_iIccObjectsFill = static_cast<int>(p - g_abIccObjects) + len;
    return PP_OK;
}

OdaObject odaFind(uint16_t tag) {
    OdaObject o;
    uint8_t *value = nullptr;
    if (iTlvStoreFind(tag, &o.len, &value)) {
        o.present = true;
        o.value = value;
        return o;
    }
    const uint8_t *kept = nullptr;
    if (iTlvFind(tag, 0, g_iIccObjectsFill, g_abIccObjects, &o.len, &kept)) {
        o.present = true;
        o.value = kept;
        return o;
    }
    o.len = 0;
    return o;
}

int16_t iOdaFail(const char *line, int16_t result) {
    iTraceText(line);
    return result;
}

const char *pszOdaIssuerIdCheck(const uint8_t *issuerId, const OdaObject &pan) {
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

const char *pszOdaExpiryCheck(const uint8_t *expiry, const char *date) {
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

const char *pszOdaHashTagList(Sha1Context *sha) {
    const OdaObject list = odaFind(TAG_SDA_TAG_LIST);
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
        const OdaObject o = odaFind(tag);
        if (!o.present) return "*** SDA Tag List com tag desconhecida";
        vSha1Update(sha, o.value, o.len);
    }
    return nullptr;
}

void vOdaHashStaticData(Sha1Context *sha) {
    int staticLen = g_iStaticDataLen;
    if (staticLen < 0) staticLen = 0;
    if (staticLen > STATIC_DATA_MAX) staticLen = STATIC_DATA_MAX;
    vSha1Update(sha, g_abStaticData, staticLen);
}

int16_t iOdaFindIssuerObjects(OdaIssuerObjects &o) {
    o.caIndex = odaFind(TAG_CA_INDEX);
    if (!o.caIndex.present) return iOdaFail("*** CAPKIdx ausente", PP_OK);
    if (o.caIndex.len != 1) return iOdaFail("*** CAPKIdx invalido", PP_E_DATA_OBJECT);
    o.cert = odaFind(TAG_ISSUER_CERT);
    if (!o.cert.present) return iOdaFail("*** IssPKCert ausente", PP_OK);
    o.issuerExp = odaFind(TAG_ISSUER_EXPONENT);
    if (!o.issuerExp.present) return iOdaFail("*** IssPKExp ausente", PP_OK);
    if (o.issuerExp.len < 1 || o.issuerExp.len > ODA_EXPONENT_MAX) {
        return iOdaFail("*** Tam. IssPKExp invalido", PP_E_DATA_OBJECT);
    }
    return ODA_GO_ON;
}

namespace {

// The issuer certificate opened with the CA key of the application's RID
// into rec (nCa bytes), its framing checked.
int16_t iOpenIssuerCertificate(const OdaIssuerObjects &o, const uint8_t *aid, uint8_t aidLen,
                               uint8_t *rec, int *nCa) {
    uint8_t caModulus[CAKEY_MODULUS_MAX];
    uint8_t caExponent[CAKEY_EXPONENT_MAX];
    int16_t caModLen = 0;
    int16_t caExpLen = 0;
    if (aid == nullptr || aidLen < RID_SIZE ||
        !iReadCaKey(aid, o.caIndex.value[0], caModulus, &caModLen, caExponent, &caExpLen)) {
        return iOdaFail("*** CAPK ausente", PP_OK);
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
        return iOdaFail("*** 1o RSA falhou", PP_OK);
    }
    if (*nCa < ISSUER_CERT_FIXED_BYTES || rec[BLOCK_HEADER] != HEADER ||
        rec[BLOCK_FORMAT] != FORMAT_ISSUER_CERT || rec[*nCa - 1] != TRAILER) {
        return iOdaFail("*** 1o Certificado invalido", PP_OK);
    }
    return ODA_GO_ON;
}

// The opened certificate's lengths, hash, issuer identifier, expiry and key
// algorithm; then the issuer key it carries.
int16_t iCheckIssuerCertificate(const OdaIssuerObjects &o, const uint8_t *rec, int nCa,
                                const char *date, uint8_t *tvr, OdaKey *key) {
    // A key too short to carry a signature's fixed fields is refused as a
    // key of invalid length.
    const int nI = rec[CERT_KEY_LENGTH];
    if (nI > RSA_MAX_BYTES || nI < SIGNED_DATA_MIN) return iOdaFail("*** Tam. IssPK invalido", 0);
    if (rec[CERT_EXPONENT_LENGTH] != o.issuerExp.len) {
        return iOdaFail("*** Tam. IssPKExp invalido", PP_OK);
    }

    const int room = nCa - ISSUER_CERT_FIXED_BYTES;
    OdaObject remainder;
    int16_t r = iKeyRemainder(TAG_ISSUER_REMAINDER, room, nI, tvr, &remainder,
                              "*** IssPKRem ausente", "*** Tam. IssPKRem invalido");
    if (r != ODA_GO_ON) return r;

    if (rec[CERT_HASH_ALGORITHM] != HASH_SHA1) return iOdaFail("*** Algoritmo hash invalido", 0);
    Sha1Context sha;
    vSha1Init(&sha);
    vSha1Update(&sha, rec + HASHED_FROM, nCa - HASH_TRAILER_BYTES - HASHED_FROM);
    if (remainder.present) vSha1Update(&sha, remainder.value, remainder.len);
    vSha1Update(&sha, o.issuerExp.value, o.issuerExp.len);
    if (!bHashMatches(&sha, rec, nCa)) return iOdaFail("*** 1o hash invalido", PP_OK);

    const OdaObject pan = odaFind(TAG_PAN);
    if (!pan.present) return PP_E_DATA_OBJECT;
    if (const char *line = pszOdaIssuerIdCheck(rec + CERT_ISSUER_ID, pan)) {
        return iOdaFail(line, 0);
    }
    // Valid through the last day of its month.
    if (const char *line = pszOdaExpiryCheck(rec + CERT_EXPIRY, date)) return iOdaFail(line, 0);
    if (rec[CERT_KEY_ALGORITHM] != KEY_ALGORITHM_RSA) {
        return iOdaFail("*** Issuer Public Key Algorithm Indicator invalido", PP_OK);
    }
    vAssembleKey(rec + CERT_KEY, room, remainder, nI, o.issuerExp, key);
    return ODA_GO_ON;
}

}  // namespace

int16_t iOdaIssuerKeyFrom(const OdaIssuerObjects &o, const uint8_t *aid, uint8_t aidLen,
                          const char *date, uint8_t *tvr, OdaKey *issuer) {
    uint8_t rec[RSA_MAX_BYTES];
    int nCa = 0;
    int16_t r = iOpenIssuerCertificate(o, aid, aidLen, rec, &nCa);
    if (r != ODA_GO_ON) return r;
    return iCheckIssuerCertificate(o, rec, nCa, date, tvr, issuer);
}

int16_t iOdaIssuerKey(const uint8_t *aid, uint8_t aidLen, const char *date, uint8_t *tvr,
                      OdaKey *issuer) {
    OdaIssuerObjects o;
    const int16_t r = iOdaFindIssuerObjects(o);
    if (r != ODA_GO_ON) {
        if (r == PP_OK && tvr != nullptr) *tvr |= ODA_TVR1_ICC_DATA_MISSING;
        return r;
    }
    return iOdaIssuerKeyFrom(o, aid, aidLen, date, tvr, issuer);
}

namespace {

// The ICC certificate and exponent are in the store and fit the issuer key.
int16_t iFindIccObjects(const OdaKey &issuer, uint8_t *tvr, OdaObject *cert, OdaObject *exp) {
    *cert = odaFind(TAG_ICC_CERT);
    *exp = odaFind(TAG_ICC_EXPONENT);
    if (!cert->present || !exp->present) {
        if (tvr != nullptr) *tvr |= ODA_TVR1_ICC_DATA_MISSING;
        return iOdaFail(cert->present ? "*** ICCPKExp ausente" : "*** ICCPKCert ausente", PP_OK);
    }
    if (exp->len < 1 || exp->len > ODA_EXPONENT_MAX) {
        return iOdaFail("*** Tam. ICCPKExp invalido", PP_E_DATA_OBJECT);
    }
    if (cert->len != issuer.len) return iOdaFail("*** tam. ICCPKCert <> tam. IssPK", PP_OK);
    return ODA_GO_ON;
}

// The application PAN (5A, padded with F) equals the certificate's.
bool bIccPanMatches(const uint8_t *certPan, const OdaObject &pan) {
    uint8_t padded[ICC_PAN_BYTES];
    std::memset(padded, PAN_PAD, sizeof padded);
    if (pan.len > ICC_PAN_BYTES) return false;
    std::memcpy(padded, pan.value, static_cast<size_t>(pan.len));
    return std::memcmp(padded, certPan, ICC_PAN_BYTES) == 0;
}

// The opened ICC certificate's fields, then its hash over them, the
// remainder, the exponent, the static data and the SDA tag list's values.
int16_t iCheckIccCertificate(const uint8_t *rec, int nI, const OdaObject &exp, const char *date,
                             uint8_t *tvr, OdaKey *icc) {
    const int nIc = rec[ICC_KEY_LENGTH];
    if (nIc > RSA_MAX_BYTES || nIc < SIGNED_DATA_MIN) return iOdaFail("*** Tam. ICCPK invalido", 0);
    if (rec[ICC_EXPONENT_LENGTH] != exp.len) return iOdaFail("*** Tam. ICCPKExp invalido", 0);
    const int room = nI - ODA_ICC_CERT_FIXED_BYTES;
    OdaObject remainder;
    int16_t r = iKeyRemainder(TAG_ICC_REMAINDER, room, nIc, tvr, &remainder, "*** ICCPKRem ausente",
                              "*** Tam. ICCPKRem invalido");
    if (r != ODA_GO_ON) return r;
    if (rec[ICC_HASH_ALGORITHM] != HASH_SHA1) return iOdaFail("*** Algoritmo hash invalido", 0);

    Sha1Context sha;
    vSha1Init(&sha);
    vSha1Update(&sha, rec + HASHED_FROM, nI - HASH_TRAILER_BYTES - HASHED_FROM);
    if (remainder.present) vSha1Update(&sha, remainder.value, remainder.len);
    vSha1Update(&sha, exp.value, exp.len);
    vOdaHashStaticData(&sha);
    if (const char *line = pszOdaHashTagList(&sha)) return iOdaFail(line, PP_OK);
    if (!bHashMatches(&sha, rec, nI)) return iOdaFail("*** ICC hash invalido", PP_OK);

    const OdaObject pan = odaFind(TAG_PAN);
    if (!pan.present) return PP_E_DATA_OBJECT;
    if (!bIccPanMatches(rec + ICC_PAN, pan)) return iOdaFail("*** PAN no ICC cert nao bate", 0);
    if (const char *line = pszOdaExpiryCheck(rec + ICC_EXPIRY, date)) return iOdaFail(line, 0);
    if (rec[ICC_KEY_ALGORITHM] != KEY_ALGORITHM_RSA) {
        return iOdaFail("*** ICC Public Key Algorithm Indicator invalido", PP_OK);
    }
    vAssembleKey(rec + ICC_KEY, room, remainder, nIc, exp, icc);
    return ODA_GO_ON;
}

}  // namespace

int16_t iOdaIccKey(const OdaKey &issuer, const char *date, uint8_t *tvr, OdaKey *icc) {
    OdaObject cert;
    OdaObject exp;
    int16_t r = iFindIccObjects(issuer, tvr, &cert, &exp);
    if (r != ODA_GO_ON) return r;

    uint8_t rec[RSA_MAX_BYTES];
    std::memset(rec, 0, sizeof rec);
    if (iRsaRecover(cert.value, issuer.modulus, issuer.len, issuer.exponent, issuer.expLen, rec) !=
        RSA_OK) {
        return iOdaFail("*** ICC RSA falhou", PP_OK);
    }
    const int nI = issuer.len;
    if (nI < ODA_ICC_CERT_FIXED_BYTES || rec[BLOCK_HEADER] != HEADER ||
        rec[BLOCK_FORMAT] != ODA_FORMAT_ICC_CERT || rec[nI - 1] != TRAILER) {
        return iOdaFail("*** ICC Certificado invalido", PP_OK);
    }
    return iCheckIccCertificate(rec, nI, exp, date, tvr, icc);
}

const char *pszOdaOpenDynamicSignature(const OdaKey &icc, const uint8_t *sdad, int sdadLen,
                                       const uint8_t *extra, int extraLen, uint8_t *rec,
                                       OdaDynamicData *dynamic) {
    const int n = icc.len;
    if (sdadLen != n || n < ODA_DYNAMIC_FIXED_BYTES) return "*** Tam. SDAD invalido";
    std::memset(rec, 0, RSA_MAX_BYTES);
    if (iRsaRecover(sdad, icc.modulus, n, icc.exponent, icc.expLen, rec) != RSA_OK) {
        return "*** 3o RSA falhou";
    }
    if (rec[BLOCK_HEADER] != HEADER || rec[BLOCK_FORMAT] != ODA_FORMAT_DYNAMIC ||
        rec[n - 1] != TRAILER) {
        return "*** SDAD invalido";
    }
    if (rec[DYN_HASH_ALGORITHM] != HASH_SHA1) return "*** Algoritmo hash invalido";
    const int lDd = rec[DYN_DATA_LENGTH];
    if (lDd > n - ODA_DYNAMIC_FIXED_BYTES) return "*** Tam. ICC Dynamic Data invalido";
    for (int i = DYN_DATA + lDd; i < n - HASH_TRAILER_BYTES; ++i) {
        if (rec[i] != ODA_PAD_DYNAMIC) return "*** SDAD invalido";
    }
    Sha1Context sha;
    vSha1Init(&sha);
    vSha1Update(&sha, rec + HASHED_FROM, n - HASH_TRAILER_BYTES - HASHED_FROM);
    vSha1Update(&sha, extra, extraLen);
    if (!bHashMatches(&sha, rec, n)) return "*** SDAD hash invalido";
    dynamic->data = rec + DYN_DATA;
    dynamic->len = lDd;
    return nullptr;
}

const char *pszOdaDynamicNumber(const OdaDynamicData &d, const uint8_t **number, int *len) {
    if (d.len < 1) return "*** Tam. ICC Dynamic Number invalido";
    const int n = d.data[0];
    if (n < ODA_DYNAMIC_NUMBER_MIN || n > ODA_DYNAMIC_NUMBER_MAX || 1 + n > d.len) {
        return "*** Tam. ICC Dynamic Number invalido";
    }
    *number = d.data + 1;
    *len = n;
    return nullptr;
}
