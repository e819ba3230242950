// The public-key recoveries of DDA and CDA on hostile bytes: an issuer key
// of any length up to the largest the store holds (248 bytes) and any
// exponent of one to three bytes, ICC certificates, remainders and
// exponents of any length with hostile static data and tag lists, and
// INTERNAL AUTHENTICATE and GENERATE AC answers of any form, opened with
// the ICC key when one recovers and with the input's key otherwise.
//
// Input: the issuer key (length byte, modulus, length byte, exponent), the
// data objects 5A, 82, 9F4A, 9F46, 9F47, 9F48 (length byte and value
// each), the static data (length byte, value), then for the signatures:
// the INTERNAL AUTHENTICATE answer and the DDOL data, the unpredictable
// number, the PDOL and CDOL1 data and the GENERATE AC template.
#include <cstdint>
#include <cstring>

#include "card/card.h"
#include "card/static_data.h"
#include "checks.h"
#include "emv/cda.h"
#include "emv/dda.h"
#include "emv/oda.h"
#include "padrix.h"

namespace {

using fuzzcheck::Guarded;
using fuzzcheck::require;

// Fields of the input, each after its length byte; short input gives
// short fields.
struct Reader {
    const uint8_t *p;
    size_t n;
    size_t take(size_t want, const uint8_t **out) {
        const size_t k = want < n ? want : n;
        *out = p;
        p += k;
        n -= k;
        return k;
    }
    size_t field(const uint8_t **out) {
        if (n == 0) return take(0, out);
        const size_t len = p[0];
        ++p;
        --n;
        return take(len, out);
    }
};

// A copy of a field in a buffer of its own size: a read past it is caught.
struct Field {
    Guarded bytes;
    int len;
    explicit Field(Reader &r) : bytes(0), len(0) {
        const uint8_t *v = nullptr;
        len = static_cast<int>(r.field(&v));
        bytes = Guarded(static_cast<size_t>(len));
        if (len > 0) std::memcpy(bytes.data(), v, static_cast<size_t>(len));
    }
};

void storeObjects(Reader &r) {
    vTlvStoreEmpty();
    vOdaClearIccObjects();
    vStaticDataClear();
    uint8_t tvr[5] = {};
    (void)iTlvStoreAdd(0x95, sizeof tvr, tvr, &g_pbTvr);
    for (uint16_t tag : {0x5A, 0x82, 0x9F4A}) {
        const uint8_t *v = nullptr;
        const size_t len = r.field(&v);
        (void)iTlvStoreAdd(tag, static_cast<int16_t>(len), v, nullptr);
    }
    for (uint16_t tag : {0x9F46, 0x9F47, 0x9F48}) {
        const uint8_t *v = nullptr;
        const size_t len = r.field(&v);
        // Three objects of 255 bytes need not fit the room kept for them.
        const int16_t kept = iOdaKeepIccObject(tag, static_cast<int16_t>(len), v);
        require(kept == PP_OK || kept == PP_E_TOO_LONG, "ICC object kept", kept);
    }
    const uint8_t *v = nullptr;
    const size_t len = r.field(&v);
    require(bStaticDataAppend(v, static_cast<int>(len)), "static data");
}

void signatures(Reader &r, const OdaKey &key) {
    uint8_t rec[RSA_MAX_BYTES];
    Field answer(r);
    Field ddol(r);
    const uint8_t *number = nullptr;
    int numberLen = 0;
    if (pszDdaCheckAnswer(key, answer.bytes.data(), answer.len, ddol.bytes.data(), ddol.len, rec,
                          &number, &numberLen) == nullptr) {
        require(numberLen >= ODA_DYNAMIC_NUMBER_MIN && numberLen <= ODA_DYNAMIC_NUMBER_MAX,
                "dynamic number length", numberLen);
        require(number > rec && number + numberLen <= rec + key.len, "dynamic number inside");
    }
    answer.bytes.check("INTERNAL AUTHENTICATE answer");

    Guarded un(ODA_UNPREDICTABLE_SIZE, 0);
    Field pdol(r);
    Field cdol(r);
    Field tpl(r);
    const CdaTransactionData data{pdol.bytes.data(), pdol.len, cdol.bytes.data(),
                                  cdol.len,          nullptr,  0};
    CdaFields f;
    if (pszCdaCheckAnswer(key, tpl.bytes.data(), tpl.len, un.data(), data, rec, &f) == nullptr) {
        require(f.ac > rec && f.ac + 8 <= rec + key.len, "cryptogram inside");
        require(f.atc >= tpl.bytes.data() && f.atc + 2 <= tpl.bytes.data() + tpl.len, "ATC inside");
    }
    tpl.bytes.check("GENERATE AC template");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r{data, size};
    OdaKey issuer;
    const uint8_t *v = nullptr;
    issuer.len = static_cast<int>(r.field(&v));
    if (issuer.len > RSA_MAX_BYTES) issuer.len = RSA_MAX_BYTES;
    if (issuer.len > 0) std::memcpy(issuer.modulus, v, static_cast<size_t>(issuer.len));
    issuer.expLen = static_cast<int>(r.field(&v) % (ODA_EXPONENT_MAX + 1));
    if (issuer.expLen > 0) std::memcpy(issuer.exponent, v, static_cast<size_t>(issuer.expLen));

    storeObjects(r);
    OdaKey icc;
    const int16_t rc = iOdaIccKey(issuer, "20240315", g_pbTvr, &icc);
    require(rc == ODA_GO_ON || rc == PP_OK || rc == PP_E_DATA_OBJECT, "ICC key result", rc);
    if (rc == ODA_GO_ON) {
        require(icc.len > 0 && icc.len <= RSA_MAX_BYTES, "ICC key length", icc.len);
        require(icc.expLen >= 1 && icc.expLen <= ODA_EXPONENT_MAX, "ICC exponent", icc.expLen);
    }
    signatures(r, rc == ODA_GO_ON ? icc : issuer);
    vTlvStoreEmpty();
    vOdaClearIccObjects();
    return 0;
}
