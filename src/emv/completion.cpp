// Completion of an EMV transaction: default action, issuer authentication,
// issuer scripts and the second GENERATE AC.
#include "emv/completion.h"

#include <cstring>

#include "base/config.h"
#include "base/data.h"
#include "base/trace.h"
#include "card/card.h"
#include "emv/cda.h"
#include "emv/cryptogram.h"
#include "emv/driver.h"
#include "emv/issuer_data.h"
#include "emv/payment.h"
#include "padrix.h"

namespace {

constexpr uint16_t kTagAip = 0x82;
constexpr uint16_t kTagAuthResponse = 0x8A;
constexpr uint16_t kTagCdol2 = 0x8D;
constexpr uint16_t kTagIacDefault = 0x9F0D;
constexpr uint16_t kTagIssuerAuth = 0x91;
constexpr uint16_t kTagScriptResults = 0x9F5B;
constexpr uint32_t kTagScriptCommand = 0x86;

constexpr uint8_t kArcApproved[EMV_ARC_SIZE] = {'0', '0'};
constexpr uint8_t kArcDeclined[EMV_ARC_SIZE] = {'0', '5'};
constexpr uint8_t kArcOfflineApproved[EMV_ARC_SIZE] = {'Y', '3'};  // unable to go online
constexpr uint8_t kArcOfflineDeclined[EMV_ARC_SIZE] = {'Z', '3'};

constexpr uint8_t kExternalAuthenticate[] = {0x00, 0x82, 0x00, 0x00};
constexpr int kHeaderSize = 4;
constexpr uint8_t kP1Tc = 0x40;

// Status words a script command may end with and the script go on.
constexpr uint8_t kSw1Done = 0x90;
constexpr uint8_t kSw1Warning62 = 0x62;
constexpr uint8_t kSw1Warning63 = 0x63;

constexpr int kTsiByte1 = 0;
constexpr uint8_t kCharFirst = 0x20;
constexpr uint8_t kCharLast = 0x7E;

// The scripts' results, kept in the store as 9F5B after every script.
struct ScriptResults {
    uint8_t bytes[EMV_SCRIPTS_MAX * EMV_SCRIPT_RESULT_SIZE];
    int count;
};

void setTvr(int byte, uint8_t bits) {
    if (g_pbTvr != nullptr) g_pbTvr[byte] |= bits;
}
void setTsi(uint8_t bits) {
    if (g_pbTsi != nullptr) g_pbTsi[kTsiByte1] |= bits;
}

// An exchange whose answer carries a status word: success or a status
// result; other failures (slot, link, an answer without status) do not.
bool statusAnswered(int16_t r) {
    return r == PP_OK || (r <= PP_E_ICC_STATUS && r >= PP_E_ICC_FILE_INVALIDATED);
}

bool arcValid(const char *arc) {
    for (int i = 0; i < EMV_ARC_SIZE; ++i) {
        const auto c = static_cast<uint8_t>(arc[i]);
        if (c < kCharFirst || c > kCharLast) return false;
    }
    return arc[EMV_ARC_SIZE] == '\0';
}

// Terminal action analysis for the default action: false (AAC) when a TVR
// bit is also set in the issuer action code - default (all bits without
// 9F0D) or the terminal action code - default.
int16_t defaultAction(bool *tc) {
    uint8_t iacDefault[EMV_TVR_SIZE];
    std::memset(iacDefault, 0xFF, sizeof iacDefault);
    int16_t len = 0;
    uint8_t *v = nullptr;
    if (iTlvStoreFind(kTagIacDefault, &len, &v)) {
        if (len != EMV_TVR_SIZE) return PP_E_DATA_OBJECT;
        std::memcpy(iacDefault, v, EMV_TVR_SIZE);
    }
    uint8_t tvr[EMV_TVR_SIZE] = {};
    if (g_pbTvr != nullptr) std::memcpy(tvr, g_pbTvr, EMV_TVR_SIZE);
    iTraceHex("TVR   ", tvr, EMV_TVR_SIZE);
    iTraceHex("IACdef", iacDefault, EMV_TVR_SIZE);
    iTraceHex("TACdef", g_settings.tacDefault, EMV_TVR_SIZE);
    *tc = !iBitsIntersect(tvr, iacDefault, EMV_TVR_SIZE) &&
          !iBitsIntersect(tvr, g_settings.tacDefault, EMV_TVR_SIZE);
    return PP_OK;
}

// EXTERNAL AUTHENTICATE with the issuer authentication data, when the card
// supports it; an answer other than 90 00 sets TVR byte 5 bit 0x40.
int16_t issuerAuthentication(const IssuerData &issuer) {
    if (issuer.auth == nullptr) return PP_OK;
    int16_t r = iTlvStoreSet(kTagIssuerAuth, issuer.authLen, issuer.auth);
    if (r != PP_OK) return r;
    if (g_pbAip == nullptr || (g_pbAip[0] & EMV_AIP1_ISSUER_AUTH) == 0) return PP_OK;

    iTraceText(EMV_TRACE_ISSUER_AUTH);
    uint8_t cmd[kHeaderSize + 1 + EMV_ISSUER_AUTH_MAX];
    std::memcpy(cmd, kExternalAuthenticate, kHeaderSize);
    cmd[kHeaderSize] = static_cast<uint8_t>(issuer.authLen);
    std::memcpy(cmd + kHeaderSize + 1, issuer.auth, static_cast<size_t>(issuer.authLen));
    uint8_t rsp[ICC_RSP_SIZE];
    int16_t rspLen = 0;
    r = iIccExchange(static_cast<int16_t>(kHeaderSize + 1 + issuer.authLen), cmd, &rspLen, rsp);
    if (!statusAnswered(r)) return r;
    setTsi(EMV_TSI1_ISSUER_AUTH);
    if (rsp[rspLen] != kSw1Done || rsp[rspLen + 1] != 0x00) {
        iTraceText("*** Issuer authentication failed");
        setTvr(EMV_TVR_BYTE_ISSUER, EMV_TVR5_ISSUER_AUTH_FAILED);
    }
    return PP_OK;
}

// Sends one script's commands in order until one is refused. The result
// byte goes to *result; the link's and the slot's failures are returned.
int16_t runScript(const IssuerScript &s, uint8_t *result) {
    int pos = 0;
    TlvItem item;
    int sequence = 0;
    while (iTlvNext(s.body, s.bodyLen, &pos, &item) == 1) {
        if (item.tag != kTagScriptCommand) continue;
        ++sequence;
        uint8_t rsp[ICC_RSP_SIZE];
        int16_t rspLen = 0;
        const int16_t r = iIccExchange(static_cast<int16_t>(item.len), item.value, &rspLen, rsp);
        if (!statusAnswered(r)) {
            *result = EMV_SCRIPT_FAILED | static_cast<uint8_t>(sequence < EMV_SCRIPT_SEQUENCE_MAX
                                                                   ? sequence
                                                                   : EMV_SCRIPT_SEQUENCE_MAX);
            return r;
        }
        const uint8_t sw1 = rsp[rspLen];
        if (sw1 != kSw1Done && sw1 != kSw1Warning62 && sw1 != kSw1Warning63) {
            *result = EMV_SCRIPT_FAILED | static_cast<uint8_t>(sequence < EMV_SCRIPT_SEQUENCE_MAX
                                                                   ? sequence
                                                                   : EMV_SCRIPT_SEQUENCE_MAX);
            return PP_OK;
        }
    }
    *result = EMV_SCRIPT_DONE;
    return PP_OK;
}

// The scripts of one template, in the order given; their results join 9F5B.
int16_t runScripts(const IssuerData &issuer, uint8_t templ, ScriptResults *results) {
    bool traced = false;
    for (int i = 0; i < issuer.scriptCount; ++i) {
        const IssuerScript &s = issuer.scripts[i];
        if (s.templ != templ) continue;
        if (!traced) iTraceText(EMV_TRACE_SCRIPTS);
        traced = true;
        uint8_t *out = results->bytes + results->count * EMV_SCRIPT_RESULT_SIZE;
        std::memcpy(out + 1, s.id, EMV_SCRIPT_ID_SIZE);
        const int16_t r = runScript(s, &out[0]);
        ++results->count;
        setTsi(EMV_TSI1_SCRIPTS);
        if ((out[0] & EMV_SCRIPT_FAILED) != 0) {
            setTvr(EMV_TVR_BYTE_ISSUER, templ == EMV_TEMPLATE_BEFORE
                                            ? EMV_TVR5_SCRIPT_BEFORE_FAILED
                                            : EMV_TVR5_SCRIPT_AFTER_FAILED);
        }
        (void)iTlvStoreSet(kTagScriptResults,
                           static_cast<int16_t>(results->count * EMV_SCRIPT_RESULT_SIZE),
                           results->bytes);
        if (r != PP_OK) return r;
    }
    return PP_OK;
}

// The second GENERATE AC over the CDOL2 data; its answer replaces the
// first one's in the store. *cid receives the card's CID.
int16_t secondGenerateAc(const uint8_t *cdol2, int16_t cdol2Len, bool tc, uint8_t *cid) {
    iTraceText(EMV_TRACE_COMPLETION);
    uint8_t data[AC_DOL_DATA_MAX];
    int16_t dataLen = 0;
    int16_t r = iDolBuild(cdol2, cdol2Len, AC_DOL_DATA_MAX, data, &dataLen);
    if (r != PP_OK) return r;
    uint8_t rsp[AC_RSP_CAPACITY];
    int16_t rspLen = 0;
    // With CDA a TC is asked for with a signature, which must verify.
    if (tc && bCdaReady()) {
        r = iCdaSecondGenerateAC(kP1Tc, cdol2, cdol2Len, data, dataLen, AC_RSP_CAPACITY, &rspLen,
                                 rsp);
    } else {
        r = iIccGenerateAC(tc ? kP1Tc : AC_P1_AAC, dataLen, data, AC_RSP_CAPACITY, &rspLen, rsp);
    }
    if (r != PP_OK) return r;
    if (rspLen < AC_RSP_MIN) return PP_E_CARD_DATA;
    vEmvStoreCryptogram(rsp, rspLen);
    *cid = rsp[AC_RSP_CID];
    return PP_OK;
}

void traceOutcome() {
    uint8_t tvr[EMV_TVR_SIZE] = {};
    uint8_t tsi[2] = {};
    if (g_pbTvr != nullptr) std::memcpy(tvr, g_pbTvr, sizeof tvr);
    if (g_pbTsi != nullptr) std::memcpy(tsi, g_pbTsi, sizeof tsi);
    iTraceHex("TVR   ", tvr, sizeof tvr);
    iTraceHex("TSI   ", tsi, sizeof tsi);
}

int16_t cryptogramResult(uint8_t cid) {
    const uint8_t type = cid & AC_CID_TYPE_MASK;
    if (type == AC_CID_TC) return PP_OK;
    if (type == AC_CID_AAC) return PP_E_DECLINED;
    return PP_E_CARD_DATA;
}

// The steps once the transaction is closed for further calls.
int16_t completeSteps(int16_t outcome, const uint8_t *arc, const IssuerData &issuer) {
    int16_t cdol2Len = 0;
    uint8_t *cdol2 = nullptr;
    if (!iTlvStoreFind(kTagCdol2, &cdol2Len, &cdol2)) return PP_E_DATA_OBJECT;

    bool tc = outcome == EMV_OUTCOME_APPROVED;
    if (outcome == EMV_OUTCOME_UNABLE) {
        const int16_t r = defaultAction(&tc);
        if (r != PP_OK) return r;
        arc = tc ? kArcOfflineApproved : kArcOfflineDeclined;
    }
    int16_t r = iTlvStoreSet(kTagAuthResponse, EMV_ARC_SIZE, arc);
    if (r != PP_OK) return r;

    // Without an issuer's answer there is nothing to authenticate or run.
    ScriptResults results = {};
    if (outcome != EMV_OUTCOME_UNABLE) {
        r = issuerAuthentication(issuer);
        if (r != PP_OK) return r;
        r = runScripts(issuer, EMV_TEMPLATE_BEFORE, &results);
        if (r != PP_OK) return r;
    }
    // CDOL2 lies before anything the steps above may have moved.
    if (!iTlvStoreFind(kTagCdol2, &cdol2Len, &cdol2)) return PP_E_DATA_OBJECT;
    uint8_t cid = 0;
    r = secondGenerateAc(cdol2, cdol2Len, tc, &cid);
    if (r == PP_OK && outcome != EMV_OUTCOME_UNABLE) {
        r = runScripts(issuer, EMV_TEMPLATE_AFTER, &results);
    }
    traceOutcome();
    if (r != PP_OK) return r;
    return cryptogramResult(cid);
}

}  // namespace

int16_t iEmvComplete(int16_t outcome, const char *arc, const uint8_t *issuerData,
                     int16_t issuerDataLen) {
    if (outcome != EMV_OUTCOME_APPROVED && outcome != EMV_OUTCOME_DECLINED &&
        outcome != EMV_OUTCOME_UNABLE) {
        return PP_E_INVALID_ARG;
    }
    const uint8_t *arcBytes = outcome == EMV_OUTCOME_APPROVED ? kArcApproved : kArcDeclined;
    if (outcome != EMV_OUTCOME_UNABLE && arc != nullptr) {
        if (!arcValid(arc)) return PP_E_INVALID_ARG;
        arcBytes = reinterpret_cast<const uint8_t *>(arc);
    }
    static IssuerData issuer;  // keeps the library's stack small
    const int16_t r = iIssuerDataParse(issuerData, issuerDataLen, &issuer);
    if (r != PP_OK) return r;
    if (g_emvPayment != EmvPayment::Awaiting) return PP_E_NO_TRANSACTION;

    g_emvPayment = EmvPayment::Readable;
    return completeSteps(outcome, arcBytes, issuer);
}
