// Windows side of the suite: PADRIX.DLL loaded as a host program loads it,
// the exports taken by name, and the requests to the Linux host that serves
// the simulated PIN-pad (one line out on standard output, the answer lines
// in on standard input).
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scenarios.h"

namespace winsuite {

// The folder of this program, with a trailing backslash.
inline std::string programDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

// Sends a request and collects the answer up to "ready"; false on "error".
inline bool ask(const std::string &request, std::vector<std::string> &answer) {
    std::printf("@%s\n", request.c_str());
    std::fflush(stdout);
    answer.clear();
    char line[8192];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (l == "ready") return true;
        if (l.rfind("error", 0) == 0) {
            answer.push_back(l);
            return false;
        }
        answer.push_back(l);
    }
    return false;
}

inline void writeText(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

inline std::string windowsDir() {
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, sizeof dir);
    return std::string(dir, n);
}

// Asks for the simulator of `scenario` and writes the files the answer
// names: PADRIX.INI in the current directory (COM `port`), PADRIX-VCB.TXT,
// PADRIX-TCP.INI, and PURSE.INI in the Windows directory.
inline bool prepareScenario(const std::string &scenario, int port = 5) {
    std::vector<std::string> answer;
    if (!ask("sim " + scenario, answer)) return false;
    const std::string dir = programDir();
    std::string ini = "[PinPad]\r\nPort=" + std::to_string(port) +
                      "\r\nSAM=1\r\n[Debug]\r\nFileName=trace.log\r\n";
    std::string extra, vcb, purse, tcp;
    for (const std::string &l : answer) {
        const std::string value = l.substr(l.find(' ') + 1);
        if (l.rfind("ini ", 0) == 0) extra += value + "\r\n";
        if (l.rfind("vcb ", 0) == 0) vcb += value + "\r\n";
        if (l.rfind("purse ", 0) == 0) {
            const std::string driver = value == "file"  ? dir + "plugins\\vcb\\PADRIX_VCB_FILE.DLL"
                                       : value == "tcp" ? dir + "plugins\\tcp\\PADRIX_TCP.DLL"
                                                        : dir + "MISSING_VCB.DLL";
            purse = "[VCB]\r\nDriver32=" + driver + "\r\n";
        }
        if (l.rfind("hwlib ", 0) == 0) {
            const std::string lib = value == "tcp"   ? dir + "plugins\\tcp\\PADRIX_TCP.DLL"
                                    : value == "vcb" ? dir + "plugins\\vcb\\PADRIX_VCB_FILE.DLL"
                                                     : dir + "MISSING_TRANSPORT.DLL";
            ini += "[General]\r\nHwLib=" + lib + "\r\n";
        }
        if (l.rfind("tcp ", 0) == 0) tcp = "[Tcp]\r\nHost=127.0.0.1\r\nPort=" + value + "\r\n";
    }
    writeText("PADRIX.INI", ini + extra);
    DeleteFileA("PADRIX-VCB.TXT");
    DeleteFileA("PADRIX-TCP.INI");
    DeleteFileA((windowsDir() + "\\PURSE.INI").c_str());
    if (!vcb.empty()) writeText("PADRIX-VCB.TXT", vcb);
    if (!tcp.empty()) writeText("PADRIX-TCP.INI", tcp);
    if (!purse.empty()) writeText(windowsDir() + "\\PURSE.INI", purse);
    return true;
}

// The exports of a loaded PADRIX.DLL, by name; false when one is missing.
inline bool loadApi(HMODULE dll, Api &api) {
    void *slots[kExportCount];
    for (int i = 0; i < kExportCount; ++i) {
        slots[i] = reinterpret_cast<void *>(GetProcAddress(dll, kExports[i].name));
        if (slots[i] == nullptr) return false;
    }
    static_assert(sizeof(Api) == sizeof slots, "one address per export");
    std::memcpy(&api, slots, sizeof slots);
    return true;
}

}  // namespace winsuite
