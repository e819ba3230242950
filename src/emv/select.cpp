// Application selection: payment system directory, terminal AID list,
// candidate list and the cardholder's menu.
#include "emv/select.h"

#include <cstdio>
#include <cstring>

#include "card/card.h"
#include "device/device.h"
#include "base/data.h"

// Builds the list of card applications the terminal can run and lets the cardholder pick one.
// iEmvSelectApplication clears the list and calls iSearch on the top directory; iSearch and
// iReadDirectory call each other to walk nested directories, and iListMethod takes over when the
// top directory is refused or has no first record. Both routes end in iAddCandidate, which fills
// the same position in g_aEmvCandidates and g_aEmvMenu and then raises the shared count. A top
// directory that has records but no match does not fall back to the list method.
EmvCandidate g_aEmvCandidates[EMV_CANDIDATES_MAX] = {};
MenuRecord g_aEmvMenu[EMV_CANDIDATES_MAX] = {};
int16_t g_iEmvCandidateCount = 0;
int g_iAidWorkingCount = EMV_WORKING_COUNT_CONFIGURED;

namespace {

constexpr uint16_t TAG_DF_NAME = 0x84;
constexpr uint16_t TAG_FCI_PROPRIETARY = 0xA5;
constexpr uint16_t TAG_DIR_SFI = 0x88;
constexpr uint16_t TAG_APP_TEMPLATE = 0x61;
constexpr uint16_t TAG_DDF_NAME = 0x9D;
constexpr uint16_t TAG_ADF_NAME = 0x4F;
constexpr uint16_t TAG_LABEL = 0x50;
constexpr uint16_t TAG_PRIORITY = 0x87;

constexpr uint8_t DIR_SFI_MIN = 1;
constexpr uint8_t DIR_SFI_MAX = 10;
constexpr int SWIPE_TEXT_SIZE = 64;

// Where a search ended: a result to hand up, or the list method to try.
enum class Next { kResult, kListMethod };

// Looks up a data object that must be present: 0; absent `absent`, broken
// PP_E_CARD_DATA.
int16_t iFindMandatory(uint16_t tag, int dataLen, const uint8_t *data, int16_t absent, int16_t *len,
                       const uint8_t **value) {
    // iTlvFind leaves a negative length for malformed data and zero for a missing object; that
    // length is all that tells the two apart here.
    if (iTlvFind(tag, 0, dataLen, data, len, value)) return PP_OK;
    return *len < 0 ? PP_E_CARD_DATA : absent;
}

// Looks up an optional data object: 0 found, 1 absent, PP_E_CARD_DATA broken.
int16_t iFindOptional(uint16_t tag, int occurrence, int dataLen, const uint8_t *data, int16_t *len,
                      const uint8_t **value) {
    if (iTlvFind(tag, occurrence, dataLen, data, len, value)) return PP_OK;
    return *len < 0 ? PP_E_CARD_DATA : 1;
}

// Relies on the order of the error codes: those at or below PP_E_ICC_STATUS count as an answer
// from the card, other failures are passed up unchanged by the callers.
bool bIsCardStatus(int16_t rc) {
    return rc <= PP_E_ICC_STATUS;
}

// Adds a candidate with its label and priority from `source` (a directory
// entry or the FCI proprietary template).
int16_t iAddCandidate(const uint8_t *name, int nameLen, int tableIndex, int sourceLen,
                      const uint8_t *source) {
    const int k = g_iEmvCandidateCount;
    // A full list or a name of unusable length is dropped without an error, so one odd entry does
    // not end the search.
    if (k >= EMV_CANDIDATES_MAX || nameLen < 1 || nameLen > AID_MAX_LEN) return PP_OK;
    EmvCandidate &c = g_aEmvCandidates[k];
    MenuRecord &m = g_aEmvMenu[k];

    int16_t labelLen = 0;
    const uint8_t *label = nullptr;
    // Both lookups come before the first write, so a malformed source leaves the slot and the
    // count as they were.
    int16_t rc = iFindOptional(TAG_LABEL, 0, sourceLen, source, &labelLen, &label);
    if (rc < 0) return rc;
    int16_t prioLen = 0;
    const uint8_t *prio = nullptr;
    int16_t rcPrio = iFindOptional(TAG_PRIORITY, 0, sourceLen, source, &prioLen, &prio);
    if (rcPrio < 0) return rcPrio;

    std::memset(&c, 0, sizeof c);
    std::memcpy(c.name, name, static_cast<size_t>(nameLen));
    c.nameLen = static_cast<uint8_t>(nameLen);
    c.tableIndex = static_cast<uint8_t>(tableIndex);

    std::memset(&m, 0, sizeof m);
    if (rc == PP_OK && labelLen >= 1 && labelLen <= EMV_LABEL_MAX &&
        iIsPrintable(reinterpret_cast<const char *>(label), labelLen)) {
        std::memcpy(m.label, label, static_cast<size_t>(labelLen));
    } else {
        const AidEntry &e = g_aidTable[tableIndex];
        for (int i = 0; i < EMV_LABEL_MAX && e.label[i] != '\0'; ++i) m.label[i] = e.label[i];
    }
    // The list position travels with the record, so the menu's answer still leads to the right
    // candidate if the records change order.
    m.result = static_cast<uint8_t>(k);
    m.priority = EMV_PRIORITY_NONE;
    // Only the low four bits count: 0x81 gives priority 1, while 0x80 leaves EMV_PRIORITY_NONE,
    // which lies above 1 to 15 and cannot be taken for a card's own value.
    if (rcPrio == PP_OK && prioLen == 1 && (prio[0] & EMV_PRIORITY_MASK) != 0) {
        m.priority = prio[0] & EMV_PRIORITY_MASK;
    }
    c.priority = m.priority;
    g_iEmvCandidateCount = static_cast<int16_t>(k + 1);
    return PP_OK;
}

// Declared early because the two functions call each other; depth bounds the recursion.
int16_t iSearch(const uint8_t *dirName, uint8_t dirNameLen, int depth, int16_t type, Next *next);

// Reads the directory file `sfi`; its entries become candidates or nested
// directories.
int16_t iReadDirectory(uint8_t sfi, int depth, int16_t type, Next *next) {
    const int working = iAidWorkingCount();
    for (int rec = 1; rec <= EMV_DIR_RECORD_MAX && g_iEmvCandidateCount < EMV_CANDIDATES_MAX;
         ++rec) {
        uint8_t record[EMV_SELECT_CAPACITY];
        int16_t len = 0;
        int16_t rc =
            iIccReadRecord(sfi, static_cast<uint8_t>(rec), sizeof record, true, &len, record);
        if (rc == PP_E_ICC_RECORD_NOT_FOUND) {
            // An empty directory at the top sends the search to the list method.
            if (rec == 1 && depth == 0) *next = Next::kListMethod;
            return PP_OK;
        }
        // Once the directory is open, a card's refusal to deliver a record is a data error, not a
        // reason to try the list method.
        if (rc != PP_OK) return bIsCardStatus(rc) ? PP_E_CARD_DATA : rc;

        // occ counts the templates within this record: every lookup starts again at the record's
        // beginning and passes over that many matches.
        for (int occ = 0; g_iEmvCandidateCount < EMV_CANDIDATES_MAX; ++occ) {
            int16_t entryLen = 0;
            const uint8_t *entry = nullptr;
            rc = iFindOptional(TAG_APP_TEMPLATE, occ, len, record, &entryLen, &entry);
            if (rc < 0) return rc;
            if (rc > 0) break;

            int16_t ddfLen = 0;
            const uint8_t *ddf = nullptr;
            rc = iFindOptional(TAG_DDF_NAME, 0, entryLen, entry, &ddfLen, &ddf);
            if (rc < 0) return rc;
            if (rc == PP_OK) {
                if (depth >= EMV_DDF_DEPTH_MAX) continue;  // nested too deep: skipped
                Next inner = Next::kResult;
                // The nested name points into this call's record buffer, which stays intact
                // because each level of the recursion has its own. inner is not examined, since
                // only depth 0 asks for the list method.
                rc = iSearch(ddf, static_cast<uint8_t>(ddfLen), depth + 1, type, &inner);
                if (rc != PP_OK) return rc;
                continue;
            }

            int16_t adfLen = 0;
            const uint8_t *adf = nullptr;
            rc = iFindOptional(TAG_ADF_NAME, 0, entryLen, entry, &adfLen, &adf);
            if (rc < 0) return rc;
            if (rc > 0 || adfLen < AID_MIN_LEN || adfLen > AID_MAX_LEN) continue;

            for (int i = 0; i < working; ++i) {
                const AidEntry &e = g_aidTable[i];
                // The table AID must be a prefix of the card's name: the five bytes A0 00 00 00 25
                // match a longer name that begins with them. The card's full name is stored, and
                // the first fitting row wins, so the table order matters.
                if (e.aidLen > adfLen || std::memcmp(e.aid, adf, e.aidLen) != 0) continue;
                if (!bEmvKindFits(e.kind, type)) continue;
                rc = iAddCandidate(adf, adfLen, i, entryLen, entry);
                if (rc != PP_OK) return rc;
                break;
            }
        }
    }
    return PP_OK;
}

// Selects a directory and reads it (step 1 and 2 of the search).
int16_t iSearch(const uint8_t *dirName, uint8_t dirNameLen, int depth, int16_t type, Next *next) {
    *next = Next::kResult;
    uint8_t fci[EMV_SELECT_CAPACITY];
    int16_t fciLen = 0;
    int16_t rc = iIccSelect(ICC_SELECT_FIRST, dirName, dirNameLen, sizeof fci, true, &fciLen, fci);
    if (rc != PP_OK) {
        // A directory the card refuses is no error: at the top the terminal table is tried
        // instead, and a nested one is passed over so that the remaining entries are still read.
        if (!bIsCardStatus(rc)) return rc;
        if (depth == 0) *next = Next::kListMethod;
        return PP_OK;
    }

    int16_t nameLen = 0;
    const uint8_t *name = nullptr;
    rc = iFindMandatory(TAG_DF_NAME, fciLen, fci, PP_E_DATA_OBJECT, &nameLen, &name);
    if (rc != PP_OK) return rc;
    // The card may answer with a longer name, but it has to begin with the one asked for.
    if (nameLen < dirNameLen || std::memcmp(name, dirName, dirNameLen) != 0) {
        return PP_E_DATA_OBJECT;
    }
    int16_t propLen = 0;
    const uint8_t *prop = nullptr;
    rc = iFindMandatory(TAG_FCI_PROPRIETARY, fciLen, fci, PP_E_DATA_OBJECT, &propLen, &prop);
    if (rc != PP_OK) return rc;
    int16_t sfiLen = 0;
    const uint8_t *sfi = nullptr;
    rc = iFindMandatory(TAG_DIR_SFI, propLen, prop, PP_E_DATA_OBJECT, &sfiLen, &sfi);
    if (rc != PP_OK) return rc;
    if (sfiLen != 1 || sfi[0] < DIR_SFI_MIN || sfi[0] > DIR_SFI_MAX) return PP_E_DATA_OBJECT;

    return iReadDirectory(sfi[0], depth, type, next);
}

// Tries each working entry of the terminal AID table by SELECT (first,
// then next occurrences while the card's DF names run longer).
int16_t iListMethod(int16_t type) {
    const int working = iAidWorkingCount();
    for (int i = 0; i < working && g_iEmvCandidateCount < EMV_CANDIDATES_MAX; ++i) {
        const AidEntry &e = g_aidTable[i];
        const uint8_t kind = static_cast<uint8_t>(e.kind);
        // Kinds other than 'C', 'D' and 0 to 15 bypass the type filter and are selected for any
        // requested type, unlike in iReadDirectory, where bEmvKindFits refuses them.
        const bool typed =
            e.kind == EMV_KIND_CREDIT || e.kind == EMV_KIND_DEBIT || kind <= EMV_KIND_PURSE_MAX;
        if (typed && !bEmvKindFits(e.kind, type)) continue;

        uint8_t p2 = ICC_SELECT_FIRST;
        for (int tries = 0;
             tries < EMV_SELECT_NEXT_MAX && g_iEmvCandidateCount < EMV_CANDIDATES_MAX; ++tries) {
            uint8_t fci[EMV_SELECT_CAPACITY];
            int16_t fciLen = 0;
            const int16_t sel = iIccSelect(p2, e.aid, e.aidLen, sizeof fci, true, &fciLen, fci);
            // An invalidated application is not offered, but its name is still read below to
            // decide whether to ask for a further occurrence.
            if (sel != PP_OK && sel != PP_E_ICC_FILE_INVALIDATED) {
                if (!bIsCardStatus(sel)) return sel;
                break;
            }
            p2 = ICC_SELECT_NEXT;

            int16_t nameLen = 0;
            const uint8_t *name = nullptr;
            int16_t rc = iFindOptional(TAG_DF_NAME, 0, fciLen, fci, &nameLen, &name);
            if (rc < 0) return rc;
            if (rc > 0) continue;
            // A name no longer than the table AID ends the search for this row. With a 5-byte
            // table AID, a 7-byte name leads to another SELECT and a 5-byte name does not.
            const bool last = nameLen <= e.aidLen || nameLen > AID_MAX_LEN;

            if (sel == PP_OK) {
                int16_t propLen = 0;
                const uint8_t *prop = nullptr;
                rc = iFindOptional(TAG_FCI_PROPRIETARY, 0, fciLen, fci, &propLen, &prop);
                if (rc < 0) return rc;
                if (rc == PP_OK) {
                    rc = iAddCandidate(name, nameLen, i, propLen, prop);
                    if (rc != PP_OK) return rc;
                }
            }
            if (last) break;
        }
    }
    return PP_OK;
}

}  // namespace

int iAidWorkingCount() {
    // The marker -1 stands for the configured count; any other negative value gives 0 and a value
    // of 12 is cut to 10, so callers can index g_aidTable up to the result.
    int n = g_iAidWorkingCount == EMV_WORKING_COUNT_CONFIGURED ? g_aidCount : g_iAidWorkingCount;
    if (n < 0) return 0;
    return n > AID_TABLE_MAX ? AID_TABLE_MAX : n;
}

bool bEmvKindFits(char kind, int16_t requestedType) {
    if (kind == EMV_KIND_CREDIT) {
        return requestedType == EMV_TYPE_ANY || requestedType == EMV_TYPE_CREDIT;
    }
    if (kind == EMV_KIND_DEBIT) {
        return requestedType == EMV_TYPE_ANY || requestedType == EMV_TYPE_DEBIT;
    }
    // The cast turns a negative char into a large number, so it cannot pass for a purse position.
    if (static_cast<uint8_t>(kind) <= EMV_KIND_PURSE_MAX) {
        return requestedType == EMV_TYPE_ANY || requestedType == EMV_TYPE_PURSE;
    }
    return false;
}

int16_t iEmvSelectApplication(const uint8_t *dirName, uint8_t dirNameLen,
                              const PPCardRequest *request, uint8_t *outAid, uint8_t *outAidLen,
                              uint8_t *outTableIndex) {
    const int16_t type = request != nullptr ? request->iAppType : EMV_TYPE_ANY;
    Next next = Next::kResult;
    if (dirName != nullptr) {
        // A nested directory of a running selection.
        return iSearch(dirName, dirNameLen, 1, type, &next);
    }
    if (outAid == nullptr || outAidLen == nullptr || outTableIndex == nullptr) {
        return PP_E_INVALID_ARG;
    }
    *outAidLen = 0;
    g_iEmvCandidateCount = 0;

    int16_t rc =
        iSearch(reinterpret_cast<const uint8_t *>(EMV_PSE_NAME), EMV_PSE_NAME_LEN, 0, type, &next);
    if (rc != PP_OK) return rc;
    if (next == Next::kListMethod) {
        rc = iListMethod(type);
        if (rc != PP_OK) return rc;
    }
    if (g_iEmvCandidateCount == 0) return PP_E_NO_APPLICATION;

    uint8_t chosen = 0;
    rc = iMenuSelect(g_aEmvMenu, g_iEmvCandidateCount, request != nullptr ? request->iTimeout : 0,
                     request != nullptr ? request->pfnAbort : nullptr, &chosen);
    if (rc != PP_OK) return rc;
    if (chosen >= g_iEmvCandidateCount) return PP_E_UNEXPECTED;

    const EmvCandidate &c = g_aEmvCandidates[chosen];
    *outTableIndex = c.tableIndex;
    const AidEntry &e = g_aidTable[c.tableIndex];
    if (e.swipeRequired) {
        char text[SWIPE_TEXT_SIZE];
        char label[AID_LABEL_SIZE] = {};
        std::memcpy(label, e.label, AID_LABEL_SIZE - 1);
        std::snprintf(text, sizeof text, EMV_SWIPE_FORMAT, label);
        const int16_t removed = iRemoveCardWithin(text, request != nullptr ? request->iTimeout : 0,
                                                  request != nullptr ? request->pfnAbort : nullptr);
        if (removed == PP_E_TIMEOUT || removed == PP_E_CANCELLED) return removed;
        return PP_E_SWIPE_REQUIRED;
    }
    std::memcpy(outAid, c.name, c.nameLen);
    *outAidLen = c.nameLen;
    return PP_OK;
}
