// padrix config: the settings the library would use, in readable form.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cli.h"
#include "os/os.h"
#include "base/config.h"
#include "base/data.h"
#include "base/version.h"
#include "platform/platform.h"

namespace cli {

namespace {

std::string hex(const uint8_t *b, int n) {
    std::string s(static_cast<size_t>(n) * 2, '0');
    vBytesToHex(s.data(), b, n);
    return s;
}

std::string resolvedConfigPath() {
    std::string f = pszConfigFile();
    if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos) return f;
    return std::string(plat::profileDirectory()) + kPathSeparator + f;
}

// Sections named by twelve hexadecimal characters: RID and key index.
void printCaKeys(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    int found = 0;
    while (std::getline(in, line)) {
        size_t a = line.find('['), b = line.find(']');
        if (a == std::string::npos || b == std::string::npos || b != a + 13) continue;
        std::string name = line.substr(a + 1, 12);
        bool isHex = true;
        for (char c : name) isHex = isHex && std::isxdigit(static_cast<unsigned char>(c));
        if (!isHex) continue;
        uint8_t id[6];
        vHexToBytes(id, name.c_str(), 6);
        uint8_t mod[CAKEY_MODULUS_MAX], exp[CAKEY_EXPONENT_MAX];
        int16_t modLen = 0, expLen = 0;
        if (iReadCaKey(id, id[5], mod, &modLen, exp, &expLen)) {
            std::printf("  %s  RID %s index %02X: %d-bit modulus, exponent %s\n", name.c_str(),
                        hex(id, 5).c_str(), id[5], modLen * 8, hex(exp, expLen).c_str());
        } else {
            std::printf("  %s  invalid (exponent over 3 bytes or modulus over %d bytes)\n",
                        name.c_str(), CAKEY_MODULUS_MAX);
        }
        ++found;
    }
    if (found == 0) std::printf("  (none)\n");
}

void runConfig() {
    iReadConfig();
    iReadTraceConfig();
    iReadLinkConfig();
    const std::string path = resolvedConfigPath();
    const bool exists = plat::fileExists(path.c_str());
    const Settings &s = g_settings;

    std::printf("Library version     %s\n", pszLibraryVersion());
    std::printf("Configuration file  %s%s\n", path.c_str(),
                exists ? "" : "  (not found: built-in defaults)");
    if (s.hwLib[0] != '\0') {
        std::printf("Serial transport    library %s (port %d, speed %ld)\n", s.hwLib, s.port,
                    static_cast<long>(s.speed));
    } else if (s.device[0] != '\0') {
        std::printf("Serial device       %s (Device)\n", s.device);
    } else {
        std::printf("Serial device       %s\n", serialPortName(s.port).c_str());
    }
    std::printf("Speed               %ld bit/s, 8 data bits, no parity, 1 stop bit\n",
                static_cast<long>(s.speed));
    std::printf("SAM socket          %d (slot identifier %d)\n", s.samSocket, s.samSocket + 2);
    std::printf("Country             %s\n", hex(s.country, 2).c_str());
    std::printf("Flags               VerifyExp %s, DebConf %s, DebPIN %s, VVP %d\n",
                s.verifyExp ? "on" : "off", s.debConf ? "on" : "off", s.debPin ? "on" : "off",
                s.vvp);
    std::printf("BIN range file      %s\n", s.binFile[0] ? s.binFile : "(none: built-in row)");
    std::printf("Terminal app. ver.  %s\n", hex(kTerminalAppVersion, 2).c_str());
    const uint8_t methods = s.odaMethods != 0 ? s.odaMethods : CFG_ODA_DEFAULT;
    std::printf("Offline auth.       %s%s%s (9F33 byte 3 %02X)%s\n",
                methods & CFG_ODA_SDA ? "SDA " : "", methods & CFG_ODA_DDA ? "DDA " : "",
                methods & CFG_ODA_CDA ? "CDA" : "", methods,
                s.odaIgnored ? "  [EMV] ODA ignored: unknown word" : "");
    std::printf("Default DDOL        %s%s\n",
                s.defaultDdolLen > 0 ? hex(s.defaultDdol, s.defaultDdolLen).c_str() : "9F3704",
                s.ddolIgnored ? "  [EMV] DefaultDDOL ignored" : "");
    std::printf("AID table           %d row%s\n", g_aidCount, g_aidCount == 1 ? "" : "s");
    for (int i = 0; i < g_aidCount; ++i) {
        const AidEntry &e = g_aidTable[i];
        std::printf("  %2d  %c  %-32s  %-16s%s\n", i + 1, e.kind, hex(e.aid, e.aidLen).c_str(),
                    e.label, e.swipeRequired ? "  swipe required" : "");
    }
    std::printf("CA public keys\n");
    if (exists) {
        printCaKeys(path);
    } else {
        std::printf("  (none)\n");
    }
    std::printf("Trace file          %s\n", s.traceFile[0] ? s.traceFile : "(off)");
}

}  // namespace

void registerConfig(CLI::App &app) {
    auto *cmd = app.add_subcommand("config", "Print the settings the library would use");
    cmd->callback(runConfig);
}

}  // namespace cli
