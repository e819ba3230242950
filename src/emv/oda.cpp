// The offline data authentication step: the method that both the card and
// the terminal support, run in its turn.
#include "emv/oda.h"

#include "base/config.h"
#include "base/trace.h"
#include "card/card.h"
#include "emv/cda.h"
#include "emv/dda.h"
#include "emv/sda.h"
#include "padrix.h"

namespace {

// Picks the first of CDA, DDA and SDA that both the card's AIP and the terminal settings allow,
// and hands the transaction to that method's routine. The choice stays in a file-level variable,
// which later tells the failure query which TVR bit to test. The same choice helps decide whether
// static data is collected, so the settings should not change between reading the records and
// authenticating. The DOL search uses none of this state.
constexpr uint8_t TAG_MORE_BYTES = 0x1F;
constexpr uint8_t LENGTH_LONG = 0x80;

// The methods in the order of choice: the card's AIP bit, the terminal's.
struct Choice {
    OdaMethod method;
    uint8_t aipBit;
    uint8_t terminalBit;
};
constexpr Choice kChoices[] = {
    {ODA_CDA, ODA_AIP1_CDA, CFG_ODA_CDA},
    {ODA_DDA, ODA_AIP1_DDA, CFG_ODA_DDA},
    {ODA_SDA, ODA_AIP1_SDA, CFG_ODA_SDA},
};

OdaMethod g_eLastMethod = ODA_NONE;

}  // namespace

OdaMethod eOdaLastMethod() {
    return g_eLastMethod;
}

bool bOdaLastFailed() {
    if (g_pbTvr == nullptr) return false;
    // Indexed by OdaMethod, so the order must follow the enum; the zero mask makes ODA_NONE never
    // count as failed.
    constexpr uint8_t kFailed[] = {0, 0x40, ODA_TVR1_DDA_FAILED, ODA_TVR1_CDA_FAILED};
    return (g_pbTvr[0] & kFailed[g_eLastMethod]) != 0;
}

const char *pszOdaMethodName(OdaMethod m) {
    constexpr const char *kNames[] = {"none", "SDA", "DDA", "CDA"};
    return kNames[m];
}

uint8_t bOdaTerminalMethods() {
    // A zero setting means none was configured, so the built-in default applies.
    return g_settings.odaMethods != 0 ? g_settings.odaMethods : CFG_ODA_DEFAULT;
}

OdaMethod eOdaChoose(const uint8_t *aip) {
    if (aip == nullptr) return ODA_NONE;
    const uint8_t terminal = bOdaTerminalMethods();
    for (const Choice &c : kChoices) {
        // With AIP 0x21 and a terminal offering only SDA and DDA, the CDA row fails on the
        // terminal's bit and DDA is returned.
        if ((aip[0] & c.aipBit) != 0 && (terminal & c.terminalBit) != 0) return c.method;
    }
    return ODA_NONE;
}

bool bOdaCollectsStaticData(const uint8_t *aip) {
    // SDA's rule stands whatever the terminal supports; the dynamic methods
    // add their own bits.
    if ((aip[0] & ODA_AIP1_SDA) != 0) return true;
    const OdaMethod m = eOdaChoose(aip);
    return m == ODA_DDA || m == ODA_CDA;
}

bool bOdaReadsIccKey() {
    return (bOdaTerminalMethods() & (CFG_ODA_DDA | CFG_ODA_CDA)) != 0;
}

bool bOdaDolEntry(const uint8_t *dol, int dolLen, uint16_t tag, int *offset, int *length) {
    int pos = 0;
    int dataPos = 0;
    while (pos < dolLen) {
        uint16_t t = dol[pos++];
        // Five low bits all set announce a second tag byte; tags are read as two bytes at most.
        if ((t & TAG_MORE_BYTES) == TAG_MORE_BYTES) {
            if (pos >= dolLen) return false;
            t = static_cast<uint16_t>(t << 8 | dol[pos++]);
        }
        // A missing length or one of 0x80 and above ends the search as not found.
        if (pos >= dolLen || (dol[pos] & LENGTH_LONG) != 0) return false;
        const int len = dol[pos++];
        if (t == tag) {
            *offset = dataPos;
            *length = len;
            return true;
        }
        // For 9F02 06 9F37 04, looking up 9F37 skips six bytes and yields offset 6, length 4.
        dataPos += len;
    }
    return false;
}

int16_t iEmvOfflineAuthentication(const uint8_t *aid, uint8_t aidLen, const char *date) {
    vCdaReset();
    // Cleared first so that no earlier transaction's method survives into this one.
    g_eLastMethod = ODA_NONE;
    if (g_settings.odaIgnored) iTraceText("*** [EMV] ODA invalido, ignorado");
    if (g_settings.ddolIgnored) iTraceText("*** [EMV] DefaultDDOL invalido, ignorado");

    g_eLastMethod = eOdaChoose(g_pbAip);
    switch (g_eLastMethod) {
        case ODA_CDA:
            return iCdaPrepare(aid, aidLen, date);
        case ODA_DDA:
            return iEmvOfflineDda(aid, aidLen, date);
        case ODA_SDA:
            return iEmvOfflineSda(aid, aidLen, date);
        case ODA_NONE:
            break;
    }
    // A terminal that does SDA says so as it always has.
    if ((bOdaTerminalMethods() & CFG_ODA_SDA) != 0) return iEmvOfflineSda(aid, aidLen, date);
    if (g_pbTvr != nullptr) g_pbTvr[0] |= ODA_TVR1_NOT_PERFORMED;
    iTraceText("*** ODA not supported");
    return PP_OK;
}
