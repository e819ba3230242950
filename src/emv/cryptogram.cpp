// The first GENERATE AC and the SAM's check of the card's cryptogram.
#include "emv/cryptogram.h"

#include <cstring>

#include "crypto/sha1.h"
#include "card/card.h"
#include "card/sam_power.h"
#include "emv/cda.h"
#include "base/config.h"
#include "padrix.h"

uint8_t g_bDomestic = EMV_COUNTRY_UNKNOWN;

namespace {

constexpr uint16_t TAG_CDOL1 = 0x8C;
constexpr uint16_t TAG_TDOL = 0x97;
constexpr uint16_t TAG_TC_HASH = 0x98;
constexpr uint16_t TAG_AIP = 0x82;
constexpr uint16_t TAG_PAN = 0x5A;
constexpr uint16_t TAG_PAN_SEQUENCE = 0x5F34;
constexpr uint16_t TAG_TERMINAL_COUNTRY = 0x9F1A;
constexpr uint16_t TAG_CID = 0x9F27;
constexpr uint16_t TAG_ATC = 0x9F36;
constexpr uint16_t TAG_AC = 0x9F26;
constexpr uint16_t TAG_IAD = 0x9F10;

// A CDOL1 entry asking for the TC hash value: tag 98, length 20.
constexpr uint8_t TC_HASH_ENTRY[] = {0x98, AC_TC_HASH_SIZE};

constexpr int AIP_SIZE = 2;
constexpr int COUNTRY_SIZE = 2;
constexpr int ATC_SIZE = 2;

// The SAM's commands of the check (slot 1, class 01).
constexpr int16_t SAM_SLOT = PSAM_SLOT;
constexpr uint8_t SAM_SELECT_P1 = 0x02;
constexpr uint16_t SAM_FILE_KEYS = 0x6F62;
constexpr uint16_t SAM_FILE_KEY = 0xC300;  // one-byte identifier C3
constexpr uint8_t SAM_DERIVE_ISSUER = 0x00;
constexpr uint8_t SAM_DERIVE_CARD = 0x01;
constexpr uint8_t SAM_DERIVE_P2 = 0x02;
constexpr uint8_t SAM_CHECK_P2 = 0x00;

// Issuer-level block: PAN bytes 1 to 3, the terminal country code, zeros.
constexpr int ISSUER_PAN_BYTES = 3;
// Card-level block: PAN bytes 2 to 8, the PAN sequence number.
constexpr int CARD_PAN_FIRST = 1;
constexpr int CARD_PAN_BYTES = 7;

// The MAC input before padding: the CDOL1 data, the AIP, the ATC and four
// IAD bytes; with padding it may not exceed the check command's data.
constexpr int MAC_INPUT_SIZE =
    AC_DOL_DATA_MAX + AIP_SIZE + ATC_SIZE + AC_IAD_MAC_PART_SIZE + AC_MAC_BLOCK;

// A stored value of exactly `length` bytes, or null.
const uint8_t *storedValue(uint16_t tag, int16_t length) {
    int16_t len = 0;
    uint8_t *value = nullptr;
    if (!iTlvStoreFind(tag, &len, &value) || len != length) return nullptr;
    return value;
}

// When CDOL1 holds the bytes 98 14 anywhere, the SHA-1 of the TDOL
// data (empty without a TDOL) is stored as tag 98.
int16_t iTcHash(const uint8_t *cdol, int16_t cdolLen) {
    bool asked = false;
    for (int16_t i = 0; i + 1 < cdolLen; ++i) {
        if (cdol[i] == TC_HASH_ENTRY[0] && cdol[i + 1] == TC_HASH_ENTRY[1]) {
            asked = true;
            break;
        }
    }
    if (!asked) return PP_OK;

    uint8_t tdolData[AC_DOL_DATA_MAX];
    int16_t tdolDataLen = 0;
    int16_t tdolLen = 0;
    uint8_t *tdol = nullptr;
    if (iTlvStoreFind(TAG_TDOL, &tdolLen, &tdol)) {
        int16_t rc = iDolBuild(tdol, tdolLen, AC_DOL_DATA_MAX, tdolData, &tdolDataLen);
        if (rc != PP_OK) return rc;
    }

    Sha1Context context;
    uint8_t hash[SHA1_DIGEST_SIZE];
    vSha1Init(&context);
    vSha1Update(&context, tdolData, tdolDataLen);
    vSha1Final(hash, &context);
    return iTlvStoreAdd(TAG_TC_HASH, AC_TC_HASH_SIZE, hash, nullptr);
}

// A domestic card whose IAD asks for the check.
bool samCheckAsked(const uint8_t *rsp, int16_t rspLen) {
    return g_bDomestic == EMV_COUNTRY_DOMESTIC && rspLen >= AC_SAM_RSP_MIN &&
           rsp[AC_IAD_BYTE3] == AC_IAD_BYTE3_SAM && rsp[AC_IAD_BYTE1] >= AC_IAD_BYTE1_MIN;
}

// The two levels of the SAM's key: the issuer's from PAN bytes 1 to 3 and
// the terminal country, the card's from PAN bytes 2 to 8 and the PAN
// sequence number; then the zero block that opens the MAC.
int16_t iSamDiversify() {
    int16_t panLen = 0;
    uint8_t *pan = nullptr;
    if (!iTlvStoreFind(TAG_PAN, &panLen, &pan) || panLen <= 0) return PP_E_TOO_LONG;
    // The card-level block takes PAN bytes 2 to 8: a shorter PAN is refused
    // rather than filled from whatever follows it in the store.
    if (panLen < AC_PAN_MIN) return PP_E_DATA_OBJECT;

    // The terminal country code as the card was given it; the configured
    // one when the store has none.
    const uint8_t *country = storedValue(TAG_TERMINAL_COUNTRY, COUNTRY_SIZE);
    if (country == nullptr) country = g_settings.country;

    uint8_t block[SAM_LOAD_SIZE] = {};
    std::memcpy(block, pan, ISSUER_PAN_BYTES);
    std::memcpy(block + ISSUER_PAN_BYTES, country, COUNTRY_SIZE);
    int16_t rc = iSamLoad(SAM_SLOT, block);
    if (rc != PP_OK) return rc;
    rc = iSamDerive(SAM_SLOT, SAM_DERIVE_ISSUER, SAM_DERIVE_P2);
    if (rc != PP_OK) return rc;

    int16_t psnLen = 0;
    uint8_t *psn = nullptr;
    if (!iTlvStoreFind(TAG_PAN_SEQUENCE, &psnLen, &psn) || psnLen <= 0) return PP_E_DATA_OBJECT;
    std::memcpy(block, pan + CARD_PAN_FIRST, CARD_PAN_BYTES);
    block[CARD_PAN_BYTES] = psn[0];
    rc = iSamLoad(SAM_SLOT, block);
    if (rc != PP_OK) return rc;
    rc = iSamDerive(SAM_SLOT, SAM_DERIVE_CARD, SAM_DERIVE_P2);
    if (rc != PP_OK) return rc;

    std::memset(block, 0, sizeof block);
    return iSamLoad(SAM_SLOT, block);
}

// The SAM checks the card's AC over the CDOL1 data, the AIP, the ATC and
// IAD bytes 4 to 7, padded with zeros to a multiple of 8.
int16_t iSamCheckAc(const uint8_t *cdolData, int16_t cdolDataLen, const uint8_t *rsp) {
    const uint8_t *aip = storedValue(TAG_AIP, AIP_SIZE);
    if (aip == nullptr) return PP_E_DATA_OBJECT;

    // Check the length before anything is copied: the CDOL1 data alone may
    // already exceed what the command carries.
    const int macLen = cdolDataLen + AIP_SIZE + ATC_SIZE + AC_IAD_MAC_PART_SIZE;
    const int padded = (macLen + AC_MAC_BLOCK - 1) / AC_MAC_BLOCK * AC_MAC_BLOCK;
    if (padded > SAM_CHECK_MAC_DATA_MAX) return PP_E_TOO_LONG;

    uint8_t mac[MAC_INPUT_SIZE] = {};
    int pos = 0;
    std::memcpy(mac + pos, cdolData, static_cast<size_t>(cdolDataLen));
    pos += cdolDataLen;
    std::memcpy(mac + pos, aip, AIP_SIZE);
    pos += AIP_SIZE;
    std::memcpy(mac + pos, rsp + AC_RSP_ATC, ATC_SIZE);
    pos += ATC_SIZE;
    std::memcpy(mac + pos, rsp + AC_IAD_MAC_PART, AC_IAD_MAC_PART_SIZE);
    // The zeros of the padding are already there.
    return iSamCheckMac(SAM_SLOT, SAM_CHECK_P2, mac, static_cast<int16_t>(padded), rsp + AC_RSP_AC);
}

// The SAM diversifies its key from the PAN, the country and
// the PAN sequence number and checks the card's AC over the MAC input.
int16_t iSamCheckCryptogram(const uint8_t *cdolData, int16_t cdolDataLen, const uint8_t *rsp) {
    int16_t rc = iSamPower(1);
    if (rc != PP_OK) return rc;
    if (g_iPurseSam) return PP_OK;  // the purse SAM knows no such check

    rc = iSamSelectFile(SAM_SLOT, SAM_SELECT_P1, SAM_FILE_KEYS, 0, nullptr);
    if (rc != PP_OK) return rc;
    rc = iSamSelectFile(SAM_SLOT, SAM_SELECT_P1, SAM_FILE_KEY, 0, nullptr);
    if (rc != PP_OK) return rc;
    rc = iSamDiversify();
    if (rc != PP_OK) return rc;
    return iSamCheckAc(cdolData, cdolDataLen, rsp);
}

}  // namespace

int16_t iEmvGenerateAC(int16_t online) {
    int16_t cdolLen = 0;
    uint8_t *cdol = nullptr;
    if (!iTlvStoreFind(TAG_CDOL1, &cdolLen, &cdol)) return PP_E_DATA_OBJECT;

    int16_t rc = iTcHash(cdol, cdolLen);
    if (rc != PP_OK) return rc;

    uint8_t cdolData[AC_DOL_DATA_MAX];
    int16_t cdolDataLen = 0;
    rc = iDolBuild(cdol, cdolLen, AC_DOL_DATA_MAX, cdolData, &cdolDataLen);
    if (rc != PP_OK) return rc;

    // A CDA key that did not recover: the card is asked for an AAC.
    if (bCdaKeyFailed()) online = 0;
    uint8_t rsp[AC_RSP_CAPACITY];
    int16_t rspLen = 0;
    const uint8_t p1 = online ? AC_P1_ARQC : AC_P1_AAC;
    // An AAC is asked for without a signature.
    if (online && bCdaReady()) {
        rc = iCdaGenerateAC(p1, cdol, cdolLen, cdolData, cdolDataLen, nullptr, 0, AC_RSP_CAPACITY,
                            &rspLen, rsp);
    } else {
        rc = iIccGenerateAC(p1, cdolDataLen, cdolData, AC_RSP_CAPACITY, &rspLen, rsp);
    }
    if (rc != PP_OK) return rc;
    vEmvStoreCryptogram(rsp, rspLen);

    if (!online) return PP_E_DECLINED;
    // A format 1 answer comes as it stands: without CID, ATC and AC there is
    // nothing to judge.
    if (rspLen < AC_RSP_MIN) return PP_E_ICC_DATA_MISSING;
    const uint8_t type = rsp[AC_RSP_CID] & AC_CID_TYPE_MASK;
    if (type == AC_CID_AAC || type == AC_CID_TC) return PP_E_DECLINED;

    if (!samCheckAsked(rsp, rspLen)) return PP_OK;
    return iSamCheckCryptogram(cdolData, cdolDataLen, rsp);
}

void vEmvStoreCryptogram(const uint8_t *rsp, int16_t rspLen) {
    if (rsp == nullptr || rspLen < AC_RSP_MIN) return;
    (void)iTlvStoreSet(TAG_CID, 1, rsp + AC_RSP_CID);
    (void)iTlvStoreSet(TAG_ATC, ATC_SIZE, rsp + AC_RSP_ATC);
    (void)iTlvStoreSet(TAG_AC, ICC_CRYPTOGRAM_SIZE, rsp + AC_RSP_AC);
    (void)iTlvStoreSet(TAG_IAD, static_cast<int16_t>(rspLen - AC_RSP_IAD), rsp + AC_RSP_IAD);
}
