// Final SELECT, GET PROCESSING OPTIONS and the reading of the records that
// the AFL names.
#include "emv/read.h"

#include <cstring>
#include <iterator>

#include "card/card.h"
#include "card/static_data.h"
#include "emv/oda.h"
#include "base/data.h"
#include "base/trace.h"

namespace {

constexpr uint16_t TAG_DF_NAME = 0x84;
constexpr uint16_t TAG_FCI_PROPRIETARY = 0xA5;
constexpr uint16_t TAG_LABEL = 0x50;
constexpr uint16_t TAG_PRIORITY = 0x87;
constexpr uint16_t TAG_CODE_TABLE = 0x9F11;
constexpr uint16_t TAG_PDOL = 0x9F38;
constexpr uint16_t TAG_RECORD = 0x70;
constexpr uint16_t TAG_AIP = 0x82;

constexpr uint8_t CODE_TABLE_MAX = 9;
constexpr uint8_t CODE_TABLE_EXTRA = 16;

// Data objects taken from each record into the store, in this order.
constexpr uint16_t kRecordTags[] = {
    0x5F24, 0x5A,   0x8C,   0x57,   0x5F20, 0x5F28, 0x5F34, 0x8E,   0x9F07, 0x9F0E, 0x9F0F,
    0x9F1F, 0x5F25, 0x5F30, 0x8D,   0x8F,   0x90,   0x92,   0x93,   0x97,   0x9F05, 0x9F08,
    0x9F0B, 0x9F0D, 0x9F14, 0x9F20, 0x9F23, 0x9F32, 0x9F3B, 0x9F42, 0x9F43, 0x9F44, 0x9F4A,
};
// The ICC public key and the DDOL, taken only when the terminal does DDA or
// CDA.
constexpr uint16_t kIccKeyTags[] = {0x9F46, 0x9F47, 0x9F48, 0x9F49};
// Without them the transaction cannot go on.
constexpr uint16_t kMandatoryTags[] = {0x5F24, 0x5A, 0x8C};
// Missing ones set "ICC data missing" in the TVR.
constexpr uint16_t kExpectedTags[] = {0x57,   0x5F20, 0x5F28, 0x5F34, 0x8E,
                                      0x9F07, 0x9F0E, 0x9F0F, 0x9F1F};
// A card that refuses GET PROCESSING OPTIONS: its first record, these tags,
// all of them required.
constexpr uint16_t kLegacyTags[] = {0x57, 0x5F20, 0x9F1F};
// Decoded by iReadAflEntry as SFI 1 (0x08 >> 3), records 1 to 1, none of them for the static data.
constexpr uint8_t kLegacyAfl[EMV_AFL_ENTRY_SIZE] = {0x08, 0x01, 0x01, 0x00};

// Pairs a tag array with its length so that normal and legacy cards run through the same reading
// loop.
struct TagList {
    const uint16_t *tags;
    int count;
};

// Separates absence from damage: not found with a negative length is malformed data and an error,
// while plain absence returns PP_OK with `found` false.
int16_t iFind(uint16_t tag, int dataLen, const uint8_t *data, int16_t *len, const uint8_t **value,
              bool *found) {
    *found = iTlvFind(tag, 0, dataLen, data, len, value) != 0;
    return !*found && *len < 0 ? PP_E_CARD_DATA : PP_OK;
}

// Final SELECT and the FCI data objects; the PDOL data into `pdolData`.
int16_t iSelectAndBuildPdol(const uint8_t *aid, uint8_t aidLen, uint8_t *pdolData,
                            int16_t *pdolDataLen) {
    uint8_t fci[EMV_READ_CAPACITY];
    int16_t fciLen = 0;
    int16_t rc = iIccSelect(ICC_SELECT_FIRST, aid, aidLen, sizeof fci, true, &fciLen, fci);
    // Codes at or below PP_E_ICC_STATUS become a card data error; the others pass through
    // unchanged.
    if (rc != PP_OK) return rc <= PP_E_ICC_STATUS ? PP_E_CARD_DATA : rc;

    bool found = false;
    int16_t len = 0;
    const uint8_t *value = nullptr;
    rc = iFind(TAG_DF_NAME, fciLen, fci, &len, &value, &found);
    if (rc != PP_OK) return rc;
    if (!found) return PP_E_DATA_OBJECT;
    rc = iTlvStoreAdd(TAG_DF_NAME, len, value, nullptr);
    if (rc != PP_OK) return rc;

    int16_t propLen = 0;
    const uint8_t *prop = nullptr;
    rc = iFind(TAG_FCI_PROPRIETARY, fciLen, fci, &propLen, &prop, &found);
    if (rc != PP_OK) return rc;
    if (!found) return PP_E_DATA_OBJECT;

    constexpr uint16_t kFciTags[] = {TAG_LABEL, TAG_PRIORITY};  // stored as they are
    for (uint16_t tag : kFciTags) {
        rc = iFind(tag, propLen, prop, &len, &value, &found);
        if (rc != PP_OK) return rc;
        if (!found) continue;
        rc = iTlvStoreAdd(tag, len, value, nullptr);
        if (rc != PP_OK) return rc;
    }
    rc = iFind(TAG_CODE_TABLE, propLen, prop, &len, &value, &found);
    if (rc != PP_OK) return rc;
    if (found) {
        // The length is tested first so that value[0] is read only when it exists.
        if (len != 1 || value[0] < 1 ||
            (value[0] > CODE_TABLE_MAX && value[0] != CODE_TABLE_EXTRA)) {
            return PP_E_DATA_OBJECT;
        }
        rc = iTlvStoreAdd(TAG_CODE_TABLE, len, value, nullptr);
        if (rc != PP_OK) return rc;
    }

    *pdolDataLen = 0;
    rc = iFind(TAG_PDOL, propLen, prop, &len, &value, &found);
    if (rc != PP_OK) return rc;
    if (!found) return PP_OK;
    if (len > EMV_PDOL_MAX) return PP_E_TOO_LONG;
    return iDolBuild(value, len, EMV_READ_CAPACITY, pdolData, pdolDataLen);
}

// The data objects of `tags` that a record template holds, into the store
// (or, for the ICC key's, beside it).
int16_t iStoreTags(const TagList &tags, int16_t tplLen, const uint8_t *tpl, bool iccKey = false) {
    for (int i = 0; i < tags.count; ++i) {
        bool found = false;
        int16_t vlen = 0;
        const uint8_t *value = nullptr;
        int16_t rc = iFind(tags.tags[i], tplLen, tpl, &vlen, &value, &found);
        if (rc != PP_OK) return rc;
        if (!found) continue;
        rc = iccKey ? iOdaKeepIccObject(tags.tags[i], vlen, value)
                    : iTlvStoreAdd(tags.tags[i], vlen, value, nullptr);
        if (rc != PP_OK) return rc;
    }
    return PP_OK;
}

// Reads the records of one AFL entry into the store and the static data.
int16_t iReadAflEntry(const uint8_t *entry, const uint8_t *aip, const TagList &tags) {
    const uint8_t sfi = entry[0] >> 3;
    const int first = entry[1];
    const int last = entry[2];
    const int oda = entry[3];
    if (first == 0 || last < first || oda > last - first + 1 || sfi == 0 || sfi > EMV_SFI_MAX) {
        return PP_E_DATA_OBJECT;
    }
    for (int rec = first; rec <= last; ++rec) {
        uint8_t record[EMV_READ_CAPACITY];
        int16_t len = 0;
        int16_t rc =
            iIccReadRecord(sfi, static_cast<uint8_t>(rec), sizeof record, false, &len, record);
        if (rc == PP_E_ICC_RECORD_NOT_FOUND) return PP_E_DATA_OBJECT;
        if (rc != PP_OK) return rc <= PP_E_ICC_STATUS ? PP_E_CARD_DATA : rc;

        int16_t tplLen = 0;
        const uint8_t *tpl = nullptr;
        const bool hasTemplate = iTlvFind(TAG_RECORD, 0, len, record, &tplLen, &tpl) != 0;
        if (!hasTemplate && sfi <= EMV_SFI_TEMPLATE_MAX) return PP_E_CARD_DATA;

        if (bOdaCollectsStaticData(aip) && rec < first + oda) {
            const bool appended = sfi <= EMV_SFI_TEMPLATE_MAX ? bStaticDataAppend(tpl, tplLen)
                                                              : bStaticDataAppend(record, len);
            if (!appended) return PP_E_TOO_LONG;
        }
        if (!hasTemplate) continue;

        rc = iStoreTags(tags, tplLen, tpl);
        if (rc != PP_OK) return rc;
        if (tags.tags == kRecordTags && bOdaReadsIccKey()) {
            rc = iStoreTags(TagList{kIccKeyTags, static_cast<int>(std::size(kIccKeyTags))}, tplLen,
                            tpl, true);
            if (rc != PP_OK) return rc;
        }
    }
    return PP_OK;
}

bool bStored(uint16_t tag) {
    int16_t len = 0;
    return iTlvStoreFind(tag, &len, nullptr) != 0;
}

}  // namespace

uint8_t g_abPdolData[EMV_READ_CAPACITY];
int16_t g_iPdolDataLen = 0;

int16_t iEmvReadApplicationData(const uint8_t *aid, uint8_t aidLen) {
    iTraceText("-- EMV: Get Processing Options");
    g_iPdolDataLen = 0;
    uint8_t *pdolData = g_abPdolData;
    int16_t pdolDataLen = 0;
    int16_t rc = iSelectAndBuildPdol(aid, aidLen, pdolData, &pdolDataLen);
    if (rc != PP_OK) return rc;
    g_iPdolDataLen = pdolDataLen;

    uint8_t gpo[EMV_READ_CAPACITY];
    int16_t gpoLen = 0;
    rc = iIccGetProcessingOptions(pdolDataLen, pdolData, sizeof gpo, &gpoLen, gpo);

    uint8_t aip[EMV_AIP_SIZE] = {};
    const uint8_t *afl = kLegacyAfl;
    int aflLen = sizeof kLegacyAfl;
    TagList tags{kRecordTags, static_cast<int>(std::size(kRecordTags))};
    TagList required{kMandatoryTags, static_cast<int>(std::size(kMandatoryTags))};
    const bool legacy = rc == PP_E_ICC_STATUS;
    if (legacy) {
        tags = TagList{kLegacyTags, static_cast<int>(std::size(kLegacyTags))};
        required = tags;
    } else if (rc != PP_OK) {
        return rc > PP_E_ICC_STATUS ? rc : PP_E_CARD_REFUSED;
    } else {
        if (gpoLen < EMV_AIP_SIZE + EMV_AFL_ENTRY_SIZE ||
            gpoLen % EMV_AFL_ENTRY_SIZE != EMV_AIP_SIZE) {
            return PP_E_DATA_OBJECT;
        }
        if (gpoLen > EMV_AIP_AFL_MAX) return PP_E_TOO_LONG;
        std::memcpy(aip, gpo, EMV_AIP_SIZE);
        if (g_pbAip != nullptr) {
            std::memcpy(g_pbAip, aip, EMV_AIP_SIZE);
        } else {
            rc = iTlvStoreAdd(TAG_AIP, EMV_AIP_SIZE, aip, &g_pbAip);
            if (rc != PP_OK) return rc;
        }
        afl = gpo + EMV_AIP_SIZE;
        aflLen = gpoLen - EMV_AIP_SIZE;
    }

    iTraceText("-- EMV: Read Application Data");
    vStaticDataClear();
    vOdaClearIccObjects();
    for (int pos = 0; pos + EMV_AFL_ENTRY_SIZE <= aflLen; pos += EMV_AFL_ENTRY_SIZE) {
        rc = iReadAflEntry(afl + pos, aip, tags);
        if (rc != PP_OK) return rc;
    }

    for (int i = 0; i < required.count; ++i) {
        if (!bStored(required.tags[i])) return PP_E_DATA_OBJECT;
    }
    if (legacy) return EMV_LEGACY_CARD;

    for (uint16_t tag : kExpectedTags) {
        if (bStored(tag)) continue;
        if (g_pbTvr != nullptr) g_pbTvr[0] |= EMV_TVR1_ICC_DATA_MISSING;
        break;
    }
    return PP_OK;
}
