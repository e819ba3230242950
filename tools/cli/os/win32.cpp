/*
 * Supplies the Windows side of the same services: port names, the list of COM ports from the
 * registry, capture of standard output and local time. Capture swaps the descriptor under stdout
 * for a temporary file, and end() puts back the one begin() kept in saved_, flushing before the
 * swap so that late text is still captured.
 */
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "os.h"

namespace cli {

const char kPathSeparator[] = "\\";

std::string serialPortName(int port) {
    // The device prefix is what lets ports from COM10 up be opened; port 12 gives \\.\COM12.
    return "\\\\.\\COM" + std::to_string(port);
}

void StdoutCapture::begin() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    if (file_ == nullptr) return;
    saved_ = _dup(_fileno(stdout));
    if (saved_ < 0 || _dup2(_fileno(file_), _fileno(stdout)) < 0) {
        if (saved_ >= 0) _close(saved_);
        saved_ = -1;
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::string StdoutCapture::end() {
    if (saved_ < 0) return "";
    std::fflush(stdout);
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
    saved_ = -1;
    std::string text;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

// The COM ports the system lists under HARDWARE\DEVICEMAP\SERIALCOMM:
// the value's name is the driver's device, its data the port name.
std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD i = 0;; ++i) {
        char name[256], data[64];
        // One byte of data is held back because a registry string may come without its terminator,
        // which is then added below.
        DWORD nameLen = sizeof name, dataLen = sizeof data - 1, type = 0;
        const LONG r = RegEnumValueA(key, i, name, &nameLen, nullptr, &type,
                                     reinterpret_cast<BYTE *>(data), &dataLen);
        // Running out of values ends the loop here, as does an error; the ports found so far are
        // kept.
        if (r != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        data[dataLen] = '\0';
        ports.push_back({std::string("\\\\.\\") + data, std::string("driver ") + name});
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo &a, const SerialPortInfo &b) { return a.path < b.path; });
    return ports;
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

}  // namespace cli
