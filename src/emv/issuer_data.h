// The issuer's chip data as a host hands it over after the online
// authorisation: issuer authentication data (tag 91) and issuer scripts
// (templates 71 and 72, each with an optional identifier 9F18 and its
// commands in tags 86). Parsing checks every length against the bytes
// given; nothing is copied, the parts point into the host's buffer.
#pragma once

#include <cstdint>

constexpr int EMV_ISSUER_DATA_MAX = 1024;
constexpr int EMV_ISSUER_AUTH_MIN = 8;  // tag 91
constexpr int EMV_ISSUER_AUTH_MAX = 16;
constexpr int EMV_SCRIPTS_MAX = 16;          // scripts of one answer, both templates
constexpr int EMV_SCRIPT_ID_SIZE = 4;        // tag 9F18
constexpr int EMV_SCRIPT_COMMAND_MIN = 4;    // a command header
constexpr int EMV_SCRIPT_COMMAND_MAX = 259;  // what PP_iSCTransmit carries

constexpr uint8_t EMV_TEMPLATE_BEFORE = 0x71;  // scripts before the final GENERATE AC
constexpr uint8_t EMV_TEMPLATE_AFTER = 0x72;   // scripts after it

struct IssuerScript {
    uint8_t templ;        // 71 or 72
    const uint8_t *body;  // the template's value
    int16_t bodyLen;
    uint8_t id[EMV_SCRIPT_ID_SIZE];  // 9F18, zeros without it
};

struct IssuerData {
    const uint8_t *auth;  // value of tag 91, or null
    int16_t authLen;
    IssuerScript scripts[EMV_SCRIPTS_MAX];
    int scriptCount;
};

// One BER-TLV object of a run of objects.
struct TlvItem {
    uint32_t tag;  // up to three tag bytes, first byte highest
    const uint8_t *value;
    int len;
};

// The object at *pos of `data` (len bytes); padding bytes 00 and FF between
// objects are skipped. 1 with the object and *pos after it, 0 at the end,
// -1 when the coding breaks (a tag or a length cut short, a length form
// other than 1 to 3 bytes, a value running past the data).
int iTlvNext(const uint8_t *data, int len, int *pos, TlvItem *item);

// Parses the issuer data: 0, or PP_E_INVALID_ARG for data null with a
// length, a length outside 0 to 1024, broken coding at the top or inside a
// script template, a tag 91 outside 8 to 16 bytes or given twice, more than
// EMV_SCRIPTS_MAX scripts, or a script command outside 4 to 259 bytes.
// Other tags are ignored.
int16_t iIssuerDataParse(const uint8_t *data, int16_t len, IssuerData *out);
