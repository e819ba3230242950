// Configuration text: PADRIX.INI as the fuzz input, read by the profile
// reader into the settings, the terminal AID table and the CA keys.
#include <cstdint>
#include <cstring>
#include <string>

#include "checks.h"
#include "base/config.h"
#include "base/data.h"
#include "platform/platform.h"
#include "session.h"

namespace {

using fuzzcheck::Guarded;
using fuzzcheck::require;

// The search stops at size, so a field without a zero gives false instead of a read past its end.
bool terminated(const char *s, size_t size) {
    return std::memchr(s, 0, size) != nullptr;
}

// The -1 for any other character is what lets firstKeySection reject a pair by testing hi and lo
// for being negative.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The RID and index of the first section named by twelve hex digits.
bool firstKeySection(const std::string &text, uint8_t id[6]) {
    for (size_t p = text.find('['); p != std::string::npos; p = text.find('[', p + 1)) {
        // The twelve digits take p + 1 to p + 12. When they don't fit, a later bracket would have
        // even less text after it, so the search ends here. What follows the twelfth digit is not
        // examined.
        if (p + 13 > text.size()) return false;
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
            const int hi = hexDigit(text[p + 1 + 2 * i]), lo = hexDigit(text[p + 2 + 2 * i]);
            ok = hi >= 0 && lo >= 0;
            // Bytes are stored as they are read, so a name that fails halfway leaves id partly
            // written; id has meaning only when the function returns true. "[A000000003E1" gives
            // A0 00 00 00 03 as the RID and E1 as the index.
            if (ok) id[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        if (ok) return true;
    }
    return false;
}

void checkCaKey(const uint8_t id[6]) {
    Guarded modulus(CAKEY_MODULUS_MAX), exponent(CAKEY_EXPONENT_MAX);
    // Both lengths start at -1, so a result of 1 that leaves either one unset fails the range
    // checks below.
    int16_t modLen = -1, expLen = -1;
    const int r = iReadCaKey(id, id[5], modulus.data(), &modLen, exponent.data(), &expLen);
    require(r == 0 || r == 1, "CA key result", r);
    modulus.check("CA key modulus");
    exponent.check("CA key exponent");
    if (r == 1) {
        require(modLen >= 0 && modLen <= CAKEY_MODULUS_MAX, "modulus length", modLen);
        require(expLen >= 0 && expLen <= CAKEY_EXPONENT_MAX, "exponent length", expLen);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsession::init();
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The text has to be in place before the readers run, since they take their values from this
    // file.
    fuzzsession::writeFile("PADRIX.INI", text);

    iReadConfig();
    iReadTraceConfig();
    iReadLinkConfig();
    const Settings &s = g_settings;
    require(terminated(s.hwLib, sizeof s.hwLib), "HwLib");
    require(terminated(s.binFile, sizeof s.binFile), "BINFile");
    require(terminated(s.traceFile, sizeof s.traceFile), "FileName");
    require(terminated(s.device, sizeof s.device), "Device");
    require(s.vvp >= 0 && s.vvp <= 2, "VVP", s.vvp);
    require(s.samSocket == 1 || s.samSocket == 2, "SAM", s.samSocket);
    // Checked before the loop, because g_aidCount is the loop's bound into g_aidTable.
    require(g_aidCount >= 0 && g_aidCount <= AID_TABLE_MAX, "AID count", g_aidCount);
    for (int i = 0; i < g_aidCount; ++i) {
        const AidEntry &e = g_aidTable[i];
        require(e.aidLen >= AID_MIN_LEN && e.aidLen <= AID_MAX_LEN, "AID length", e.aidLen);
        require(terminated(e.label, sizeof e.label), "AID label");
        require(e.swipeRequired <= 1, "AID swipe flag");
    }

    // This key is asked for on every input, whether or not the text has a section for it;
    // firstKeySection then adds one that the text does name.
    static const uint8_t kTestKey[6] = {0xA0, 0x00, 0x00, 0x00, 0x03, 0xE1};
    checkCaKey(kTestKey);
    uint8_t id[6];
    if (firstKeySection(text, id)) checkCaKey(id);

    // The profile reader itself, with small and odd buffer sizes.
    for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{64}}) {
        Guarded out(n);
        const size_t got = plat::profileString("General", "HwLib", "default-value", out.text(), n,
                                               pszConfigFile());
        // The count leaves out the closing zero, so it stays below n: size 1 allows only 0, and
        // size 7 at most 6 of the default's 13 characters.
        require(got < n, "profile string count", static_cast<long>(got));
        out.checkText("profile string");
    }
    (void)plat::profileInt("PinPad", "Speed", 19200, pszConfigFile());
    return 0;
}
