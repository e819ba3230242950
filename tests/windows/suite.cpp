// The Windows suite: PADRIX.DLL loaded by a host program under Wine, every
// export driven against the simulated PIN-pad that the Linux host serves on
// COM5 (and COM10), and through PADRIX_TCP.DLL; the records compared field
// by field with what libpadrix gives for the same scenario. Also the export
// table, the calling convention, the resources and the Windows ways of
// finding PADRIX.INI. Ends with the line "N passed, N failed".

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "scenarios.h"
#include "win32_faults.h"
#include "win_side.h"

using namespace winsuite;

namespace {

int g_passed = 0;
int g_failed = 0;

void check(bool ok, const std::string &name, const std::string &detail = "") {
    if (ok) {
        ++g_passed;
        std::printf("ok    %s\n", name.c_str());
    } else {
        ++g_failed;
        std::printf("FAIL  %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
}

// ------------------------------------------------------------ exports

#if !defined(_WIN64)
// Calls `fn` with `args` 32-bit arguments (each the address of a zeroed
// scratch block) and gives the bytes the callee left on the stack: 0 for
// __stdcall, 4 x args for a function that does not pop its arguments.
extern "C" int stackLeft(void *fn, int args, void *scratch);
__asm__(
    ".text\n"
    ".globl _stackLeft\n"
    "_stackLeft:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl 16(%ebp), %edx\n"
    "  movl %esp, %esi\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl %edx\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *%eax\n"
    "  movl %esi, %eax\n"
    "  subl %esp, %eax\n"
    "  movl %esi, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

// Arguments of each export, in the order of kExports.
constexpr int kArgs[kExportCount] = {0, 0, 0, 1, 1, 1, 6, 2, 2, 3, 2, 4, 5, 2,
                                     2, 1, 1, 0, 1, 2, 1, 1, 6, 4, 4, 1, 0};
#endif

void exportTable(HMODULE dll) {
    for (int i = 0; i < kExportCount; ++i) {
        FARPROC byName = GetProcAddress(dll, kExports[i].name);
        FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(kExports[i].ordinal));
        char what[80];
        std::snprintf(what, sizeof what, "export %s by name and ordinal %d", kExports[i].name,
                      kExports[i].ordinal);
        check(byName != nullptr && byName == byOrdinal, what);
    }
#if !defined(_WIN64)
    // The closed library answers at once, so every export with arguments
    // can be called here; PP_iOpen and PP_iClose take none.
    static uint8_t scratch[1024];
    for (int i = 0; i < kExportCount; ++i) {
        if (kArgs[i] == 0) continue;
        std::memset(scratch, 0, sizeof scratch);
        FARPROC fn = GetProcAddress(dll, kExports[i].name);
        if (fn == nullptr) continue;
        const int left = stackLeft(reinterpret_cast<void *>(fn), kArgs[i], scratch);
        check(left == 0, std::string("__stdcall ") + kExports[i].name,
              std::to_string(left) + " bytes left on the stack");
    }
#endif  // x86-64 has one calling convention: nothing to check
}

// ------------------------------------------------------------ resources

void bitmaps(HMODULE dll) {
    struct Bitmap {
        const char *name;
        int width, height;
    };
    const Bitmap all[] = {{"GC1BMP", 150, 165}, {"GC2BMP", 150, 165}, {"GC3BMP", 150, 165},
                          {"GC4BMP", 150, 165}, {"GP1BMP", 150, 150}, {"GP2BMP", 150, 150},
                          {"GP3BMP", 150, 150}, {"GP4BMP", 150, 150}, {"DB1BMP", 150, 150},
                          {"DB2BMP", 150, 150}};
    for (const Bitmap &b : all) {
        HRSRC res = FindResourceA(dll, b.name, MAKEINTRESOURCEA(2) /* RT_BITMAP */);
        std::string detail = "not found";
        bool ok = false;
        if (res != nullptr) {
            HGLOBAL g = LoadResource(dll, res);
            const auto *h = static_cast<const BITMAPINFOHEADER *>(LockResource(g));
            const DWORD size = SizeofResource(dll, res);
            if (h != nullptr && size >= sizeof(BITMAPINFOHEADER)) {
                const DWORD colours = h->biClrUsed != 0 ? h->biClrUsed : 256;
                const DWORD expected = sizeof(BITMAPINFOHEADER) + colours * 4 +
                                       ((b.width + 3) & ~3) * static_cast<DWORD>(b.height);
                ok = h->biWidth == b.width && h->biHeight == b.height && h->biBitCount == 8 &&
                     h->biCompression == BI_RGB && colours == 256 && size >= expected;
                char text[120];
                std::snprintf(text, sizeof text, "%ldx%ld, %d bits, %lu colours, %lu bytes",
                              static_cast<long>(h->biWidth), static_cast<long>(h->biHeight),
                              h->biBitCount, static_cast<unsigned long>(colours),
                              static_cast<unsigned long>(size));
                detail = text;
            }
            HBITMAP bmp = static_cast<HBITMAP>(LoadImageA(dll, b.name, IMAGE_BITMAP, 0, 0, 0));
            BITMAP info{};
            if (bmp == nullptr || GetObjectA(bmp, sizeof info, &info) == 0 ||
                info.bmWidth != b.width || info.bmHeight != b.height) {
                ok = false;
                detail += "; LoadImage refused it";
            }
            if (bmp != nullptr) DeleteObject(bmp);
        }
        check(ok, std::string("bitmap ") + b.name, detail);
    }
}

std::string versionString(const std::vector<char> &block, const char *name) {
    struct Lang {
        WORD language, codePage;
    } *langs = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                        reinterpret_cast<void **>(&langs), &len) ||
        len < sizeof(Lang)) {
        return "";
    }
    char path[120];
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", langs[0].language,
                  langs[0].codePage, name);
    char *value = nullptr;
    if (!VerQueryValueA(block.data(), path, reinterpret_cast<void **>(&value), &len) || len == 0) {
        return "";
    }
    return std::string(value);
}

void versionBlock(const std::string &dllPath) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(dllPath.c_str(), &ignored);
    std::vector<char> block(size);
    const bool got = size != 0 && GetFileVersionInfoA(dllPath.c_str(), 0, size, block.data());
    check(got, "version block present");
    if (!got) return;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    const bool fixedOk =
        VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &len) &&
        fixed != nullptr && fixed->dwSignature == 0xFEEF04BD;
    char text[80] = "none";
    if (fixedOk) {
        std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu",
                      static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                      static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                      static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                      static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
    }
    check(fixedOk && std::string(text) == PADRIX_VERSION_TEXT ".0", "version block file version",
          text);
    check(fixedOk && fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
              fixed->dwProductVersionLS == fixed->dwFileVersionLS,
          "version block product version");
    const std::map<std::string, std::string> expected = {
        {"FileVersion", PADRIX_VERSION_TEXT},
        {"ProductVersion", PADRIX_VERSION_TEXT},
        {"ProductName", "padrix"},
        {"OriginalFilename", "PADRIX.DLL"},
        {"InternalName", "PADRIX"},
    };
    for (const auto &[name, value] : expected) {
        const std::string got = versionString(block, name.c_str());
        check(got == value, "version block " + name, "\"" + got + "\"");
    }
    for (const char *name : {"FileDescription", "LegalCopyright", "CompanyName"}) {
        const std::string got = versionString(block, name);
        check(!got.empty(), std::string("version block ") + name, "\"" + got + "\"");
    }
}

// ------------------------------------------------------------ scenarios

// What the Windows run must give whatever Linux gives.
const std::multimap<std::string, std::pair<std::string, std::string>> kMust = {
    {"connection", {"open", "0"}},
    {"connection", {"open.again", "-5"}},
    {"connection", {"ident", "PINPAD-SIM 1.0"}},
    {"connection", {"close.again", "-6"}},
    {"connection", {"closed.display", "-6"}},
    {"keypad", {"key1", "49"}},
    {"keypad", {"key2", "53"}},
    {"keypad", {"key.stopped", "-4"}},
    {"keypad", {"key.runsOut", "-3"}},
    {"keypad", {"string", "0"}},
    {"keypad", {"string.text", "4321"}},
    {"pin", {"aligned", "0"}},
    {"pin", {"packed", "0"}},
    {"pin", {"version31", "-2"}},
    {"stripe", {"wait", "0"}},
    {"stripe", {"track2", "0"}},
    {"smartcard", {"card.power", "0"}},
    {"smartcard", {"sam.power", "0"}},
    {"smartcard", {"remove", "0"}},
    {"getcard-swipe", {"getCard", "0"}},
    {"getcard-swipe", {"record.pan", "4761739001010010"}},
    {"getcard-swipe-packed", {"getCard", "0"}},
    {"getcard-emv", {"getCard", "0"}},
    {"getcard-sda", {"getCard", "0"}},
    {"getcard-dda", {"getCard", "0"}},
    {"getcard-cda", {"getCard", "0"}},
    {"purse", {"getCard", "0"}},
    {"purse-no-driver", {"getCard", "0"}},
    {"purse-no-driver", {"record.appCode", "4112"}},
    {"purse-no-driver", {"balance", "-1"}},
    {"purse-wrong-driver", {"getCard", "0"}},
    {"purse-wrong-driver", {"balance", "-1"}},
    {"device-gone", {"string", "-11"}},
    {"device-gone", {"string.inTime", "yes"}},
    {"tcp", {"open", "0"}},
    {"tcp", {"key", "55"}},
    {"tcp-missing", {"open", "-11"}},
    {"tcp-incomplete", {"open", "-11"}},
};

void scenario(const Api &api, const Scenario &sc) {
    const std::string name = sc.name;
    if (!prepareScenario(name)) {
        check(false, name, "the host could not set the simulator up");
        return;
    }
    Lines mine;
    const auto t0 = std::chrono::steady_clock::now();
    sc.run(api, mine);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    std::printf("      %s: %s (%ld ms)\n", name.c_str(), sc.what, ms);
    // PADRIX_WINSUITE_VERBOSE=1 shows every line the scenario gave.
    if (std::getenv("PADRIX_WINSUITE_VERBOSE") != nullptr) {
        for (const auto &[k, v] : mine.items) std::printf("        %s=%s\n", k.c_str(), v.c_str());
    }
    std::map<std::string, std::string> got(mine.items.begin(), mine.items.end());
    auto range = kMust.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        const auto &[key, value] = it->second;
        const auto g = got.find(key);
        check(g != got.end() && g->second == value, name + " " + key + " = " + value,
              g == got.end() ? "missing" : "got " + g->second);
    }
    if (!sc.compared) return;
    std::vector<std::string> answer;
    if (!ask("linux " + name, answer)) {
        check(false, name + " as on Linux", "the host could not run it");
        return;
    }
    Lines linux;
    for (const std::string &l : answer) {
        if (l.rfind("rec ", 0) != 0) continue;
        const size_t eq = l.find('=');
        linux.put(l.substr(4, eq - 4), l.substr(eq + 1));
    }
    std::string diff;
    int fields = 0;
    const size_t n = std::max(linux.items.size(), mine.items.size());
    for (size_t i = 0; i < n; ++i) {
        const auto *w = i < mine.items.size() ? &mine.items[i] : nullptr;
        const auto *l = i < linux.items.size() ? &linux.items[i] : nullptr;
        ++fields;
        if (w != nullptr && l != nullptr && *w == *l) continue;
        diff += "\n        " + (l ? l->first + "=" + l->second : std::string("(none)")) +
                " on Linux, " + (w ? w->first + "=" + w->second : std::string("(none)")) +
                " on Windows";
    }
    check(diff.empty(), name + ": " + std::to_string(fields) + " fields as on Linux", diff);
}

// ------------------------------------------------------------ configuration
std::string readFile(const char *path) {
    std::string out;
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

long msSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

void configuration(const Api &api) {
    const std::string winIni = windowsDir() + "\\PADRIX.INI";
    const std::string portIni = "[PinPad]\r\nPort=%d\r\n";
    auto iniFor = [](int port) {
        return "[PinPad]\r\nPort=" + std::to_string(port) + "\r\n[Debug]\r\nFileName=trace.log\r\n";
    };

    // The trace file of a swiped card, in text mode (CR LF).
    if (prepareScenario("getcard-swipe")) {
        DeleteFileA("trace.log");
        Lines ignored;
        findScenario("getcard-swipe")->run(api, ignored);
        const std::string trace = readFile("trace.log");
        check(trace.find("\r\n\r\n>>>>>>>>>>>>>>>>>> PP_iGetCard") != std::string::npos &&
                  trace.find("\r\n\r\n<<<<<<<<<<<<<<<<<< PP_iGetCard (0)") != std::string::npos,
              "trace file written with CR LF line ends", std::to_string(trace.size()) + " bytes");
    }

    // PADRIX.INI of the Windows directory when the current one has none;
    // the current directory's first when both have one.
    if (prepareScenario("connection")) {
        DeleteFileA("PADRIX.INI");
        writeText(winIni, iniFor(5));
        const int16_t r = api.open();
        check(r == 0 && std::strlen(api.identification()) > 0,
              "PADRIX.INI of the Windows directory", "PP_iOpen " + std::to_string(r));
        api.close();
        writeText(winIni, iniFor(8));
        writeText("PADRIX.INI", iniFor(5));
        const int16_t r2 = api.open();
        check(r2 == 0, "PADRIX.INI of the current directory before the Windows directory's",
              "PP_iOpen " + std::to_string(r2));
        api.close();
        DeleteFileA(winIni.c_str());
    }

    // A port above 9 is opened as \\.\COM10.
    if (prepareScenario("connection", 10)) {
        const int16_t r = api.open();
        check(r == 0 && std::strcmp(api.identification(), "PINPAD-SIM 1.0") == 0,
              "COM10 (\\\\.\\COM10)", "PP_iOpen " + std::to_string(r));
        api.close();
    }

    // A port that does not exist: -11 at once, nothing open.
    if (prepareScenario("connection", 8)) {
        const auto t0 = std::chrono::steady_clock::now();
        const int16_t r = api.open();
        const long ms = msSince(t0);
        check(r == -11 && ms < 2000, "COM8 does not exist: -11 at once",
              std::to_string(r) + " after " + std::to_string(ms) + " ms");
        check(api.close() == -6, "COM8 does not exist: nothing left open");
    }

    // A PADRIX.INI that cannot be read (a folder of that name): the
    // defaults (COM1), a link failure or a silent line, no crash.
    if (prepareScenario("connection")) {
        DeleteFileA("PADRIX.INI");
        CreateDirectoryA("PADRIX.INI", nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        const int16_t r = api.open();
        const long ms = msSince(t0);
        check((r == -11 || r == -12) && ms < 15000, "PADRIX.INI that cannot be read: defaults",
              std::to_string(r) + " after " + std::to_string(ms) + " ms");
        api.close();
        RemoveDirectoryA("PADRIX.INI");
    }
}

std::string name(const Scenario &sc) {
    return sc.name;
}

// Runs a program of the build with its output caught; the exit code, or -1.
int runProgram(const std::string &commandLine, std::string &output) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    const BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    char buf[1024];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) output.append(buf, n);
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(code);
}

// padrix.exe, the command-line tool, on the PIN-pad of COM5 named by --port
// while PADRIX.INI names a port that does not exist.
void commandLineTool() {
    if (!prepareScenario("connection", 8)) return;
    const std::string exe = programDir() + "tools\\cli\\padrix.exe";
    std::string out;
    int code = runProgram("\"" + exe + "\" --port 5 ident", out);
    check(code == 0 && out.find("PINPAD-SIM 1.0") != std::string::npos, "padrix.exe --port 5 ident",
          "exit " + std::to_string(code) + ": " + out);
    out.clear();
    code = runProgram("\"" + exe + "\" ident", out);
    check(code == 1 && out.find("-11") != std::string::npos,
          "padrix.exe ident on the INI's missing COM8",
          "exit " + std::to_string(code) + ": " + out);
}

// After everything, the working directory holds only the files the suite
// wrote and the trace: the library writes nothing else.
void nothingElseWritten() {
    const std::vector<std::string> known = {"PADRIX.INI", "trace.log", "PADRIX-VCB.TXT",
                                            "PADRIX-TCP.INI"};
    std::string others;
    WIN32_FIND_DATAA f;
    HANDLE h = FindFirstFileA("*", &f);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string n = f.cFileName;
            if (n == "." || n == "..") continue;
            bool ok = false;
            for (const auto &k : known) ok = ok || lstrcmpiA(n.c_str(), k.c_str()) == 0;
            if (!ok) others += " " + n;
        } while (FindNextFileA(h, &f));
        FindClose(h);
    }
    check(others.empty(), "nothing written but the trace and the suite's own files", others);
}

}  // namespace

int main() {
    const std::string dllPath = programDir() + "PADRIX.DLL";
    HMODULE dll = LoadLibraryA(dllPath.c_str());
    check(dll != nullptr, "LoadLibrary " + dllPath);
    if (dll == nullptr) {
        std::printf("%d passed, %d failed\n", g_passed, g_failed);
        return 1;
    }
    Api api{};
    const bool loaded = loadApi(dll, api);
    check(loaded, "the " + std::to_string(kExportCount) + " exports by name");
    // PADRIX_WINSUITE_ONLY=NAME plays one scenario alone (for a developer).
    const char *only = std::getenv("PADRIX_WINSUITE_ONLY");
    if (only == nullptr) {
        exportTable(dll);
        bitmaps(dll);
        versionBlock(dllPath);
    }
    if (loaded) {
        for (const Scenario &sc : scenarios()) {
            if (only == nullptr || name(sc) == only) scenario(api, sc);
        }
        if (only == nullptr) {
            configuration(api);
            commandLineTool();
            win32CallFaults(check);
            nothingElseWritten();
        }
    }
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    std::fflush(stdout);
    FreeLibrary(dll);
    return g_failed == 0 ? 0 : 1;
}
