// Commands to the customer chip card in slot 0.
#include <cstring>

#include "card/card.h"
#include "base/data.h"

namespace {

// ------------------------------------------------------------ helpers
constexpr uint8_t SW1_WRONG_LE = 0x6C;
constexpr uint8_t SW1_MORE_DATA = 0x61;
constexpr uint8_t PROTOCOL_T1 = 1;

constexpr uint16_t TAG_FCI = 0x6F;
constexpr uint16_t TAG_RECORD = 0x70;
constexpr uint16_t TAG_FORMAT1 = 0x80;
constexpr uint16_t TAG_FORMAT2 = 0x77;
constexpr uint16_t TAG_AIP = 0x82;
constexpr uint16_t TAG_AFL = 0x94;
constexpr uint16_t TAG_CID = 0x9F27;
constexpr uint16_t TAG_ATC = 0x9F36;
constexpr uint16_t TAG_AC = 0x9F26;
constexpr uint16_t TAG_IAD = 0x9F10;
constexpr uint16_t TAG_COMMAND_TEMPLATE = 0x83;

// Exact sizes expected in a format 2 answer; an object of another size is reported as missing.
constexpr int AIP_SIZE = 2;
constexpr int AFL_ENTRY_SIZE = 4;
constexpr int CID_SIZE = 1;
constexpr int ATC_SIZE = 2;
constexpr int AC_SIZE = 8;
constexpr int INTAUTH_RSP_MIN = 10;  // tag, length and 8 bytes

// Asks the protocol of slot 0: *t1 true when the answer is the single byte 1.
int16_t iQueryT1(bool *t1) {
    int16_t len = 0;
    uint8_t buf[ICC_QUERY_SIZE] = {};
    *t1 = false;
    int16_t rc = PP_iSCGetCapabilities(ICC_SLOT, ICC_QUERY_PROTOCOL, &len, buf);
    // A failed query ends the calling command before anything is sent to the card, because the
    // form of the command depends on the protocol.
    if (rc != PP_OK) return rc;
    *t1 = len == 1 && buf[0] == PROTOCOL_T1;
    return PP_OK;
}

// A data object that an answer must carry: 0 and its value, PP_E_ICC_DATA_MISSING
// when absent, PP_E_CARD_DATA when the coding is broken.
int16_t iFindRequired(uint16_t tag, int dataLen, const uint8_t *data, int16_t *len,
                      const uint8_t **value) {
    // The value is not copied: it points into `data`, so the caller's answer buffer must outlive
    // it and must not be reused for another exchange meanwhile.
    if (iTlvFind(tag, 0, dataLen, data, len, value)) return PP_OK;
    // iTlvFind leaves a negative length for broken coding and 0 for an absent tag, which is the
    // only way to tell the two apart here.
    return *len < 0 ? PP_E_CARD_DATA : PP_E_ICC_DATA_MISSING;
}

// *outLen is written only on success, so the 0 that the callers set on entry stands after
// PP_E_TOO_LONG. An empty value succeeds with length 0 and leaves `out` untouched.
int16_t iCopyOut(const uint8_t *src, int len, int16_t capacity, int16_t *outLen, uint8_t *out) {
    if (len > capacity) return PP_E_TOO_LONG;
    if (len > 0) std::memcpy(out, src, static_cast<size_t>(len));
    *outLen = static_cast<int16_t>(len);
    return PP_OK;
}

// Appends bytes to a command under construction; the callers size every
// command below ICC_CMD_MAX before building it.
struct Command {
    // Not initialised: only the first `len` bytes are meaningful, and only those are sent.
    uint8_t bytes[ICC_CMD_MAX];
    int16_t len = 0;

    void add(uint8_t b) { bytes[len++] = b; }
    void add(const uint8_t *p, int n) {
        if (n > 0) std::memcpy(bytes + len, p, static_cast<size_t>(n));
        len = static_cast<int16_t>(len + n);
    }
};

// Sends a command whose answer comes in format 1 (template 80, copied out
// as it stands) or format 2 (template 77). PP_OK with *format1 set when the
// answer was format 1 and has been copied out; PP_OK with the value of 77
// (pointing into rsp, ICC_RSP_SIZE bytes) for format 2; or a failure.
int16_t iExchangeFormats(const Command &c, int16_t capacity, int16_t *outLen, uint8_t *out,
                         uint8_t *rsp, bool *format1, const uint8_t **tpl, int16_t *tplLen) {
    int16_t len = 0;
    int16_t rc = iIccExchange(c.len, c.bytes, &len, rsp);
    if (rc != PP_OK) return rc;
    int16_t vlen = 0;
    const uint8_t *value = nullptr;
    // Format 1 is tried first. An answer 80 06 and six bytes is copied out as those six bytes, and
    // the caller has nothing left to take apart.
    if (iTlvFind(TAG_FORMAT1, 0, len, rsp, &vlen, &value)) {
        *format1 = true;
        // *format1 is set even when the value does not fit, so callers test the result together
        // with the flag and return either way.
        return iCopyOut(value, vlen, capacity, outLen, out);
    }
    // A negative length means the answer could not be parsed, so looking for tag 77 in it would be
    // pointless; an absent tag 80 leaves 0 and the search goes on.
    if (vlen < 0) return PP_E_CARD_DATA;
    return iFindRequired(TAG_FORMAT2, len, rsp, tplLen, tpl);
}

}  // namespace

int16_t iIccExchange(int16_t cmdLen, const uint8_t *cmd, int16_t *rspLen, uint8_t *rsp) {
    *rspLen = 0;
    // The re-send below copies the command into a buffer of ICC_CMD_MAX bytes, so a longer one is
    // turned away before the first transmission.
    if (cmdLen > ICC_CMD_MAX) return PP_E_TOO_LONG;

    int16_t len = 0;
    int16_t rc = PP_iSCTransmit(ICC_SLOT, cmdLen, cmd, &len, rsp);
    if (rc != PP_OK) return rc;

    // A bare 6C 1A says that 1A bytes are available: a command ending in Le 00 is sent again
    // ending in 1A. The caller's command stays unchanged because the new Le goes into a copy. The
    // test on cmdLen keeps the index cmdLen - 1 from going negative.
    if (len == 2 && rsp[0] == SW1_WRONG_LE && cmdLen > 0) {
        uint8_t again[ICC_CMD_MAX];
        std::memcpy(again, cmd, static_cast<size_t>(cmdLen));
        again[cmdLen - 1] = rsp[1];
        len = 0;
        rc = PP_iSCTransmit(ICC_SLOT, cmdLen, again, &len, rsp);
        if (rc != PP_OK) return rc;
    }
    // Tested after the re-send, so a 6Cxx answered by 61xx is still followed to its data. A second
    // 61xx is not followed; it goes to iIccStatusResult like any other status word.
    if (len == 2 && rsp[0] == SW1_MORE_DATA) {
        // SW2 is taken as Le here, before the next transmission overwrites `rsp`.
        const uint8_t getResponse[] = {0x00, 0xC0, 0x00, 0x00, rsp[1]};
        len = 0;
        rc = PP_iSCTransmit(ICC_SLOT, sizeof getResponse, getResponse, &len, rsp);
        if (rc != PP_OK) return rc;
    }
    // The length must be proved before the status word is indexed: 2 is an answer without data,
    // 258 one with the full 256 data bytes.
    if (len < 2 || len > ICC_RSP_SIZE) return PP_E_ATR;

    len = static_cast<int16_t>(len - 2);
    *rspLen = len;
    // *rspLen is already set, so a caller may look at the data even when the status word gives a
    // failure.
    return iIccStatusResult(rsp[len], rsp[len + 1]);
}

int16_t iIccSelect(uint8_t p2, const uint8_t *name, uint8_t nameLen, int16_t capacity, bool extract,
                   int16_t *outLen, uint8_t *out) {
    *outLen = 0;
    bool t1 = false;
    // The protocol decides the end of the command: T=1 carries a closing Le of 00, while under T=0
    // the command stops after the name and the answer data is fetched through 61xx.
    int16_t rc = iQueryT1(&t1);
    if (rc != PP_OK) return rc;

    Command c;
    const uint8_t header[] = {0x00, 0xA4, 0x04, p2, nameLen};
    c.add(header, sizeof header);
    c.add(name, nameLen);
    if (t1) c.add(0x00);

    uint8_t rsp[ICC_RSP_SIZE];
    int16_t len = 0;
    rc = iIccExchange(c.len, c.bytes, &len, rsp);
    // The same status means different things by P2: on the first selection the card as a whole
    // refuses SELECT, on a later one only this request is unsupported.
    if (rc == PP_E_ICC_NOT_SUPPORTED) {
        return p2 == ICC_SELECT_FIRST ? PP_E_CARD_BLOCKED : PP_E_ICC_NOT_SUPPORTED;
    }
    int16_t result = PP_OK;
    // The warning comes without the FCI, so it is fetched separately. Le 00 asks for everything
    // available; if the card replies 6Cxx, iIccExchange repeats the request with the right length.
    // The warning is kept in `result` while `rc` follows the remaining steps.
    if (rc == PP_E_ICC_FILE_INVALIDATED) {
        const uint8_t getResponse[] = {0x00, 0xC0, 0x00, 0x00, 0x00};
        rc = iIccExchange(sizeof getResponse, getResponse, &len, rsp);
        if (rc != PP_OK) return rc;
        result = PP_E_ICC_FILE_INVALIDATED;
    }
    if (rc != PP_OK) return rc;

    const uint8_t *value = rsp;
    int16_t valueLen = len;
    if (extract) {
        rc = iFindRequired(TAG_FCI, len, rsp, &valueLen, &value);
        if (rc != PP_OK) return rc;
    }
    rc = iCopyOut(value, valueLen, capacity, outLen, out);
    // A failure to copy outranks the warning, so PP_E_ICC_FILE_INVALIDATED tells the caller that
    // `out` and *outLen are filled.
    return rc != PP_OK ? rc : result;
}

int16_t iIccReadRecord(uint8_t sfi, uint8_t record, int16_t capacity, bool extract, int16_t *outLen,
                       uint8_t *out) {
    *outLen = 0;
    // P2 holds the file identifier in its upper five bits and 4 in the lower three, meaning that
    // P1 is a record number. File 2 gives 2 * 8 + 4 = 0x14.
    const uint8_t cmd[] = {0x00, 0xB2, record, static_cast<uint8_t>(sfi * 8 + 4), 0x00};
    uint8_t rsp[ICC_RSP_SIZE];
    int16_t len = 0;
    int16_t rc = iIccExchange(sizeof cmd, cmd, &len, rsp);
    if (rc != PP_OK) return rc;

    // Without `extract` the answer goes out with its template tag and length still in front.
    const uint8_t *value = rsp;
    int16_t valueLen = len;
    if (extract) {
        rc = iFindRequired(TAG_RECORD, len, rsp, &valueLen, &value);
        if (rc != PP_OK) return rc;
    }
    return iCopyOut(value, valueLen, capacity, outLen, out);
}

int16_t iIccGetProcessingOptions(int16_t pdolLen, const uint8_t *pdol, int16_t capacity,
                                 int16_t *outLen, uint8_t *out) {
    *outLen = 0;
    // The smallest useful answer is an AIP of 2 bytes and one AFL entry of 4, hence the minimum of
    // 6. The limit on the PDOL data also keeps both length bytes below in range.
    if (pdolLen < 0 || pdolLen > ICC_GPO_DATA_MAX || capacity < ICC_GPO_CAPACITY_MIN) {
        return PP_E_TOO_LONG;
    }
    bool t1 = false;
    int16_t rc = iQueryT1(&t1);
    if (rc != PP_OK) return rc;

    Command c;
    // The PDOL data travels inside template 83, so Lc counts its tag and length too: 10 bytes give
    // Lc 0C, then 83 0A. An empty PDOL still sends 83 00 with Lc 02.
    const uint8_t header[] = {0x80,
                              0xA8,
                              0x00,
                              0x00,
                              static_cast<uint8_t>(pdolLen + 2),
                              TAG_COMMAND_TEMPLATE,
                              static_cast<uint8_t>(pdolLen)};
    c.add(header, sizeof header);
    c.add(pdol, pdolLen);
    if (t1) c.add(0x00);

    uint8_t rsp[ICC_RSP_SIZE];
    bool format1 = false;
    int16_t tplLen = 0;
    const uint8_t *tpl = nullptr;
    rc = iExchangeFormats(c, capacity, outLen, out, rsp, &format1, &tpl, &tplLen);
    // Format 1 has already been delivered with *outLen set; only format 2 needs its objects put
    // together.
    if (rc != PP_OK || format1) return rc;

    int16_t aipLen = 0;
    const uint8_t *aip = nullptr;
    rc = iFindRequired(TAG_AIP, tplLen, tpl, &aipLen, &aip);
    if (rc != PP_OK) return rc;
    if (aipLen != AIP_SIZE) return PP_E_ICC_DATA_MISSING;

    int16_t aflLen = 0;
    const uint8_t *afl = nullptr;
    rc = iFindRequired(TAG_AFL, tplLen, tpl, &aflLen, &afl);
    if (rc != PP_OK) return rc;
    // The AFL is a list of 4-byte entries: 8 bytes pass and give 10 bytes of output, while 0 or 6
    // bytes are rejected.
    if (aflLen == 0 || aflLen % AFL_ENTRY_SIZE != 0) return PP_E_ICC_DATA_MISSING;
    if (AIP_SIZE + aflLen > capacity) return PP_E_TOO_LONG;

    std::memcpy(out, aip, AIP_SIZE);
    std::memcpy(out + AIP_SIZE, afl, static_cast<size_t>(aflLen));
    *outLen = static_cast<int16_t>(AIP_SIZE + aflLen);
    return PP_OK;
}

int16_t iIccGenerateAC(uint8_t p1, int16_t dataLen, const uint8_t *data, int16_t capacity,
                       int16_t *outLen, uint8_t *out) {
    *outLen = 0;
    // The largest data accepted is 123 bytes, as the limit itself is excluded.
    if (dataLen < 0 || dataLen >= ICC_GENAC_DATA_LIMIT) return PP_E_TOO_LONG;
    bool t1 = false;
    int16_t rc = iQueryT1(&t1);
    if (rc != PP_OK) return rc;

    Command c;
    const uint8_t header[] = {0x80, 0xAE, p1, 0x00, static_cast<uint8_t>(dataLen)};
    c.add(header, sizeof header);
    c.add(data, dataLen);
    if (t1) c.add(0x00);

    uint8_t rsp[ICC_RSP_SIZE];
    bool format1 = false;
    int16_t tplLen = 0;
    const uint8_t *tpl = nullptr;
    rc = iExchangeFormats(c, capacity, outLen, out, rsp, &format1, &tpl, &tplLen);
    if (rc != PP_OK || format1) return rc;

    // The fixed-size objects in their order in the output; the IAD follows.
    struct Field {
        uint16_t tag;
        int16_t size;
        const uint8_t *value;
    } fields[] = {
        {TAG_CID, CID_SIZE, nullptr}, {TAG_ATC, ATC_SIZE, nullptr}, {TAG_AC, AC_SIZE, nullptr}};
    // All the objects are found and measured before the first copy, so a missing one leaves `out`
    // untouched. The pointers stay good because `rsp` is not reused. The card may send the objects
    // in any order; the table fixes the order of the output.
    for (Field &f : fields) {
        int16_t flen = 0;
        rc = iFindRequired(f.tag, tplLen, tpl, &flen, &f.value);
        if (rc != PP_OK) return rc;
        if (flen != f.size) return PP_E_ICC_DATA_MISSING;
    }
    int16_t iadLen = 0;
    const uint8_t *iad = nullptr;
    // The IAD must be present, but it may be empty.
    rc = iFindRequired(TAG_IAD, tplLen, tpl, &iadLen, &iad);
    if (rc != PP_OK) return rc;

    // An IAD of 7 bytes gives 1 + 2 + 8 + 7 = 18 bytes, with the IAD starting at offset 11.
    const int total = CID_SIZE + ATC_SIZE + AC_SIZE + iadLen;
    if (total > capacity) return PP_E_TOO_LONG;
    int pos = 0;
    for (const Field &f : fields) {
        std::memcpy(out + pos, f.value, static_cast<size_t>(f.size));
        pos += f.size;
    }
    if (iadLen > 0) std::memcpy(out + pos, iad, static_cast<size_t>(iadLen));
    *outLen = static_cast<int16_t>(total);
    return PP_OK;
}

namespace {

// A case 4 command with Le on T=1: its answer's data copied out as sent.
int16_t iRawCommand(const uint8_t *header4, int16_t dataLen, const uint8_t *data, int16_t capacity,
                    int16_t *outLen, uint8_t *out) {
    *outLen = 0;
    if (dataLen < 0 || dataLen >= ICC_GENAC_DATA_LIMIT) return PP_E_TOO_LONG;
    bool t1 = false;
    int16_t rc = iQueryT1(&t1);
    if (rc != PP_OK) return rc;

    Command c;
    c.add(header4, 4);
    c.add(static_cast<uint8_t>(dataLen));
    c.add(data, dataLen);
    if (t1) c.add(0x00);

    uint8_t rsp[ICC_RSP_SIZE];
    int16_t len = 0;
    rc = iIccExchange(c.len, c.bytes, &len, rsp);
    if (rc != PP_OK) return rc;
    return iCopyOut(rsp, len, capacity, outLen, out);
}

}  // namespace

int16_t iIccGenerateACAnswer(uint8_t p1, int16_t dataLen, const uint8_t *data, int16_t capacity,
                             int16_t *outLen, uint8_t *out) {
    const uint8_t header[] = {0x80, 0xAE, p1, 0x00};
    return iRawCommand(header, dataLen, data, capacity, outLen, out);
}

int16_t iIccInternalAuthenticateAnswer(int16_t dataLen, const uint8_t *data, int16_t capacity,
                                       int16_t *outLen, uint8_t *out) {
    const uint8_t header[] = {0x00, 0x88, 0x00, 0x00};
    return iRawCommand(header, dataLen, data, capacity, outLen, out);
}

int16_t iIccGetData(uint16_t tag, int16_t capacity, int16_t *outLen, uint8_t *out) {
    *outLen = 0;
    // The tag itself is P1 P2: 9F36 is sent as 9F 36, and a one-byte tag has 00 as P1.
    const uint8_t cmd[] = {0x80, 0xCA, static_cast<uint8_t>(tag >> 8),
                           static_cast<uint8_t>(tag & 0xFF), 0x00};
    uint8_t rsp[ICC_RSP_SIZE];
    int16_t len = 0;
    int16_t rc = iIccExchange(sizeof cmd, cmd, &len, rsp);
    if (rc != PP_OK) return rc;

    int16_t vlen = 0;
    const uint8_t *value = nullptr;
    // The answer must contain the tag that was asked for; success with some other object counts as
    // missing data.
    rc = iFindRequired(tag, len, rsp, &vlen, &value);
    if (rc != PP_OK) return rc;
    return iCopyOut(value, vlen, capacity, outLen, out);
}

int16_t iIccGetDataRaw(uint16_t p1p2, int16_t capacity, int16_t *outLen, uint8_t *out) {
    *outLen = 0;
    const uint8_t cmd[] = {0x00, 0xCA, static_cast<uint8_t>(p1p2 >> 8),
                           static_cast<uint8_t>(p1p2 & 0xFF), 0x00};
    uint8_t rsp[ICC_RSP_SIZE];
    int16_t len = 0;
    int16_t rc = iIccExchange(sizeof cmd, cmd, &len, rsp);
    if (rc != PP_OK) return rc;
    // Nothing is parsed here, so any tag and length in the answer reach the caller.
    return iCopyOut(rsp, len, capacity, outLen, out);
}

int16_t iIccInternalAuthenticate(uint8_t p2, const uint8_t *data, int16_t dataLen, uint8_t *out8) {
    if (dataLen != ICC_INTAUTH_SHORT && dataLen != ICC_INTAUTH_LONG) return PP_E_TOO_LONG;

    Command c;
    const uint8_t header[] = {0x00, 0x88, 0x00, p2, static_cast<uint8_t>(dataLen)};
    c.add(header, sizeof header);
    c.add(data, dataLen);

    uint8_t rsp[ICC_RSP_SIZE];
    int16_t len = 0;
    int16_t rc = iIccExchange(c.len, c.bytes, &len, rsp);
    if (rc != PP_OK) return rc;
    // Tag 80, its length byte and 8 bytes of value make 10, the shortest answer that can be right.
    if (len < INTAUTH_RSP_MIN) return PP_E_CARD_DATA;

    int16_t vlen = 0;
    const uint8_t *value = nullptr;
    // An absent tag, broken coding and a value of another length share one result here, unlike in
    // iFindRequired.
    if (!iTlvFind(TAG_FORMAT1, 0, len, rsp, &vlen, &value) || vlen != ICC_CRYPTOGRAM_SIZE) {
        return PP_E_CARD_DATA;
    }
    std::memcpy(out8, value, ICC_CRYPTOGRAM_SIZE);
    return PP_OK;
}
