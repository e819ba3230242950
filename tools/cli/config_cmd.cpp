// padrix config: the settings the library would use, in readable form:
// which PADRIX.INI and PURSE.INI were read, and every key whose value the
// library cannot use, with what it uses instead.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/tool_view.h"
#include "cli.h"
#include "os/os.h"

namespace cli {

namespace {

constexpr char kPurseFile[] = "PURSE.INI";
constexpr int kValueMax = 300;

struct Flag {
    std::string section, key, value, used;
};

std::string hex(const uint8_t *b, int n) {
    std::string s(static_cast<size_t>(n) * 2, '0');
    tool::bytesToHex(s.data(), b, n);
    return s;
}

bool hasSeparator(const std::string &f) {
    return f.find('/') != std::string::npos || f.find('\\') != std::string::npos;
}

// Where the library looks for a bare file name.
std::string resolvedPath(const std::string &f) {
    if (hasSeparator(f)) return f;
    return std::string(tool::profileDirectory()) + kPathSeparator + f;
}

std::string value(const char *file, const std::string &section, const char *key) {
    char v[kValueMax];
    tool::profileValue(file, section.c_str(), key, v, sizeof v);
    return v;
}

bool isHex(const std::string &t) {
    for (char c : t) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return t.size() % 2 == 0;
}

// Why the library refuses the CA key of `section` (a found key: empty).
Flag caKeyFlag(const std::string &section) {
    const std::string exp = value(nullptr, section, "Exp");
    if (exp.empty()) return {section, "Exp", "", "key not used: no exponent"};
    if (!isHex(exp)) return {section, "Exp", exp, "key not used: not hexadecimal bytes"};
    if (exp.size() > 2u * tool::kCaKeyExponentMax) {
        return {section, "Exp", exp, "key not used: exponent over 3 bytes"};
    }
    for (int n = 0; n <= 99; ++n) {
        char key[8];
        std::snprintf(key, sizeof key, "Mod%02d", n);
        const std::string mod = value(nullptr, section, key);
        if (mod.empty()) break;
        if (!isHex(mod)) return {section, key, mod, "key not used: not hexadecimal bytes"};
    }
    return {section, "Mod00", "", "key not used: modulus over 248 bytes"};
}

struct CaKey {
    std::string section, text;
};

// Sections named by twelve hexadecimal characters: RID and key index.
void readCaKeys(const std::string &path, std::vector<CaKey> &keys, std::vector<Flag> &flags) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t a = line.find('['), b = line.find(']');
        if (a == std::string::npos || b == std::string::npos || b != a + 13) continue;
        std::string name = line.substr(a + 1, 12);
        bool hexName = true;
        for (char c : name) hexName = hexName && std::isxdigit(static_cast<unsigned char>(c));
        if (!hexName) continue;
        uint8_t id[6];
        for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        tool::hexToBytes(id, name.c_str(), 6);
        uint8_t mod[tool::kCaKeyModulusMax], exp[tool::kCaKeyExponentMax];
        int16_t modLen = 0, expLen = 0;
        if (tool::readCaKey(id, id[5], mod, &modLen, exp, &expLen)) {
            char text[96];
            std::snprintf(text, sizeof text, "RID %s index %02X: %d-bit modulus, exponent %s",
                          hex(id, 5).c_str(), id[5], modLen * 8, hex(exp, expLen).c_str());
            keys.push_back({name, text});
        } else {
            flags.push_back(caKeyFlag(name));
        }
    }
}

// PURSE.INI: the back-office driver it names, when that file is missing.
void readPurseFile(const std::string &path, bool exists, std::string *driver,
                   std::vector<Flag> &flags) {
    if (!exists) return;
    *driver = value(kPurseFile, "VCB", "Driver32");
    if (driver->empty()) {
        flags.push_back({"VCB", "Driver32", "", "no back-office driver (purse commands fail)"});
    } else if (hasSeparator(*driver) && !tool::fileExists(driver->c_str())) {
        flags.push_back({"VCB", "Driver32", *driver, "file not found: no back-office driver"});
    }
    (void)path;
}

std::string fileLine(const std::string &path, bool exists, const char *missing) {
    return path + (exists ? "  (read)" : std::string("  (not found: ") + missing + ")");
}

void runConfig() {
    tool::readSettings();
    const std::string path = resolvedPath(tool::settings().configFile);
    const bool exists = tool::fileExists(path.c_str());
    const std::string pursePath = resolvedPath(kPurseFile);
    const bool purseExists = tool::fileExists(pursePath.c_str());
    const tool::SettingsView s = tool::settings();

    std::vector<Flag> flags;
    for (int i = 0; i < tool::configIssueCount(); ++i) {
        const tool::ConfigIssueView c = tool::configIssue(i);
        flags.push_back({c.section, c.key, c.value, c.used});
    }
    std::vector<CaKey> keys;
    if (exists) readCaKeys(path, keys, flags);
    std::string driver;
    readPurseFile(pursePath, purseExists, &driver, flags);

    std::printf("Library version     %s\n", tool::libraryVersion());
    std::printf("Configuration file  %s\n", fileLine(path, exists, "built-in defaults").c_str());
    std::printf("Purse file          %s\n",
                fileLine(pursePath, purseExists, "no back-office driver").c_str());
    if (!driver.empty()) std::printf("Back-office driver  %s\n", driver.c_str());
    std::string link;
    if (s.hwLib[0] != '\0') {
        link = std::string("library ") + s.hwLib + " (port " + std::to_string(s.port) + ")";
        std::printf("Serial transport    %s\n", link.c_str());
    } else if (s.device[0] != '\0') {
        link = s.device;
        std::printf("Serial device       %s (Device)\n", s.device);
    } else {
        link = serialPortName(s.port);
        std::printf("Serial device       %s\n", link.c_str());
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
    std::string aidJson;
    for (int i = 0; i < aidCount; ++i) {
        const tool::AidRow e = tool::aidRow(i);
        const std::string aid = hex(e.aid.data(), static_cast<int>(e.aid.size()));
        std::printf("  %2d  %c  %-32s  %-16s%s\n", i + 1, e.kind, aid.c_str(), e.label,
                    e.swipeRequired ? "  swipe required" : "");
        aidJson += std::string(i ? "," : "") + "{\"kind\":" + json(std::string(1, e.kind)) +
                   ",\"aid\":" + json(aid) + ",\"label\":" + json(e.label) +
                   ",\"swipe\":" + (e.swipeRequired ? "true" : "false") + "}";
    }
    std::printf("CA public keys\n");
    std::string keyJson;
    for (const CaKey &k : keys) {
        std::printf("  %s  %s\n", k.section.c_str(), k.text.c_str());
        keyJson += std::string(keyJson.empty() ? "" : ",") + "{\"section\":" + json(k.section) +
                   ",\"key\":" + json(k.text) + "}";
    }
    if (keys.empty()) std::printf("  (none)\n");
    std::printf("Trace file          %s\n", s.traceFile[0] ? s.traceFile : "(off)");
    if (flags.empty()) {
        std::printf("Unusable settings   (none)\n");
    } else {
        std::printf("Unusable settings   %d\n", static_cast<int>(flags.size()));
    }
    std::string flagJson;
    for (const Flag &f : flags) {
        // A number is the value the library takes instead; else what it does.
        const bool number = !f.used.empty() && std::isdigit(static_cast<unsigned char>(f.used[0]));
        std::printf("  [%s] %s=%s: cannot be used; %s%s\n", f.section.c_str(), f.key.c_str(),
                    f.value.c_str(), number ? "the library uses " : "", f.used.c_str());
        flagJson += std::string(flagJson.empty() ? "" : ",") + "{\"section\":" + json(f.section) +
                    ",\"key\":" + json(f.key) + ",\"value\":" + json(f.value) +
                    ",\"used\":" + json(f.used) + "}";
    }
    setJsonData(
        "{\"configFile\":" + json(path) + ",\"configFound\":" + (exists ? "true" : "false") +
        ",\"purseFile\":" + json(pursePath) +
        ",\"purseFound\":" + (purseExists ? "true" : "false") + ",\"driver\":" + json(driver) +
        ",\"link\":" + json(link) + ",\"speed\":" + std::to_string(s.speed) +
        ",\"traceFile\":" + json(s.traceFile) + ",\"aids\":[" + aidJson + "],\"caKeys\":[" +
        keyJson + "],\"unusable\":[" + flagJson + "]}");
}

}  // namespace

void registerConfig(CLI::App &app) {
    auto *cmd = app.add_subcommand(
        "config", "Print the settings the library would use and flag the keys it cannot use");
    cmd->callback(runConfig);
}

}  // namespace cli
