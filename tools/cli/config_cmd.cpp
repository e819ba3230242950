// padrix config: the settings the library would use, in readable form.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "api/tool_view.h"
#include "cli.h"
#include "os/os.h"

namespace cli {

namespace {

std::string hex(const uint8_t *b, int n) {
    std::string s(static_cast<size_t>(n) * 2, '0');
    tool::bytesToHex(s.data(), b, n);
    return s;
}

std::string resolvedConfigPath() {
    std::string f = tool::settings().configFile;
    if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos) return f;
    return std::string(tool::profileDirectory()) + kPathSeparator + f;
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
        tool::hexToBytes(id, name.c_str(), 6);
        uint8_t mod[tool::kCaKeyModulusMax], exp[tool::kCaKeyExponentMax];
        int16_t modLen = 0, expLen = 0;
        if (tool::readCaKey(id, id[5], mod, &modLen, exp, &expLen)) {
            std::printf("  %s  RID %s index %02X: %d-bit modulus, exponent %s\n", name.c_str(),
                        hex(id, 5).c_str(), id[5], modLen * 8, hex(exp, expLen).c_str());
        } else {
            std::printf("  %s  invalid (exponent over 3 bytes or modulus over %d bytes)\n",
                        name.c_str(), tool::kCaKeyModulusMax);
        }
        ++found;
    }
    if (found == 0) std::printf("  (none)\n");
}

void runConfig() {
    tool::readSettings();
    const std::string path = resolvedConfigPath();
    const bool exists = tool::fileExists(path.c_str());
    const tool::SettingsView s = tool::settings();

    std::printf("Library version     %s\n", tool::libraryVersion());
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
    std::printf("Country             %s\n", hex(s.country.data(), 2).c_str());
    std::printf("Flags               VerifyExp %s, DebConf %s, DebPIN %s, VVP %d\n",
                s.verifyExp ? "on" : "off", s.debConf ? "on" : "off", s.debPin ? "on" : "off",
                s.vvp);
    std::printf("BIN range file      %s\n", s.binFile[0] ? s.binFile : "(none: built-in row)");
    std::printf("Terminal app. ver.  %s\n", hex(s.terminalAppVersion.data(), 2).c_str());
    const uint8_t methods = s.odaMethods;
    std::printf("Offline auth.       %s%s%s(9F33 byte 3 %02X)%s\n", methods & 0x80 ? "SDA " : "",
                methods & 0x40 ? "DDA " : "", methods & 0x08 ? "CDA " : "", methods,
                s.odaIgnored ? "  [EMV] ODA ignored: unknown word" : "");
    std::printf("Default DDOL        %s%s\n",
                hex(s.defaultDdol.data(), static_cast<int>(s.defaultDdol.size())).c_str(),
                s.ddolIgnored ? "  [EMV] DefaultDDOL ignored" : "");
    const int aidCount = tool::aidCount();
    std::printf("AID table           %d row%s\n", aidCount, aidCount == 1 ? "" : "s");
    for (int i = 0; i < aidCount; ++i) {
        const tool::AidRow e = tool::aidRow(i);
        std::printf("  %2d  %c  %-32s  %-16s%s\n", i + 1, e.kind,
                    hex(e.aid.data(), static_cast<int>(e.aid.size())).c_str(), e.label,
                    e.swipeRequired ? "  swipe required" : "");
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
