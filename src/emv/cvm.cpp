// The CVM list walk and what each method leaves for the host.

#include "emv/cvm.h"

#include "card/offline_pin.h"
#include "card/card.h"
#include "padrix.h"

namespace {

constexpr uint16_t TAG_AIP = 0x82;
constexpr uint16_t TAG_CVM_LIST = 0x8E;
constexpr uint16_t TAG_TVR = 0x95;
constexpr uint16_t TAG_TSI = 0x9B;
constexpr int TVR_BYTES = 5;
constexpr int TSI_BYTES = 2;
constexpr int TVR_BYTE1 = 0;
constexpr int TVR_BYTE3 = 2;
constexpr int TSI_BYTE1 = 0;
constexpr int16_t PIN_PLAINTEXT = 1;

// A value in the store through the pointer the transaction keeps, else by
// lookup; null when it is not there with at least `need` bytes.
uint8_t *pbStoreValue(uint8_t *kept, uint16_t tag, int need) {
    // `need` is tested only on a looked-up value; a kept pointer is returned as it stands, so it
    // must already refer to that many bytes.
    if (kept != nullptr) return kept;
    int16_t len = 0;
    uint8_t *value = nullptr;
    if (iTlvStoreFind(tag, &len, &value) && len >= need) return value;
    return nullptr;
}

void vSetBits(uint8_t *bytes, int index, uint8_t bits) {
    // A null pointer is tolerated, so callers can record findings without first checking that the
    // TVR or TSI is in the store.
    if (bytes != nullptr) bytes[index] |= bits;
}

void vSetFlags(PPCardRequest *req, uint16_t flags) {
    // The field is signed: the OR is done on the unsigned value, and flags set earlier survive.
    req->wVerifyFlags = static_cast<int16_t>(static_cast<uint16_t>(req->wVerifyFlags) | flags);
}

bool conditionAccepted(uint8_t condition) {
    return condition == CVM_ALWAYS || condition == CVM_IF_NOT_CASH || condition == CVM_IF_SUPPORTED;
}

bool methodKnown(uint8_t method) {
    // The range starts at 00, so "fail CVM" counts as known and reaches applyMethod, which fails
    // it without the unrecognised bit.
    return method <= CVM_ENCIPHERED_PIN_SIGNATURE || method == CVM_SIGNATURE ||
           method == CVM_NO_CVM;
}

// What one accepted rule came to: failed, done, or a failure of the PIN
// entry that ends the transaction.
enum class Rule { Failed, Done, Ended };

// Where a rule's findings go.
struct CvmTarget {
    // `results` has room for three bytes; `tvr` may be null, in which case the TVR bits are
    // dropped.
    PPCardRequest *req;
    uint8_t *results;
    uint8_t *tvr;
};

// Offline plaintext PIN, with or without signature.
Rule plaintextPin(const CvmTarget &t, uint8_t method, int16_t *failure) {
    // The result sorts into three ways on: verified ends the walk with success, a blocked or
    // bypassed PIN fails only this rule, and anything else goes out through `failure` and stops
    // the whole walk.
    const int16_t r = iEmvOfflinePin(PIN_PLAINTEXT, t.req->iTimeout, t.req->pfnAbort);
    if (r == PP_OK) {
        vSetFlags(t.req, CVM_FLAG_OFFLINE_PIN);
        if (method == CVM_PLAIN_PIN_SIGNATURE) vSetFlags(t.req, CVM_FLAG_SIGNATURE);
        t.results[2] = CVM_RESULT_SUCCESSFUL;
        return Rule::Done;
    }
    if (r == PP_E_ICC_AUTH_BLOCKED || r == PP_E_ICC_DATA_INVALIDATED) {
        vSetBits(t.tvr, TVR_BYTE3, CVM_TVR3_PIN_LIMIT);
        t.results[2] = CVM_RESULT_FAILED;
        return Rule::Failed;
    }
    if (r == PP_E_CANCELLED) {
        // A bypass is no error to the caller: the rule fails, and the list may still offer another
        // method.
        vSetBits(t.tvr, TVR_BYTE3, CVM_TVR3_PIN_NOT_ENTERED);
        t.results[2] = CVM_RESULT_FAILED;
        return Rule::Failed;
    }
    *failure = r;
    return Rule::Ended;
}

// Applies the method of an accepted rule of a known method.
Rule applyMethod(const CvmTarget &t, uint8_t method, int16_t *failure) {
    switch (method) {
        case CVM_PLAIN_PIN:
        case CVM_PLAIN_PIN_SIGNATURE:
            return plaintextPin(t, method, failure);
        case CVM_ONLINE_PIN:
            // The outcome is not known here, since the host or the signature decides later; the
            // rule still counts as done and ends the walk.
            t.results[2] = CVM_RESULT_UNKNOWN;
            vSetFlags(t.req, CVM_FLAG_ONLINE_PIN);
            vSetBits(t.tvr, TVR_BYTE3, CVM_TVR3_ONLINE_PIN);
            return Rule::Done;
        case CVM_SIGNATURE:
            t.results[2] = CVM_RESULT_UNKNOWN;
            vSetFlags(t.req, CVM_FLAG_SIGNATURE);
            return Rule::Done;
        case CVM_NO_CVM:
            t.results[2] = CVM_RESULT_SUCCESSFUL;
            return Rule::Done;
        default:  // fail CVM processing, enciphered offline PIN (not performed)
            t.results[2] = CVM_RESULT_FAILED;
            return Rule::Failed;
    }
}

}  // namespace

int16_t iEmvCvmProcess(PPCardRequest *req, uint8_t *results) {
    if (req == nullptr || results == nullptr) return PP_E_INVALID_ARG;
    // These values, 3F 00 00, stay when the card does not support verification, has no list, or no
    // rule gets as far as being applied.
    results[0] = CVM_RESULTS_NONE;
    results[1] = 0x00;
    results[2] = CVM_RESULT_UNKNOWN;

    const uint8_t *aip = pbStoreValue(g_pbAip, TAG_AIP, 1);
    if (aip == nullptr || (aip[0] & CVM_AIP1_SUPPORTED) == 0) return PP_OK;

    const CvmTarget t = {req, results, pbStoreValue(g_pbTvr, TAG_TVR, TVR_BYTES)};
    uint8_t *tsi = pbStoreValue(g_pbTsi, TAG_TSI, TSI_BYTES);

    int16_t listLen = 0;
    uint8_t *list = nullptr;
    if (!iTlvStoreFind(TAG_CVM_LIST, &listLen, &list)) {
        // A failed lookup with a negative length is reported as a data error; otherwise the list
        // counts as absent, which is noted in the TVR and does not stop the transaction.
        if (listLen < 0) return PP_E_DATA_OBJECT;
        vSetBits(t.tvr, TVR_BYTE1, CVM_TVR1_ICC_DATA_MISSING);
        return PP_OK;
    }
    if (listLen < CVM_LIST_MIN || listLen % CVM_RULE_SIZE != 0) return PP_E_DATA_OBJECT;

    // A list of 12 bytes holds two rules, at offsets 8 and 10.
    for (int pos = CVM_LIST_AMOUNTS; pos + CVM_RULE_SIZE <= listLen; pos += CVM_RULE_SIZE) {
        const uint8_t code = list[pos];
        const uint8_t condition = list[pos + 1];
        // A rule passed over for its condition leaves no trace in the results or the TVR.
        if (!conditionAccepted(condition)) continue;

        // Code 42, for example, gives method 02 (online PIN) with the apply-next bit set.
        const uint8_t method = code & CVM_METHOD_MASK;
        if (!methodKnown(method)) {
            vSetBits(t.tvr, TVR_BYTE3, CVM_TVR3_UNRECOGNISED);
            continue;
        }

        // Each applied rule overwrites the previous one, so the results describe the last rule
        // tried, while TVR bits from earlier failures remain.
        results[0] = code;
        results[1] = condition;
        int16_t failure = PP_OK;
        const Rule rule = applyMethod(t, method, &failure);
        // Leaves before the TSI bit is set, with the PIN dialogue's own code.
        if (rule == Rule::Ended) return failure;
        if (rule == Rule::Done) {
            vSetBits(tsi, TSI_BYTE1, CVM_TSI1_PERFORMED);
            return PP_OK;
        }
        if ((code & CVM_APPLY_NEXT) == 0) break;
    }

    // Reached when a failed rule forbids going on or the list runs out. This is still PP_OK: the
    // failure is told through the TVR, not the return value.
    vSetBits(t.tvr, TVR_BYTE3, CVM_TVR3_FAILED);
    vSetBits(tsi, TSI_BYTE1, CVM_TSI1_PERFORMED);
    return PP_OK;
}
