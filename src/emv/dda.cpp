// Dynamic data authentication: the ICC key, INTERNAL AUTHENTICATE and the
// check of the signed dynamic application data.
#include "emv/dda.h"

#include "base/config.h"
#include "base/data.h"
#include "base/trace.h"
#include "card/card.h"
#include "padrix.h"

namespace {

constexpr uint16_t TAG_DDOL = 0x9F49;
constexpr uint16_t TAG_UNPREDICTABLE = 0x9F37;
constexpr uint16_t TAG_DYNAMIC_NUMBER = 0x9F4C;
constexpr uint16_t TAG_SDAD = 0x9F4B;
constexpr uint16_t TAG_FORMAT1 = 0x80;
constexpr uint16_t TAG_FORMAT2 = 0x77;

// The DDOL used when the card gives none and the configuration none.
constexpr uint8_t kDefaultDdol[] = {0x9F, 0x37, 0x04};

// The signed dynamic application data in an answer: format 1 is the value
// of template 80, format 2 the value of 9F4B in template 77.
bool bFindSignature(const uint8_t *answer, int answerLen, const uint8_t **sdad, int16_t *len) {
    if (iTlvFind(TAG_FORMAT1, 0, answerLen, answer, len, sdad)) return true;
    int16_t tplLen = 0;
    const uint8_t *tpl = nullptr;
    if (!iTlvFind(TAG_FORMAT2, 0, answerLen, answer, &tplLen, &tpl)) return false;
    return iTlvFind(TAG_SDAD, 0, tplLen, tpl, len, sdad) != 0;
}

// The DDOL: the card's, else the configured default, else 9F37 04.
void vChooseDdol(const uint8_t **ddol, int *len) {
    const OdaObject card = odaFind(TAG_DDOL);
    if (card.present) {
        *ddol = card.value;
        *len = card.len;
    } else if (g_settings.defaultDdolLen > 0) {
        *ddol = g_settings.defaultDdol;
        *len = g_settings.defaultDdolLen;
    } else {
        *ddol = kDefaultDdol;
        *len = sizeof kDefaultDdol;
    }
}

// The DDOL data: ODA_GO_ON, or the failure of DDA (a DDOL without the
// unpredictable number, or one that cannot be built).
int16_t iDdolData(uint8_t *data, int16_t *dataLen) {
    const uint8_t *ddol = nullptr;
    int ddolLen = 0;
    vChooseDdol(&ddol, &ddolLen);
    int offset = 0;
    int length = 0;
    if (!bOdaDolEntry(ddol, ddolLen, TAG_UNPREDICTABLE, &offset, &length)) {
        return iOdaFail("*** DDOL sem 9F37", PP_OK);
    }
    if (iDolBuild(ddol, static_cast<int16_t>(ddolLen), DDA_DDOL_DATA_MAX, data, dataLen) != PP_OK) {
        return iOdaFail("*** DDOL invalido", PP_OK);
    }
    return ODA_GO_ON;
}

// INTERNAL AUTHENTICATE and its answer's signature checked; the ICC
// dynamic number kept as 9F4C.
int16_t iInternalAuthenticate(const OdaKey &icc) {
    uint8_t ddolData[DDA_DDOL_DATA_MAX];
    int16_t ddolDataLen = 0;
    int16_t r = iDdolData(ddolData, &ddolDataLen);
    if (r != ODA_GO_ON) return r;

    uint8_t answer[DDA_ANSWER_MAX];
    int16_t answerLen = 0;
    r = iIccInternalAuthenticateAnswer(ddolDataLen, ddolData, sizeof answer, &answerLen, answer);
    if (r != PP_OK && r > PP_E_ICC_STATUS) return r;  // link and slot failures
    if (r != PP_OK) return iOdaFail("*** INTERNAL AUTHENTICATE recusado", PP_OK);

    uint8_t rec[RSA_MAX_BYTES];
    const uint8_t *number = nullptr;
    int numberLen = 0;
    if (const char *line = pszDdaCheckAnswer(icc, answer, answerLen, ddolData, ddolDataLen, rec,
                                             &number, &numberLen)) {
        return iOdaFail(line, PP_OK);
    }
    r = iTlvStoreAdd(TAG_DYNAMIC_NUMBER, static_cast<int16_t>(numberLen), number, nullptr);
    if (r != PP_OK) return r;
    return ODA_GO_ON;
}

}  // namespace

const char *pszDdaCheckAnswer(const OdaKey &icc, const uint8_t *answer, int answerLen,
                              const uint8_t *ddolData, int ddolDataLen, uint8_t *rec,
                              const uint8_t **number, int *numberLen) {
    const uint8_t *sdad = nullptr;
    int16_t sdadLen = 0;
    if (!bFindSignature(answer, answerLen, &sdad, &sdadLen)) return "*** SDAD ausente";
    OdaDynamicData dynamic;
    if (const char *line =
            pszOdaOpenDynamicSignature(icc, sdad, sdadLen, ddolData, ddolDataLen, rec, &dynamic)) {
        return line;
    }
    return pszOdaDynamicNumber(dynamic, number, numberLen);
}

int16_t iEmvOfflineDda(const uint8_t *aid, uint8_t aidLen, const char *date) {
    uint8_t *tvr = g_pbTvr;
    if (g_pbTsi != nullptr) g_pbTsi[0] |= ODA_TSI1_PERFORMED;
    if (tvr != nullptr) tvr[0] |= ODA_TVR1_DDA_FAILED;  // until the signature is shown good

    OdaKey issuer;
    int16_t r = iOdaIssuerKey(aid, aidLen, date, tvr, &issuer);
    if (r != ODA_GO_ON) return r;
    OdaKey icc;
    r = iOdaIccKey(issuer, date, tvr, &icc);
    if (r != ODA_GO_ON) return r;
    r = iInternalAuthenticate(icc);
    if (r != ODA_GO_ON) return r;

    if (tvr != nullptr) tvr[0] &= static_cast<uint8_t>(~ODA_TVR1_DDA_FAILED);
    return PP_OK;
}
