// The steps of the issuer key recovery that SDA runs one by one (its own
// checks come between them), and the checks it shares with the ICC key.
#pragma once

#include <cstdint>

#include "crypto/sha1.h"
#include "emv/oda.h"

// Tags 8F, 90 and 9F32 of the store.
struct OdaIssuerObjects {
    OdaObject caIndex, cert, issuerExp;
};

// The three data objects are there: ODA_GO_ON; PP_OK when one is missing;
// PP_E_DATA_OBJECT when 8F is not one byte or 9F32 not one to three bytes.
int16_t iOdaFindIssuerObjects(OdaIssuerObjects &o);

// The issuer key from the objects: see iOdaIssuerKey.
int16_t iOdaIssuerKeyFrom(const OdaIssuerObjects &o, const uint8_t *aid, uint8_t aidLen,
                          const char *date, uint8_t *tvr, OdaKey *issuer);

// The issuer identifier (certificate bytes 3-6) against the PAN: null when
// it matches, else the trace line of the failure.
const char *pszOdaIssuerIdCheck(const uint8_t *issuerId, const OdaObject &pan);

// A certificate's expiry (BCD MMYY) on `date` (YYYYMMDD, null: no test):
// null when valid, else the trace line of the failure.
const char *pszOdaExpiryCheck(const uint8_t *expiry, const char *date);

// Feeds the static data to be authenticated to the hash.
void vOdaHashStaticData(Sha1Context *sha);

// Feeds the value of every tag of the SDA tag list (9F4A) to the hash:
// null, or the trace line of the entry that cannot be used.
const char *pszOdaHashTagList(Sha1Context *sha);
