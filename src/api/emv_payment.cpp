// PP_iEmvSetTransaction, PP_iEmvGetData and PP_iEmvComplete: the host's side
// of an EMV payment around the chip acquisition of PP_iGetCard.

#include "base/busy.h"
#include "base/state.h"
#include "base/trace.h"
#include "emv/completion.h"
#include "emv/data_out.h"
#include "emv/payment.h"
#include "padrix.h"

extern "C" int16_t PP_API PP_iEmvSetTransaction(int16_t iType, uint32_t ulAmount,
                                                uint32_t ulAmountOther, int16_t iCurrency,
                                                int16_t iExponent, const char *pszTime) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    return iEmvAnnounce(iType, ulAmount, ulAmountOther, iCurrency, iExponent, pszTime);
}

extern "C" int16_t PP_API PP_iEmvGetData(const uint8_t *pbTags, int16_t iTagsLen, uint8_t *pbOut,
                                         int16_t *piOutLen) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    return iEmvGetData(pbTags, iTagsLen, pbOut, piOutLen);
}

extern "C" int16_t PP_API PP_iEmvComplete(int16_t iOutcome, const char *pszArc,
                                          const uint8_t *pbIssuerData, int16_t iIssuerDataLen) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    iTraceText("");
    iTraceText(">>>>>>>>>>>>>>>>>> PP_iEmvComplete");
    const int16_t r = iEmvComplete(iOutcome, pszArc, pbIssuerData, iIssuerDataLen);
    iTraceText("<<<<<<<<<<<<<<<<<< PP_iEmvComplete");
    iTraceNumber(r);
    return r;
}
